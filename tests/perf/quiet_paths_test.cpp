// Two short cuts of the frame loop against the long way round: UpdateGPU's
// quiet path against its full step, and RunHaltedSteps against single halted
// steps. Each pair must leave the machine in the same state.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "machine/quiet_steps.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"
#include "video/video.h"

namespace {

// What one UpdateGPU call leaves behind for the rest of the machine.
struct LcdAfter {
  int64_t position;
  uint8_t stat, ly, requests;
  bool finished, lineWaiting;
  bool operator==(const LcdAfter&) const = default;
};

// A seeded run of UpdateGPU calls with the LCD's cells and position changed
// between calls, directly or through the bus, as a program or a test would.
// With fullSteps every call is the full step itself.
std::vector<LcdAfter> lcdRun(uint64_t seed, bool fullSteps) {
  ClearMachine();
  std::mt19937_64 rng(seed);
  std::vector<LcdAfter> trace;
  LcdControl = 0x91;
  for (int call = 0; call < 60000; ++call) {
    switch (rng() % 64) {
      case 0: LcdControl = static_cast<uint8_t>(rng() % 4 ? (rng() | 0x80) : rng()); break;
      case 1: LcdStatus = static_cast<uint8_t>(rng()); break;
      case 2: Ly = static_cast<uint8_t>(rng() % 156); break;
      case 3: LyC = static_cast<uint8_t>(rng() % 156); break;
      case 4: LyC = Ly; break;
      case 5: ciclesVideo = static_cast<int64_t>(rng() % 470); break;
      case 6: writeByte(static_cast<uint16_t>(0xFF40 + rng() % 12), static_cast<uint8_t>(rng())); break;
      default: break;
    }
    InterruptFlag = 0;
    const int64_t cycles = 4 * static_cast<int64_t>(rng() % 7);
    bool finished;
    if (fullSteps) {
      ciclesVideo += cycles;
      finished = lcdStep();
    } else {
      finished = UpdateGPU(cycles);
    }
    trace.push_back({ciclesVideo, LcdStatus, Ly, InterruptFlag, finished, nextLine0Waiting});
  }
  ClearMachine();
  return trace;
}

TEST(LcdQuietPath, EveryCallEndsAsTheFullStepWould) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    const std::vector<LcdAfter> quick = lcdRun(seed, false);
    const std::vector<LcdAfter> full = lcdRun(seed, true);
    ASSERT_EQ(quick.size(), full.size());
    for (size_t i = 0; i < quick.size(); ++i)
      ASSERT_EQ(quick[i], full[i]) << "seed " << seed << ", call " << i + 1;
  }
}

// The machine's state that halted steps and UpdateGPU touch, the lines drawn included.
struct Machine {
  std::vector<uint8_t> memory, frame;
  int64_t counter, op, thisUpdate, toDiv, video;
  uint16_t pc, sp;
  bool halt, interrupts;
  bool operator==(const Machine&) const = default;
};

Machine now() {
  return {std::vector<uint8_t>(ram, ram + sizeof ram),
          std::vector<uint8_t>(framebuffer, framebuffer + sizeof framebuffer),
          CicleCounter,
          cicles_op,
          ciclesThisUpdate,
          ciclesToDiv,
          ciclesVideo,
          regs.pc,
          regs.sp,
          halted,
          ime};
}

struct HaltStart {
  const char* name;
  int64_t counter, freq, thisUpdate, toDiv, video;
  uint8_t lcdc, stat, ly, lyc, enable, flags;
  bool ime = true;
};

// Halted at a HALT in work RAM, the LCD brought into step by one call, then
// the frame's rest run as single steps or with RunHaltedSteps wherever the CPU
// is halted, which hands each step it does not take back to the single steps.
// Returns the steps RunHaltedSteps ran.
int64_t runHalted(const HaltStart& s, bool skip, Machine& end) {
  ClearMachine();
  for (uint16_t a = 0xC000; a < 0xC100; ++a) ram[a] = 0x76;  // HALT
  regs.pc = 0xC001;
  regs.sp = 0xD000;
  halted = true;
  ime = s.ime;
  tfreq = s.freq;
  ciclesThisUpdate = s.thisUpdate;
  ciclesToDiv = s.toDiv;
  LcdControl = s.lcdc;
  LcdStatus = s.stat;
  Ly = s.ly;
  LyC = s.lyc;
  ciclesVideo = s.video;
  InterruptEnable = s.enable;
  InterruptFlag = s.flags;
  UpdateGPU(0);
  CicleCounter = s.counter;
  int64_t booked = 0;
  while (CicleCounter <= kFrameBudget) {
    if (skip && halted) {
      const int64_t n = RunHaltedSteps(kFrameBudget);
      booked += n;
      if (n > 0) continue;
    }
    Execute();
    UpdateGPU(cicles_op);
  }
  end = now();
  ClearMachine();
  return booked;
}

