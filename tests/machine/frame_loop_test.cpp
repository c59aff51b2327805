// The core's frame loop as the hosts use it: one LCD frame a call, the LCD
// switched off, a run of cycles, and the system's frame bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"
#include "video/video.h"

namespace {

class FrameLoopTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearMachine(); }

  // A cartridge whose program is a loop at 0x0150: optionally LCDC <- 0 first.
  static void startLoop(bool lcdOff) {
    std::vector<uint8_t> image = MakeImage(0x8000, 0);
    const std::vector<uint8_t> off = {0xAF, 0xE0, 0x40};  // xor a; ldh (0x40),a
    size_t at = 0x0150;
    image[0x0100] = 0xC3, image[0x0101] = 0x50, image[0x0102] = 0x01;  // jp 0x0150
    if (lcdOff)
      for (uint8_t b : off) image[at++] = b;
    image[at] = 0x18, image[at + 1] = 0xFE;  // jr -2
    ASSERT_EQ(StartMachine(image, "loop.gb"), "");
  }
};

TEST_F(FrameLoopTest, AnLcdFrameEndsWithTheStepThatFinishesIt) {
  startLoop(false);
  FrameHost host;
  int64_t total = 0;
  for (int f = 0; f < 5; ++f) {
    ASSERT_TRUE(RunLcdFrame(host));
    total += CicleCounter;
    EXPECT_EQ(Ly, 0);
    EXPECT_EQ(ciclesVideo, 0) << "the frame ends on the line end itself";
    EXPECT_EQ(host.framesFinished, f + 1);
    if (f > 0) {
      EXPECT_GE(CicleCounter, kLcdFrameCycles);  // lines may overshoot, never fall short
    }
  }
  EXPECT_LT(total, 5 * (kLcdFrameCycles + 154 * 12));
  EXPECT_FALSE(host.endAtFrame) << "a later RunFrame must not stop at a frame";
}

TEST_F(FrameLoopTest, WithTheLcdOffAFrameIsAFramesWorthOfCycles) {
  startLoop(true);
  FrameHost host;
  EXPECT_FALSE(RunLcdFrame(host));
  EXPECT_GE(CicleCounter, kLcdFrameCycles);
  EXPECT_LT(CicleCounter, kLcdFrameCycles + 24);
  EXPECT_EQ(host.framesFinished, 0);
}

TEST_F(FrameLoopTest, CyclesAndFrameBounds) {
  startLoop(false);
  FrameHost host;
  EXPECT_GE(RunCycles(host, 100), 100);
  EXPECT_LT(CicleCounter, 100 + 24);
  EXPECT_EQ(RunCycles(host, 0), 0);

  // The loop costs 12 cycles a turn: <= 69905 runs a step at 69900, < does too,
  // and both end at the first count past their bound.
  RunFrame(host);
  EXPECT_GT(CicleCounter, kFrameBudget);
  RunFrame(host, true);
  EXPECT_GE(CicleCounter, kFrameBudget);
}

// A host that lowers last from its hook ends the run after that step.
struct Stopper : FrameHost {
  static constexpr Watches kExecutedWatches = Watches::everything;
  int steps = 0;
  void executed() {
    if (++steps == 10) last = -1;
  }
};
static_assert(!kQuietRuns<Stopper>, "a host that watches every instruction takes the plain steps");

TEST_F(FrameLoopTest, AHookEndsTheRunByLoweringLast) {
  startLoop(false);
  Stopper host;
  RunFrame(host);
  EXPECT_EQ(host.steps, 10);
}

}  // namespace
