/*
 * Checks when a requested interrupt is entered, what entry does to pc, sp, ime and the request
 * bits, and how HALT waits for one. Tests set ime, InterruptEnable and InterruptFlag, then step
 * the CPU. The interrupt check belongs to the same step as the instruction, so after one Execute
 * pc may already stand at a vector, with the following instruction's address on the stack.
 * Captured standard output shows the line printed on joypad entry.
 */
#include "cpu/interrupts.h"
#include "tests/cpu/cpu_fixture.h"

namespace {

// Starts with ime on, so a test only needs to set the enable and request bits. Fresh turns ime off
// again, so loops that call it must set ime afterwards.
class Interrupts : public CpuTest {
 protected:
  void SetUp() override {
    CpuTest::SetUp();
    ime = true;
  }
};

// The lowest bit set in both IE and IF wins, its vector is 0x0040 + 8 * bit, and only that bit is
// cleared. IE 0x1F with IF 0x14 leaves bits 2 and 4; bit 2 is entered at 0x0050 and IF becomes
// 0x10. With IE 0x1E, bit 0 is requested but not enabled, so bit 1 goes first and bit 0 stays in
// IF.
TEST_F(Interrupts, HighestPriorityEnabledRequestIsEntered) {
  struct Case {
    uint8_t ie, iflag;
    uint16_t vector;
    uint8_t wantIf;
  } cases[] = {
      {0x1F, 0x1F, 0x0040, 0x1E}, {0x1F, 0x1E, 0x0048, 0x1C}, {0x1F, 0x14, 0x0050, 0x10},
      {0x1F, 0x18, 0x0058, 0x10}, {0x1F, 0x10, 0x0060, 0x00}, {0x1E, 0x1F, 0x0048, 0x1D},
      {0x10, 0xFF, 0x0060, 0xEF}, {0xFF, 0xE4, 0x0050, 0xE0}, {0x08, 0x08, 0x0058, 0x00},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE("IE " + Hex(t.ie) + " IF " + Hex(t.iflag));
    Fresh();
    ime = true;
    InterruptEnable = t.ie;
    InterruptFlag = t.iflag;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run({0x00}), 4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Hex(regs.pc), Hex(t.vector));
    EXPECT_EQ(Hex(InterruptFlag), Hex(t.wantIf));
    EXPECT_EQ(InterruptEnable, t.ie);
    EXPECT_FALSE(ime);
    EXPECT_EQ(regs.sp, kStack - 2);
    EXPECT_EQ(Hex(Word(kStack - 2)), Hex(kCode + 1)) << "the address that would have run next";
    // The 4 cycles are those of the NOP alone.
    EXPECT_EQ(CicleCounter, 4) << "entry costs no cycles";
    EXPECT_EQ(out, t.vector == 0x0060 ? "JOYPAD\n" : "");
  }
}

// The cases are ime off, a match only in the upper three bits, no bit in common, and nothing
// enabled. IF must keep its value in each, since a request is cleared only on entry.
TEST_F(Interrupts, NothingIsEnteredWithoutImeOrWithoutAFiveBitMatch) {
  struct Case {
    bool ime;
    uint8_t ie, iflag;
  } cases[] = {{false, 0x1F, 0x1F}, {true, 0xE0, 0xE0}, {true, 0x01, 0x1E}, {true, 0x00, 0xFF}};
  for (const auto& t : cases) {
    SCOPED_TRACE("ime " + std::to_string(t.ime) + " IE " + Hex(t.ie) + " IF " + Hex(t.iflag));
    Fresh();
    ime = t.ime;
    InterruptEnable = t.ie;
    InterruptFlag = t.iflag;
    Run({0x00});
    EXPECT_EQ(regs.pc, kCode + 1);
    EXPECT_EQ(regs.sp, kStack);
    EXPECT_EQ(InterruptFlag, t.iflag);
    EXPECT_EQ(ime, t.ime);
  }
}

// Timer and joypad are both requested (0x14). Entering the timer handler clears ime, which holds
// the joypad back until EI at 0x0051. That second entry nests: it pushes 0x0052 while the first
// return address is still on the stack.
TEST_F(Interrupts, ASecondRequestWaitsForEi) {
  InterruptEnable = 0x1F;
  InterruptFlag = 0x14;
  ram[0x0051] = 0xFB;  // the timer handler: NOP, EI
  testing::internal::CaptureStdout();
  Run({0x00});
  EXPECT_EQ(regs.pc, 0x0050);
  EXPECT_EQ(InterruptFlag, 0x10);
  Execute();
  EXPECT_EQ(regs.pc, 0x0051) << "ime is off inside the handler";
  EXPECT_EQ(InterruptFlag, 0x10);
  Execute();
  EXPECT_EQ(cicles_op, 4);
  EXPECT_EQ(regs.pc, 0x0060) << "entered right after EI";
  EXPECT_EQ(Hex(Word(regs.sp)), Hex(0x0052));
  EXPECT_EQ(InterruptFlag, 0x00);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "JOYPAD\n");
}