const HaltStart kHaltStarts[] = {
    // name                          counter freq  upd  div  pos   lcdc  stat  ly   lyc  ie    if
    {"WholeFrameTimerAndDividerOn", 0, 1024, 0, 0, 0, 0x91, 0x00, 0, 0, 0x00, 0x00},
    {"TimerOneStepFromItsPeriod", 0, 16, 12, 0, 0, 0x91, 0x00, 0, 0, 0x00, 0x00},
    {"DividerOneStepFromItsPeriod", 0, 0, 0, 252, 100, 0x91, 0x00, 5, 0, 0x00, 0x00},
    {"JustBeforeAModeBoundary", 0, 0, 0, 0, 76, 0x91, 0x02, 5, 0, 0x00, 0x00},
    {"JustBeforeALineEnd", 0, 0, 0, 0, 452, 0x91, 0x00, 5, 0, 0x00, 0x00},
    {"VblankLinesWithCoincidence", 0, 64, 0, 0, 0, 0x91, 0x41, 150, 151, 0x00, 0x00},
    {"WakesOnTheVblankInterrupt", 0, 0, 0, 0, 0, 0x91, 0x00, 140, 0, 0x01, 0x00},
    {"WakesOnTheTimerInterrupt", 0, 16, 0, 0, 0, 0x91, 0x00, 0, 0, 0x04, 0x00},
    {"PendingAtTheStartWakesAtOnce", 0, 0, 0, 0, 0, 0x91, 0x00, 0, 0, 0x02, 0x02},
    {"NearTheBudget", 69890, 256, 100, 80, 200, 0x91, 0x00, 10, 0, 0x00, 0x00},
    {"LcdOff", 0, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0x00, 0x00},
    {"RequestedButNotEnabled", 0, 1024, 0, 0, 0, 0x91, 0x78, 0, 0, 0x10, 0x0F},
    {"TimerOverflowsWithItsInterruptOff", 0, 16, 0, 0, 0, 0x91, 0x00, 0, 0, 0x00, 0x00},
    {"StatInterruptsRequestedNotEnabled", 0, 64, 0, 0, 0, 0x91, 0x78, 0, 5, 0x01, 0x00},
    {"WakesWithImeOffAndGoesOn", 0, 16, 0, 0, 0, 0x91, 0x00, 0, 0, 0x04, 0x00, false},
    {"FromLyPastTheLastLine", 0, 0, 0, 0, 300, 0x91, 0x01, 200, 0, 0x00, 0x00},
};

void PrintTo(const HaltStart& s, std::ostream* os) { *os << s.name; }

class HaltedSteps : public testing::TestWithParam<HaltStart> {};

TEST_P(HaltedSteps, BookedAtOnceEndAsSingleSteps) {
  Machine stepped, skipped;
  runHalted(GetParam(), false, stepped);
  runHalted(GetParam(), true, skipped);
  EXPECT_EQ(stepped, skipped);
}

INSTANTIATE_TEST_SUITE_P(Starts, HaltedSteps, testing::ValuesIn(kHaltStarts),
                         [](const testing::TestParamInfo<HaltStart>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

TEST(HaltedStepsBooked, AQuietFrameRunsAtOnceAndAPendingInterruptDoesNot) {
  Machine end;
  // A frame with nothing to enter runs nearly whole, the LCD on or off; a
  // pending interrupt ends the halt at the first step, which is the caller's.
  EXPECT_GT(runHalted(kHaltStarts[0], true, end), 17000);
  EXPECT_GT(runHalted(kHaltStarts[10], true, end), 17000);
  EXPECT_EQ(runHalted(kHaltStarts[8], true, end), 0);
}

TEST(HaltedStepsBooked, RandomStartsEndAsSingleSteps) {
  std::mt19937_64 rng(11);
  const int64_t freqs[] = {0, 16, 64, 256, 1024};
  for (int trial = 0; trial < 300; ++trial) {
    HaltStart s{"random", static_cast<int64_t>(rng() % 70000), freqs[rng() % 5], 0,
                static_cast<int64_t>(rng() % 256), static_cast<int64_t>(rng() % 460),
                static_cast<uint8_t>(rng() % 8 ? (rng() | 0x80) : rng()),
                static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng() % 156),
                static_cast<uint8_t>(rng() % 156), static_cast<uint8_t>(rng() % 3 ? rng() & 0x0F : 0),
                static_cast<uint8_t>(rng() % 2 ? rng() : 0), rng() % 4 != 0};
    s.thisUpdate = s.freq ? static_cast<int64_t>(rng() % s.freq) : static_cast<int64_t>(rng() % 100);
    Machine stepped, skipped;
    runHalted(s, false, stepped);
    runHalted(s, true, skipped);
    ASSERT_EQ(stepped, skipped) << "trial " << trial;
  }
}

}  // namespace
