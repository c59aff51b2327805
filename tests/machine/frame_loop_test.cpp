// The core's frame loop as the hosts use it: one LCD frame a call, the LCD
// switched off, a run of cycles, and the system's frame bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_state.h"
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

// Five white frames; in the V-blank of the fifth, BGP turns every shade
// black, and at line 70 of the sixth the LCD goes off for good: the frame
// buffer then holds black rows 0-70 over the last finished frame, all white.
std::vector<uint8_t> LcdOffMidFrameImage() {
  std::vector<uint8_t> image = MakeImage(0x8000, 0);
  const uint8_t code[] = {
      0xC3, 0x50, 0x01,  // jp 0x0150
  };
  const uint8_t program[] = {
      0x06, 0x04,        // ld b,4
      0xF0, 0x44,        // 1: ldh a,(LY)
      0xFE, 0x90,        // cp 144
      0x20, 0xFA,        // jr nz,1
      0xF0, 0x44,        // 2: ldh a,(LY)
      0xB7,              // or a
      0x20, 0xFB,        // jr nz,2
      0x05,              // dec b
      0x20, 0xF2,        // jr nz,1
      0xF0, 0x44,        // 3: ldh a,(LY)
      0xFE, 0x96,        // cp 150
      0x20, 0xFA,        // jr nz,3
      0x3E, 0x1B,        // ld a,0x1B
      0xE0, 0x47,        // ldh (BGP),a
      0xF0, 0x44,        // 4: ldh a,(LY)
      0xFE, 0x46,        // cp 70
      0x20, 0xFA,        // jr nz,4
      0xAF,              // xor a
      0xE0, 0x40,        // ldh (LCDC),a
      0x18, 0xFE,        // jr $
  };
  std::copy(std::begin(code), std::end(code), image.begin() + 0x0100);
  std::copy(std::begin(program), std::end(program), image.begin() + 0x0150);
  return image;
}

// Keeps a copy of each frame as it finishes; keep false runs the same steps
// with the LCD drawing into framebuffer alone.
struct FrameTaker : FrameHost {
  explicit FrameTaker(bool keep = true) { keepsLastFrame = keep; }
  std::vector<uint8_t> taken;
  void frameFinished() { taken.assign(LastFrame(), LastFrame() + sizeof framebuffer); }
};

std::vector<uint8_t> SavedState() {
  std::vector<uint8_t> state(kStateSize);
  EXPECT_TRUE(SaveState(state.data(), state.size()));
  return state;
}

TEST_F(FrameLoopTest, TheLastFinishedFrameStaysWhateverTheLcdDoesAndHoweverRunsAreCut) {
  const struct {
    const char* name;
    void (*run)(FrameTaker&);
  } kCuts[] = {
      {"LCD frames", [](FrameTaker& h) { for (int i = 0; i < 12; ++i) RunLcdFrame(h); }},
      {"system frames", [](FrameTaker& h) { for (int i = 0; i < 12; ++i) RunFrame(h); }},
      {"odd runs of cycles",
       [](FrameTaker& h) { for (int i = 0; i < 40; ++i) RunCycles(h, 1 + (i * 7919) % 30000); }},
      {"runs ending at line 70 of the sixth frame",
       [](FrameTaker& h) {
         for (int i = 0; i < 5; ++i) RunLcdFrame(h);
         RunCycles(h, 71 * kLineCycles);
       }},
  };
  for (const auto& cut : kCuts) {
    SCOPED_TRACE(cut.name);
    ASSERT_EQ(StartMachine(LcdOffMidFrameImage(), "lcd-off.gb"), "");
    FrameTaker alone(false);
    cut.run(alone);
    const std::vector<uint8_t> drawnAlone(framebuffer, framebuffer + sizeof framebuffer);
    const std::vector<uint8_t> stateAlone = SavedState();
    ASSERT_EQ(StartMachine(LcdOffMidFrameImage(), "lcd-off.gb"), "");
    FrameTaker host;
    cut.run(host);
    ASSERT_EQ(host.framesFinished, 5);
    EXPECT_EQ(LcdControl & 0x80, 0) << "the LCD went off";
    const std::vector<uint8_t> white(sizeof framebuffer, 0xFF);
    ASSERT_EQ(host.taken, white);
    // Kept aside or not, the machine is the same: its state, and the frame
    // buffer. Saving leaves the frame the host was handed where it is.
    const uint8_t* const handed = LastFrame();
    EXPECT_EQ(SavedState(), stateAlone);
    EXPECT_EQ(LastFrame(), handed);
    std::vector<uint8_t> drawn(sizeof framebuffer);
    CopyFrameBuffer(drawn.data());
    EXPECT_EQ(drawn, drawnAlone);
    EXPECT_NE(std::memcmp(drawn.data(), white.data(), kPitch), 0) << "row 0 drawn over";
    EXPECT_NE(std::memcmp(drawn.data() + 70 * kPitch, white.data(), kPitch), 0);
    EXPECT_EQ(std::memcmp(drawn.data() + 71 * kPitch, white.data(), kPitch), 0);
    EXPECT_EQ(std::memcmp(LastFrame(), white.data(), white.size()), 0);
  }
  // A state load makes the frame buffer it holds the last frame.
  std::vector<uint8_t> state(kStateSize);
  SaveState(state.data(), state.size());
  ASSERT_EQ(LoadState(state.data(), state.size()), "");
  EXPECT_EQ(LastFrame(), framebuffer);
}