TEST_F(Interrupts, EiEntersAPendingRequestBeforeTheNextInstruction) {
  ime = false;
  InterruptEnable = 0x04;
  InterruptFlag = 0x04;
  regs.a = 0;
  // Only EI runs here. The INC A after it is still to come, so its address is the one pushed.
  EXPECT_EQ(Run({0xFB, 0x3C}), 4);
  EXPECT_EQ(regs.pc, 0x0050);
  EXPECT_EQ(Word(regs.sp), kCode + 1);
  EXPECT_EQ(regs.a, 0) << "the instruction after EI has not run";
  EXPECT_FALSE(ime);
}

TEST_F(Interrupts, DiHoldsRequestsUntilEi) {
  InterruptEnable = 0x04;
  InterruptFlag = 0x04;
  // The request is pending with ime on before the first step, yet DI wins because the check
  // follows the instruction. After EI at kCode + 2 the pushed address is kCode + 3.
  Poke(kCode, {0xF3, 0x00, 0xFB});
  Execute();
  EXPECT_FALSE(ime);
  EXPECT_EQ(regs.pc, kCode + 1);
  Execute();
  EXPECT_EQ(regs.pc, kCode + 2);
  EXPECT_EQ(InterruptFlag, 0x04);
  Execute();
  EXPECT_EQ(regs.pc, 0x0050);
  EXPECT_EQ(Word(regs.sp), kCode + 3);
}

TEST_F(Interrupts, RetiEntersAPendingRequestWithThePoppedAddress) {
  ime = false;
  ram[kStack] = 0x23;
  ram[kStack + 1] = 0xC1;
  InterruptEnable = 0x01;
  InterruptFlag = 0x01;
  EXPECT_EQ(Run({0xD9}), 16);
  EXPECT_EQ(regs.pc, 0x0040);
  // RETI raises sp by 2 and turns ime on, then the entry in the same step pushes the popped
  // address back, so sp ends where it began.
  EXPECT_EQ(regs.sp, kStack);
  EXPECT_EQ(Hex(Word(kStack)), Hex(0xC123));
  EXPECT_FALSE(ime);
}

TEST_F(Interrupts, JoypadLinePrintedOncePerEntry) {
  InterruptEnable = 0x10;
  InterruptFlag = 0x10;
  ram[0x0060] = 0xD9;  // RETI
  testing::internal::CaptureStdout();
  // The NOP returns to kCode + 1. After the request is raised again, the NOP there runs and enters
  // with kCode + 2. The last step runs a third NOP, the zero byte that Fresh left there, and ends
  // at kCode + 3 with no further line printed.
  Run({0x00, 0x00});
  EXPECT_EQ(regs.pc, 0x0060);
  Execute();
  EXPECT_EQ(regs.pc, kCode + 1);
  InterruptFlag = 0x10;
  Execute();
  EXPECT_EQ(regs.pc, 0x0060);
  Execute();
  Execute();
  EXPECT_EQ(regs.pc, kCode + 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "JOYPAD\nJOYPAD\n");
}

TEST_F(Interrupts, EntryPushesThroughTheBusAndWraps) {
  // With sp = 0x0000 the high byte of pc lands in IE.
  regs.sp = 0x0000;
  // The pushed 0xC001 puts 0xC0 into IE, which no longer enables bit 0. Vector 0x0040 is still
  // expected, so the request has to be chosen before the push changes IE.
  InterruptEnable = 0x01;
  InterruptFlag = 0x01;
  Run({0x00});
  EXPECT_EQ(regs.sp, 0xFFFE);
  EXPECT_EQ(ram[0xFFFE], 0x01);
  EXPECT_EQ(Hex(InterruptEnable), Hex(0xC0));
  EXPECT_EQ(regs.pc, 0x0040);

  // A push onto DIV clears it, as any write there does.
  Fresh();
  ime = true;
  // The high byte 0xC0 goes to 0xFF05 and the low byte 0x01 to DIV at 0xFF04, where the write
  // leaves 0 instead.
  regs.sp = 0xFF06;
  ram[0xFF04] = 0x55;
  InterruptEnable = 0x01;
  InterruptFlag = 0x01;
  Run({0x00});
  EXPECT_EQ(ram[0xFF04], 0x00);
  EXPECT_EQ(Hex(ram[0xFF05]), Hex(0xC0));
}

