// Save states: a state taken and restored gives the very same run, a state
// that can't be used is refused and leaves the machine alone.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "memory/memory.h"
#include "memory/rom.h"
#include "video/video.h"

namespace {

std::vector<uint8_t> demoImage() {
  std::ifstream in(LUMACART_DEMO_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> state() {
  std::vector<uint8_t> s(kStateSize);
  EXPECT_TRUE(SaveState(s.data(), s.size()));
  return s;
}

// Frames and states of n LCD frames, the buttons changing with the frame number.
struct Trace {
  std::vector<std::vector<uint8_t>> frames, states;
};

Trace runFrames(int first, int n) {
  FrameHost host;
  Trace r;
  for (int f = first; f < first + n; ++f) {
    setKeys(static_cast<uint8_t>(f % 40 < 20 ? 0xEF : 0x7F));  // right, then down
    RunLcdFrame(host);
    r.frames.emplace_back(framebuffer, framebuffer + sizeof framebuffer);
    r.states.push_back(state());
  }
  return r;
}

class SaveStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(StartMachine(demoImage(), "demo.gb"), ""); }
  void TearDown() override { ClearMachine(); }
};

TEST_F(SaveStateTest, RestoredStateRunsTheSameFramesAndStates) {
  runFrames(0, 150);
  const std::vector<uint8_t> at150 = state();
  const Trace first = runFrames(150, 60);
  ASSERT_EQ(LoadState(at150.data(), at150.size()), "");
  EXPECT_EQ(state(), at150);
  const Trace again = runFrames(150, 60);
  EXPECT_EQ(first.frames, again.frames);
  EXPECT_EQ(first.states, again.states);
}

TEST_F(SaveStateTest, TwoRunsWithTheSameButtonsGiveIdenticalStates) {
  const Trace a = runFrames(0, 100);
  ASSERT_EQ(StartMachine(demoImage(), "demo.gb"), "");
  const Trace b = runFrames(0, 100);
  EXPECT_EQ(a.states.back(), b.states.back());
}

TEST_F(SaveStateTest, TooSmallABufferIsRefusedAndLeftAlone) {
  std::vector<uint8_t> small(kStateSize - 1, 0xAB);
  EXPECT_FALSE(SaveState(small.data(), small.size()));
  EXPECT_EQ(small, std::vector<uint8_t>(kStateSize - 1, 0xAB));
  EXPECT_FALSE(SaveState(nullptr, kStateSize));
}

TEST_F(SaveStateTest, UnusableStatesAreRefusedAndTheMachineKept) {
  runFrames(0, 30);
  const std::vector<uint8_t> good = state();
  runFrames(30, 5);
  const std::vector<uint8_t> before = state();

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> s = good;
    s[at] = value;
    return s;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  const size_t fields = 16;  // magic, version, size
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"one byte long", longer},
      {"wrong magic", changed(0, 'X')},
      {"other version", changed(8, static_cast<uint8_t>(kStateVersion + 1))},
      {"wrong recorded size", changed(12, static_cast<uint8_t>(good[12] ^ 1))},
      {"another cartridge", changed(fields + 8, static_cast<uint8_t>(good[fields + 8] ^ 0x55))},
      {"all zero", std::vector<uint8_t>(kStateSize, 0)},
      {"all 0xFF", std::vector<uint8_t>(kStateSize, 0xFF)},
  };
  // An impossible timer period: the fields after the cartridge's size and hash
  // and the ten register bytes are seven 64-bit counters, the period fifth.
  std::vector<uint8_t> period = good;
  period[fields + 16 + 10 + 4 * 8] = 3;
  cases.push_back({"timer period of 3 cycles", period});

  // A state of format version 1, which also held the LCD's quiet record
  // (20 bytes more): refused for its version, whatever its size.
  std::vector<uint8_t> older = good;
  older.insert(older.begin() + 200, 20, 0);
  older[8] = 1;
  for (int i = 0; i < 4; ++i) older[12 + i] = static_cast<uint8_t>(older.size() >> (8 * i));
  cases.push_back({"the format before", older});
  EXPECT_NE(LoadState(older.data(), older.size()).find("version 1;"), std::string::npos);
  EXPECT_EQ(state(), before);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(LoadState(c.data.data(), c.data.size()), "");
    EXPECT_EQ(state(), before);
  }
  EXPECT_NE(LoadState(nullptr, kStateSize), "");
  EXPECT_EQ(LoadState(good.data(), good.size()), "");
  EXPECT_EQ(state(), good);
}

// A refused image, given as bytes or as a file, leaves the running machine as it was.
TEST_F(SaveStateTest, ARefusedCartridgeLeavesTheRunningOneAlone) {
  runFrames(0, 20);
  const std::vector<uint8_t> before = state();
  EXPECT_NE(StartMachine(std::vector<uint8_t>(100, 0), "short.gb"), "");
  EXPECT_NE(StartMachineFromFile("/nonexistent/cartridge.gb"), "");
  EXPECT_EQ(state(), before);
  ASSERT_EQ(StartMachineFromFile(LUMACART_DEMO_IMAGE), "");
  EXPECT_EQ(regs.pc, 0x0100);
}

}  // namespace