// The demo's frames and the raster cartridge's, kept by a host that reads
// LastFrame() after each LCD frame, on both settings, against the same frames
// drawn into framebuffer alone; a state saved and loaded on the way leaves
// every frame handed out before as a machine that only loaded it shows it.
// The raster cartridge's mid-line writes (the background switched off among
// them) give the two settings different pictures.
TEST_F(FrameLoopTest, KeptFramesAreTheFramesDrawnAndAStateLoadShowsInEveryFrameHandedOut) {
  std::vector<std::vector<uint8_t>> rasterLast;
  for (const Hardware& setting : {kBasicHardware, kFullHardware})
    for (const char* path : {LUMACART_DEMO_IMAGE, LUMACART_RASTER_IMAGE}) {
      SCOPED_TRACE(std::string(HardwareName(setting)) + ", " + path);
      std::ifstream in(path, std::ios::binary);
      const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
      // The last frame finished by the end of each LCD frame's run.
      std::vector<std::vector<uint8_t>> drawn;
      ASSERT_EQ(StartMachine(image, "kept.gb", setting), "");
      std::vector<uint8_t> last(framebuffer, framebuffer + sizeof framebuffer);
      FrameTaker alone(false);
      for (int f = 0; f < 40; ++f) {
        if (RunLcdFrame(alone)) last.assign(framebuffer, framebuffer + sizeof framebuffer);
        drawn.push_back(last);
      }
      ASSERT_NE(drawn[38], drawn[39]) << "the frames change";
      if (path == std::string(LUMACART_RASTER_IMAGE)) rasterLast.push_back(drawn[39]);

      ASSERT_EQ(StartMachine(image, "kept.gb", setting), "");
      FrameTaker host;
      std::vector<uint8_t> state;
      std::vector<const uint8_t*> handed;
      for (int f = 0; f < 40; ++f) {
        RunLcdFrame(host);
        ASSERT_TRUE(std::equal(drawn[f].begin(), drawn[f].end(), LastFrame())) << "frame " << f;
        if (f == 30) state = SavedState();
        handed.push_back(LastFrame());
      }
      ASSERT_NE(handed[38], handed[39]) << "the frames trade places";
      ASSERT_EQ(LoadState(state.data(), state.size()), "");
      EXPECT_EQ(LastFrame(), framebuffer);
      for (const uint8_t* frame : {handed[38], handed[39]})
        EXPECT_TRUE(std::equal(drawn[30].begin(), drawn[30].end(), frame));
      for (int f = 31; f < 40; ++f) {
        RunLcdFrame(host);
        ASSERT_TRUE(std::equal(drawn[f].begin(), drawn[f].end(), LastFrame())) << "frame " << f;
      }
    }
  ASSERT_EQ(rasterLast.size(), 2u);
  EXPECT_NE(rasterLast[0], rasterLast[1]) << "the settings draw the raster cartridge alike";
}

// Runs of odd lengths end anywhere in a frame, with either buffer drawing:
// each leaves the machine as it is without the second buffer, and so does
// every seventh run, by a host that reads framebuffer itself.
TEST_F(FrameLoopTest, AStateSavedWhileTheFrameIsKeptIsTheStateWithoutIt) {
  std::ifstream in(LUMACART_DEMO_IMAGE, std::ios::binary);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
  std::vector<std::vector<uint8_t>> states, frames, drawn;
  ASSERT_EQ(StartMachine(image, "demo.gb", kFullHardware), "");
  FrameTaker alone(false);
  for (int i = 0; i < 140; ++i) {
    RunCycles(alone, 1 + (i * 7919) % 50000);
    states.push_back(SavedState());
    frames.push_back(alone.taken);
    drawn.emplace_back(framebuffer, framebuffer + sizeof framebuffer);
  }
  ASSERT_EQ(StartMachine(image, "demo.gb", kFullHardware), "");
  FrameTaker host, reader(false);
  for (int i = 0; i < 140; ++i) {
    FrameTaker& h = i % 7 == 6 ? reader : host;
    h.taken.clear();
    RunCycles(h, 1 + (i * 7919) % 50000);
    ASSERT_EQ(SavedState(), states[i]) << "run " << i;
    if (&h == &reader) {
      ASSERT_TRUE(std::equal(drawn[i].begin(), drawn[i].end(), framebuffer)) << "run " << i;
      continue;
    }
    if (!host.taken.empty()) {
      ASSERT_EQ(host.taken, frames[i]) << "run " << i;
      ASSERT_TRUE(std::equal(host.taken.begin(), host.taken.end(), LastFrame())) << "run " << i;
    }
  }
}

}  // namespace
