// LCD timing: modes, STAT and V-blank requests, the coincidence flag, line
// ends and frame ends, driven by sequences of UpdateGPU calls.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cpu/interrupts.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"
#include "video/video.h"

namespace {

constexpr uint8_t kVblank = INT_VBLANK;
constexpr uint8_t kStat = INT_STAT;

// One call and the state expected right after it. requests are the IF bits
// that this call set (IF is cleared before each call).
struct Call {
  int64_t cycles;
  int64_t position;  // ciclesVideo afterwards
  int ly;
  int mode;
  bool coincidence;
  uint8_t requests;
  bool finished = false;  // UpdateGPU's result
};

struct Start {
  uint8_t lcdc;
  uint8_t stat;  // as stored before the first call, as a CPU write would leave it
  uint8_t ly;
  uint8_t lyc;
  int64_t position;  // ciclesVideo
};

struct TimingCase {
  const char* name;
  Start start;
  std::vector<Call> calls;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class LcdTiming : public testing::TestWithParam<TimingCase> {
 protected:
  void SetUp() override { ClearMachine(); }
  void TearDown() override { ClearMachine(); }
};

TEST_P(LcdTiming, CallSequence) {
  const TimingCase& c = GetParam();
  LcdControl = c.start.lcdc;
  LcdStatus = c.start.stat;
  Ly = c.start.ly;
  LyC = c.start.lyc;
  ciclesVideo = c.start.position;
  for (size_t i = 0; i < c.calls.size(); ++i) {
    const Call& call = c.calls[i];
    SCOPED_TRACE("call " + std::to_string(i + 1) + " of " + std::to_string(call.cycles) +
                 " cycles");
    InterruptFlag = 0;
    const bool finished = UpdateGPU(call.cycles);
    EXPECT_EQ(ciclesVideo, call.position);
    EXPECT_EQ(Ly, call.ly);
    EXPECT_EQ(LcdStatus & 0x03, call.mode);
    EXPECT_EQ((LcdStatus & 0x04) != 0, call.coincidence);
    EXPECT_EQ(InterruptFlag, call.requests);
    EXPECT_EQ(finished, call.finished);
    EXPECT_EQ(LcdStatus & 0xF8, c.start.stat & 0xF8) << "select bits and bit 7 are never touched";
  }
}

const TimingCase kCases[] = {
    {"VisibleLineEntersEachModeOnceAndDropsTheOvershoot",
     {0x80, 0x28, 5, 0, 0},
     {
         {4, 4, 5, 2, false, kStat},  // OAM select: entering mode 2 requests
         {72, 76, 5, 2, false, 0},
         {4, 80, 5, 3, false, 0},  // mode 3 has no request
         {168, 248, 5, 3, false, 0},
         {4, 252, 5, 0, false, kStat},  // H-blank select: entering mode 0 requests
         {200, 452, 5, 0, false, 0},
         {12, 0, 6, 0, false, 0},  // 464: the line ends and the 8 over are dropped
         {4, 4, 6, 2, false, kStat},
     }},
    {"NoSelectBitsNoRequests",
     {0x80, 0x00, 5, 0, 0},
     {
         {4, 4, 5, 2, false, 0},
         {248, 252, 5, 0, false, 0},
         {204, 0, 6, 0, false, 0},
     }},
    {"ModeThreeNeverRequestsWhateverTheSelects",
     {0xFF, 0x7A, 5, 0, 76},
     {
         {4, 80, 5, 3, false, 0},
         {100, 180, 5, 3, false, 0},
     }},
    {"LineHundredFortyFourRequestsVblankThenModeOne",
     {0x80, 0x10, 143, 0, 452},
     {
         {8, 0, 144, 0, false, kVblank},  // the line end; the mode is set by the next call
         {4, 4, 144, 1, false, kStat},    // V-blank select: entering mode 1 requests
         {448, 452, 144, 1, false, 0},
         {4, 0, 145, 1, false, 0},
         {456, 0, 146, 1, false, 0},
     }},
    {"VblankRequestedWithoutAnySelectBit",
     {0x80, 0x00, 143, 0, 452},
     {
         {4, 0, 144, 0, false, kVblank},
         {4, 4, 144, 1, false, 0},
     }},
    {"CoincidenceRequestsOnceAndClearsOnTheNextLine",
     {0x80, 0x40, 9, 10, 452},
     {
         {4, 0, 10, 0, false, 0},  // the call that ends line 9 still sees LY = 9
         {4, 4, 10, 2, true, kStat},
         {100, 104, 10, 3, true, 0},
         {352, 0, 11, 0, true, 0},  // ends line 10; the flag describes line 10
         {4, 4, 11, 2, false, 0},
     }},
    {"CoincidenceFlagWithoutItsSelectBitRequestsNothing",
     {0x80, 0x00, 10, 10, 0},
     {
         {4, 4, 10, 2, true, 0},
     }},
    {"LastLineEndsTheFrameAndLyWrapsToZero",
     {0x80, 0x21, 153, 200, 452},
     {
         {4, 0, 0, 1, false, 0, true},  // the frame is handed over; no request
         {4, 4, 0, 2, false, kStat},    // line 0 entered from mode 1
         {452, 0, 1, 0, false, 0},
     }},
    {"LycTwoHundredFiftyFiveNeverMatchesAtTheFrameEnd",
     {0x80, 0x41, 153, 255, 452},
     {
         {4, 0, 0, 1, false, 0, true},
         {4, 4, 0, 2, false, 0},
     }},
    {"LcdOffHoldsEverythingAtZero",
     {0x11, 0x7B, 100, 0, 200},
     {
         // LY = LYC = 0 then, yet the coincidence flag is not updated and nothing is requested.
         {4, 0, 0, 0, false, 0},
         {1000, 0, 0, 0, false, 0},
     }},
    {"LcdOffLeavesASetCoincidenceFlag",
     {0x00, 0x45, 153, 7, 452},
     {
         {456, 0, 0, 0, true, 0},
     }},
    {"StatWriteOfOtherModeBitsRequestsOnTheNextCall",
     {0x80, 0x20, 20, 0, 10},
     {
         {4, 14, 20, 2, false, kStat},
         {4, 18, 20, 2, false, 0},
     }},
    {"StatWriteClearingTheCoincidenceFlagRequestsAgain",
     {0x80, 0x42, 20, 20, 10},
     {
         {4, 14, 20, 2, true, kStat},
         {4, 18, 20, 2, true, 0},
     }},
    {"StatWriteOfModeThreeBitsDuringModeTwo",
     {0x80, 0x23, 20, 0, 10},
     {
         {4, 14, 20, 2, false, kStat},
     }},
};

INSTANTIATE_TEST_SUITE_P(Sequences, LcdTiming, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TimingCase>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

struct FrameCount {
  int lines = 0;    // line ends between two hand-overs
  int vblanks = 0;  // V-blank requests among them
  int statRequests = 0;
  int highestLy = 0;
};

// Runs 4-cycle calls from the current state until the next hand-over.
FrameCount runFrame() {
  FrameCount count;
  for (int guard = 0; guard < 200 * 456; ++guard) {
    const uint8_t lyBefore = Ly;
    InterruptFlag = 0;
    const bool finished = UpdateGPU(4);
    if (Ly != lyBefore) ++count.lines;
    if (InterruptFlag & INT_VBLANK) ++count.vblanks;
    if (InterruptFlag & INT_STAT) ++count.statRequests;
    if (Ly > count.highestLy) count.highestLy = Ly;
    if (finished) return count;
  }
  ADD_FAILURE() << "no frame was handed over";
  return count;
}

class LcdFrame : public testing::TestWithParam<std::pair<int, int>> {
 protected:
  void SetUp() override { ClearMachine(); }
  void TearDown() override { ClearMachine(); }
};

// A frame is 154 lines, LY 0 to 153 and never 255; LYC matches on its line only.
TEST_P(LcdFrame, LinesOfAFrameAndCoincidenceMatches) {
  const auto [lyc, matches] = GetParam();
  LcdControl = 0x80;
  LcdStatus = 0x40;
  LyC = static_cast<uint8_t>(lyc);
  runFrame();  // from power-on to the first hand-over
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const FrameCount count = runFrame();
    EXPECT_EQ(count.lines, 154);
    EXPECT_EQ(count.vblanks, 1);
    EXPECT_EQ(count.highestLy, 153);
    EXPECT_EQ(count.statRequests, matches);
  }
}

INSTANTIATE_TEST_SUITE_P(Lyc, LcdFrame,
                         testing::Values(std::pair{255, 0}, std::pair{154, 0}, std::pair{153, 1},
                                         std::pair{0, 1}, std::pair{100, 1}));

TEST(LcdTimingFrame, FirstFrameIsHandedOverAfter154LinePeriods) {
  ClearMachine();
  LcdControl = 0x80;
  int64_t cycles = 0;
  while (!UpdateGPU(4)) cycles += 4;
  EXPECT_EQ(cycles + 4, 154 * 456);
  ClearMachine();
}

TEST(LcdTimingFrame, LyWriteRestartsTheCountAndTheFrameRunsLong) {
  ClearMachine();
  LcdControl = 0x80;
  Ly = 100;
  writeByte(0xFF44, 0x37);  // any value written resets LY
  ASSERT_EQ(Ly, 0);
  int lineEnds = 0;
  bool finished = false;
  while (!finished && lineEnds < 300) {
    finished = UpdateGPU(456);
    ++lineEnds;
    if (lineEnds == 1) {
      EXPECT_EQ(Ly, 1);
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(lineEnds, 154) << "lines 0 to 153 all run again before the hand-over";
  EXPECT_EQ(Ly, 0);
  ClearMachine();
}

TEST(LcdTimingFrame, SwitchingTheLcdBackOnRestartsAtLineZero) {
  ClearMachine();
  LcdControl = 0x80;
  Ly = 77;
  ciclesVideo = 300;
  LcdControl = 0x00;
  EXPECT_FALSE(UpdateGPU(8));
  LcdControl = 0x80;
  EXPECT_FALSE(UpdateGPU(4));
  EXPECT_EQ(Ly, 0);
  EXPECT_EQ(ciclesVideo, 4);
  EXPECT_EQ(LcdStatus & 0x03, 2);
  ClearMachine();
}

}  // namespace
