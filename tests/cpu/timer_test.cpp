#include "tests/cpu/cpu_fixture.h"

namespace {

constexpr uint16_t kDiv = 0xFF04, kTima = 0xFF05, kTma = 0xFF06;

using Timer = CpuTest;

// Work RAM is zero after a clear, so the program area is a run of NOPs.
void RunNops(int n) {
  for (int i = 0; i < n; ++i) Execute();
}

TEST_F(Timer, TimaOverflowReloadsFromTmaAndRequestsTheInterrupt) {
  tfreq = 16;
  ram[kTma] = 0x20;
  ram[kTima] = 0xFE;
  InterruptFlag = 0x01;
  const uint8_t want[] = {0xFE, 0xFE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x20};
  for (int i = 0; i < 8; ++i) {
    Execute();
    EXPECT_EQ(Hex(ram[kTima]), Hex(want[i])) << "after NOP " << i + 1;
    EXPECT_EQ(Hex(InterruptFlag), Hex(i == 7 ? 0x05 : 0x01)) << "after NOP " << i + 1;
  }
  EXPECT_EQ(ciclesThisUpdate, 0);
}

TEST_F(Timer, OvershootIsDropped) {
  // 12 gathered plus a 24-cycle CALL: one step, and the 20 over the period are lost.
  tfreq = 16;
  ciclesThisUpdate = 12;
  ram[kTima] = 0x40;
  EXPECT_EQ(Run({0xCD, 0x00, 0xC1}), 24);
  EXPECT_EQ(ram[kTima], 0x41);
  EXPECT_EQ(ciclesThisUpdate, 0);
}

TEST_F(Timer, DividerStepsEvery256CyclesDroppingTheOvershoot) {
  ram[kDiv] = 0x10;
  RunNops(63);
  EXPECT_EQ(ram[kDiv], 0x10);
  EXPECT_EQ(ciclesToDiv, 252);
  RunNops(1);
  EXPECT_EQ(ram[kDiv], 0x11);
  EXPECT_EQ(ciclesToDiv, 0);

  // 12-cycle loads: 21 of them are 252 cycles, the 22nd passes 256 by 8.
  Fresh();
  for (int i = 0; i < 22; ++i) Poke(static_cast<uint16_t>(kCode + 3 * i), {0x01, 0x00, 0x00});
  for (int i = 0; i < 21; ++i) Execute();
  EXPECT_EQ(ram[kDiv], 0x00);
  EXPECT_EQ(ciclesToDiv, 252);
  Execute();
  EXPECT_EQ(ram[kDiv], 0x01);
  EXPECT_EQ(ciclesToDiv, 0);
}

TEST_F(Timer, DividerWrapsWithoutSideEffects) {
  ram[kDiv] = 0xFF;
  ram[kTima] = 0x33;
  ciclesToDiv = 252;
  Execute();
  EXPECT_EQ(ram[kDiv], 0x00);
  EXPECT_EQ(InterruptFlag, 0x00);
  EXPECT_EQ(ram[kTima], 0x33);
}

TEST_F(Timer, StoppedTimerHoldsTimaAndItsAccumulator) {
  tfreq = 0;
  ciclesThisUpdate = 7;
  ram[kTima] = 0xFF;
  RunNops(300);
  EXPECT_EQ(ram[kTima], 0xFF);
  EXPECT_EQ(ciclesThisUpdate, 7);
  EXPECT_EQ(InterruptFlag, 0x00);
  EXPECT_EQ(ram[kDiv], 4) << "the divider keeps counting";
}

// A program writing TAC sets the rate: the LDH itself is booked after the
// write, so its 12 cycles count towards the first step.
TEST_F(Timer, TacWrittenByTheProgramSetsTheRate) {
  struct Case {
    uint8_t tac;
    int period;
  } cases[] = {{0x04, 1024}, {0x05, 16}, {0x06, 64}, {0x07, 256}, {0xFD, 16}};
  for (const Case& t : cases) {
    SCOPED_TRACE("TAC " + Hex(t.tac));
    Fresh();
    Poke(kCode, {0x3E, t.tac, 0xE0, 0x07});
    Execute();
    Execute();
    EXPECT_EQ(tfreq, t.period);
    int first = 0;
    while (ram[kTima] == 0 && first < 2000) {
      Execute();
      ++first;
    }
    EXPECT_EQ(first, (t.period - 12) / 4);
    int next = 0;
    while (ram[kTima] == 1 && next < 2000) {
      Execute();
      ++next;
    }
    EXPECT_EQ(next, t.period / 4);
  }
}

TEST_F(Timer, TacRewriteRestartsTheCountOnlyWhenThePeriodChanges) {
  // LD A,5; LDH (7),A; NOP; NOP; LDH (7),A: the same period keeps the 4 cycles
  // gathered, so the second LDH completes a period.
  Poke(kCode, {0x3E, 0x05, 0xE0, 0x07, 0x00, 0x00, 0xE0, 0x07});
  for (int i = 0; i < 5; ++i) Execute();
  EXPECT_EQ(ram[kTima], 2);
  EXPECT_EQ(ciclesThisUpdate, 0);

  // A new period starts from zero: the LDH's own 12 cycles are all it has.
  Fresh();
  Poke(kCode, {0x3E, 0x05, 0xE0, 0x07, 0x00, 0x00, 0x3E, 0x06, 0xE0, 0x07});
  for (int i = 0; i < 6; ++i) Execute();
  EXPECT_EQ(ram[kTima], 1);
  EXPECT_EQ(tfreq, 64);
  EXPECT_EQ(ciclesThisUpdate, 12);

  // Clearing the enable bit stops the timer and keeps the accumulator.
  Fresh();
  Poke(kCode, {0x3E, 0x06, 0xE0, 0x07, 0x3E, 0x02, 0xE0, 0x07});
  for (int i = 0; i < 4; ++i) Execute();
  EXPECT_EQ(tfreq, 0);
  EXPECT_EQ(ciclesThisUpdate, 12 + 8);
  RunNops(100);
  EXPECT_EQ(ram[kTima], 0x00);
  EXPECT_EQ(ciclesThisUpdate, 20);
}

}  // namespace