// HALT waits: while halted nothing is fetched and each step books 4 cycles;
// the wait ends when an interrupt is both enabled and requested.
class Halt : public CpuTest {};

TEST_F(Halt, WaitsWithoutFetchingAndLetsTimePass) {
  InterruptEnable = 0x04;
  regs.a = 0;
  EXPECT_EQ(Run({0x76, 0x3C}), 4);
  EXPECT_TRUE(halted);
  EXPECT_EQ(regs.pc, kCode + 1);
  for (int i = 0; i < 10; ++i) {
    Execute();
    EXPECT_EQ(cicles_op, 4);
  }
  EXPECT_TRUE(halted);
  EXPECT_EQ(regs.pc, kCode + 1);
  EXPECT_EQ(regs.a, 0);
  // One HALT step and ten waiting steps make 11 * 4 = 44 cycles, and the divider's counter
  // advances with them.
  EXPECT_EQ(CicleCounter, 44);
  EXPECT_EQ(ciclesToDiv, 44);

  // A request without ime: the wait ends, nothing is entered, the request stays.
  InterruptFlag = 0x04;
  // This step only ends the wait; the INC A after HALT runs in the next one.
  Execute();
  EXPECT_FALSE(halted);
  EXPECT_EQ(regs.pc, kCode + 1);
  EXPECT_EQ(InterruptFlag, 0x04);
  Execute();
  EXPECT_EQ(regs.a, 1);
  EXPECT_EQ(regs.pc, kCode + 2);
}

TEST_F(Halt, TimerOverflowWakesAndIsEnteredWithIme) {
  ime = true;
  tfreq = 16;
  // TIMA is one step from overflow and needs 16 cycles. HALT and two waits book 12, so the third
  // wait overflows it, and that same step raises the request, ends the halt and enters the
  // handler.
  ram[0xFF05] = 0xFF;
  InterruptEnable = 0x04;
  EXPECT_EQ(Run({0x76}), 4);
  Execute();
  Execute();
  EXPECT_TRUE(halted);
  EXPECT_EQ(regs.pc, kCode + 1);
  Execute();  // 16 cycles: TIMA overflows
  EXPECT_FALSE(halted);
  EXPECT_EQ(regs.pc, 0x0050);
  EXPECT_EQ(Word(regs.sp), kCode + 1);
  EXPECT_EQ(InterruptFlag, 0x00);
}

TEST_F(Halt, OnlyAnEnabledRequestOfTheFiveEndsTheWait) {
  struct Case {
    uint8_t ie, iflag;
    bool wakes;
  } cases[] = {
      {0xE0, 0xE0, false}, {0x01, 0x02, false}, {0x00, 0x1F, false},
      {0x08, 0x08, true},  {0x10, 0xFF, true},  {0x1F, 0x01, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE("IE " + Hex(t.ie) + " IF " + Hex(t.iflag));
    Fresh();
    // HALT must run before the request is set, or it would not wait at all.
    Run({0x76});
    ASSERT_TRUE(halted);
    InterruptEnable = t.ie;
    InterruptFlag = t.iflag;
    // When woken, the first step ends the wait and the second runs the NOP at kCode + 1, giving
    // kCode + 2. Otherwise both steps wait and pc stays at kCode + 1.
    Execute();
    Execute();
    EXPECT_EQ(halted, !t.wakes);
    EXPECT_EQ(regs.pc, kCode + (t.wakes ? 2 : 1));
    EXPECT_EQ(InterruptFlag, t.iflag) << "without ime the request stays";
  }
}

TEST_F(Halt, HaltWithARequestAlreadyPendingDoesNotWait) {
  InterruptEnable = 0x02;
  InterruptFlag = 0x02;
  regs.a = 0;
  // The pending request ends the halt within the HALT step itself, so the next Execute already
  // runs INC A.
  Run({0x76, 0x3C});
  EXPECT_FALSE(halted);
  Execute();
  EXPECT_EQ(regs.a, 1);

  // With ime the interrupt is entered right after the HALT.
  Fresh();
  ime = true;
  InterruptEnable = 0x02;
  InterruptFlag = 0x02;
  Run({0x76});
  EXPECT_FALSE(halted);
  EXPECT_EQ(regs.pc, 0x0048);
  // The return address is the instruction after HALT, so returning from the handler does not halt
  // again.
  EXPECT_EQ(Word(regs.sp), kCode + 1);
}

}  // namespace
