/*
 * Runs instructions that move pc or sp or switch the CPU's run state, and compares the registers,
 * stack bytes and booked cycles with fixed expectations. A scenario prepares the global machine,
 * places its bytes in ram and steps it with Execute, directly or through Run. Since that state is
 * shared, loops and later scenarios call Fresh first, and registers or flags must be set after it.
 * Writing ram directly also lets a test place code below 0x8000, where a push made by the CPU is
 * dropped.
 */
#include <cstring>
#include <memory>

#include "cpu/registers.h"
#include "tests/cpu/cpu_fixture.h"

namespace {

using Control = CpuTest;

// Every conditional jump, relative jump, call and return, taken and not taken.
// The flags chosen for each condition hold every other flag at the opposite
// value, so a test of the wrong bit shows.
TEST_F(Control, ConditionalBranchesTakenAndNotTaken) {
  struct Condition {
    const char* name;
    uint8_t taken, notTaken;
  } conditions[] = {{"NZ", 0x70, 0x80}, {"Z", 0x80, 0x70}, {"NC", 0xE0, 0x10}, {"C", 0x10, 0xE0}};
  enum Kind { kJr, kJp, kCall, kRet };
  struct Family {
    const char* name;
    Kind kind;
    // Opcode of the NZ form; Z, NC and C follow at steps of 8, in the order of conditions. For JR
    // that gives 0x20, 0x28, 0x30 and 0x38.
    uint8_t first;
    int64_t taken, notTaken;
  } families[] = {
      {"JR", kJr, 0x20, 12, 8},
      {"JP", kJp, 0xC2, 16, 12},
      {"CALL", kCall, 0xC4, 24, 12},
      {"RET", kRet, 0xC0, 20, 8},
  };
  for (const Family& fam : families) {
    for (unsigned ci = 0; ci < 4; ++ci) {
      const uint8_t op = static_cast<uint8_t>(fam.first + 8 * ci);
      for (bool take : {true, false}) {
        SCOPED_TRACE(std::string(fam.name) + " " + conditions[ci].name + (take ? " taken" : " not taken"));
        Fresh();
        const uint8_t f = take ? conditions[ci].taken : conditions[ci].notTaken;
        regs.f = f;
        // A return address of 0x5678 waits on the stack, low byte first, for RET to pop. The other
        // families must leave it alone.
        ram[kStack] = 0x78;
        ram[kStack + 1] = 0x56;
        Poke(kCode, {op, 0x34, 0x12});
        // JR has one operand byte, so its offset replaces the low byte of 0x1234. Taken, it lands
        // at 0xC000 + 2 + 0x10 = 0xC012.
        if (fam.kind == kJr) ram[kCode + 1] = 0x10;
        Execute();
        EXPECT_EQ(cicles_op, take ? fam.taken : fam.notTaken);
        EXPECT_EQ(regs.f, f);
        uint16_t wantPc = 0, wantSp = kStack;
        switch (fam.kind) {
          case kJr: wantPc = take ? kCode + 2 + 0x10 : kCode + 2; break;
          case kJp: wantPc = take ? 0x1234 : kCode + 3; break;
          case kCall:
            wantPc = take ? 0x1234 : kCode + 3;
            wantSp = take ? kStack - 2 : kStack;
            // A taken CALL leaves 0xC003 below the old stack top. An untaken one must write
            // nothing there, which shows as 0x0000 only because Fresh left those bytes zero.
            EXPECT_EQ(Hex(Word(kStack - 2)), Hex(take ? kCode + 3 : 0x0000));
            break;
          case kRet:
            wantPc = take ? 0x5678 : kCode + 1;
            wantSp = take ? kStack + 2 : kStack;
            break;
        }
        EXPECT_EQ(Hex(regs.pc), Hex(wantPc));
        EXPECT_EQ(Hex(regs.sp), Hex(wantSp));
      }
    }
  }
}

// JR offsets are signed and count from the byte after the two-byte instruction. 0xFE is -2 and
// leads back to kCode, while 0x80 is -128 and gives kCode + 2 - 128 = kCode - 126.
TEST_F(Control, UnconditionalBranches) {
  struct Case {
    const char* what;
    std::vector<uint8_t> program;
    int64_t cycles;
    uint16_t wantPc, wantSp;
  } cases[] = {
      {"JR -2 repeats itself", {0x18, 0xFE}, 12, kCode, kStack},
      {"JR 0 falls through", {0x18, 0x00}, 12, kCode + 2, kStack},
      {"JR +127", {0x18, 0x7F}, 12, kCode + 129, kStack},
      {"JR -128", {0x18, 0x80}, 12, kCode - 126, kStack},
      {"JP nn", {0xC3, 0xCD, 0xAB}, 16, 0xABCD, kStack},
      {"JP (HL)", {0xE9}, 4, 0x4321, kStack},
      {"CALL nn", {0xCD, 0xCD, 0xAB}, 24, 0xABCD, kStack - 2},
      {"RET", {0xC9}, 16, 0x5678, kStack + 2},
      {"RETI", {0xD9}, 16, 0x5678, kStack + 2},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Fresh();
    setHL(0x4321);
    regs.f = 0xF0;
    ram[kStack] = 0x78;
    ram[kStack + 1] = 0x56;
    Poke(kCode, t.program);
    Execute();
    EXPECT_EQ(cicles_op, t.cycles);
    EXPECT_EQ(Hex(regs.pc), Hex(t.wantPc));
    EXPECT_EQ(Hex(regs.sp), Hex(t.wantSp));
    EXPECT_EQ(regs.f, 0xF0);
    // Of these programs only RETI (0xD9) may turn ime on; after the others it must still be off.
    EXPECT_EQ(ime, t.program[0] == 0xD9);
  }

  // A relative jump near 0x0000 wraps below it.
  Fresh();
  // The target is 0x0000 + 2 - 128 = -126, which is 0xFF82 in 16 bits.
  ram[0x0000] = 0x18;
  ram[0x0001] = 0x80;
  regs.pc = 0x0000;
  Execute();
  EXPECT_EQ(Hex(regs.pc), Hex(0xFF82));
}

// A full round trip: the CALL at 0x1000 pushes 0x1003, and the RET placed at 0xC000 pops it again.
// The second half depends on the state left by the first, so there is no Fresh between them.
TEST_F(Control, CallPushesTheReturnAddressLowByteBelow) {
  ram[0x1000] = 0xCD;
  ram[0x1001] = 0x00;
  ram[0x1002] = 0xC0;
  ram[0xC000] = 0xC9;
  regs.pc = 0x1000;
  regs.sp = 0xFFFE;
  Execute();
  EXPECT_EQ(cicles_op, 24);
  EXPECT_EQ(regs.pc, 0xC000);
  EXPECT_EQ(regs.sp, 0xFFFC);
  EXPECT_EQ(ram[0xFFFC], 0x03);
  EXPECT_EQ(ram[0xFFFD], 0x10);
  Execute();
  EXPECT_EQ(cicles_op, 16);
  EXPECT_EQ(regs.pc, 0x1003);
  EXPECT_EQ(regs.sp, 0xFFFE);
}

TEST_F(Control, RestartsPushAndJumpToTheirVector) {
  const uint8_t opcodes[] = {0xC7, 0xCF, 0xD7, 0xDF, 0xE7, 0xEF, 0xF7, 0xFF};
  for (unsigned i = 0; i < 8; ++i) {
    SCOPED_TRACE(Hex(opcodes[i]));
    Fresh();
    EXPECT_EQ(Run({opcodes[i]}), 16);
    // The vectors are 8 apart in opcode order, so 0xC7 goes to 0x0000 and 0xFF to 0x0038.
    EXPECT_EQ(Hex(regs.pc), Hex(i * 8));
    EXPECT_EQ(regs.sp, kStack - 2);
    EXPECT_EQ(Hex(Word(kStack - 2)), Hex(kCode + 1));
  }
}

TEST_F(Control, StackWrapsForCallsAndReturns) {
  // CALL and RST with sp = 0x0001: the low byte lands in 0xFFFF, the high byte
  // goes to ROM and is dropped.
  for (const std::vector<uint8_t>& program : {std::vector<uint8_t>{0xCD, 0x00, 0xC1}, std::vector<uint8_t>{0xEF}}) {
    SCOPED_TRACE(Hex(program[0]));
    Fresh();
    // A marker that differs from the pushed high byte 0xC0, so a write that got through to ROM
    // would show.
    ram[0x0000] = 0x42;
    regs.sp = 0x0001;
    Poke(kCode, program);
    Execute();
    EXPECT_EQ(regs.sp, 0xFFFF);
    // The return address depends on the instruction's length: 0xC003 after CALL leaves 0x03 here,
    // 0xC001 after RST leaves 0x01.
    EXPECT_EQ(Hex(ram[0xFFFF]), Hex((kCode + program.size()) & 0xFF));
    EXPECT_EQ(ram[0x0000], 0x42);
  }

  // RET at 0xFFFF takes its high byte from 0x0000.
  Fresh();
  ram[0xFFFF] = 0x34;
  ram[0x0000] = 0x12;
  regs.sp = 0xFFFF;
  EXPECT_EQ(Run({0xC9}), 16);
  EXPECT_EQ(Hex(regs.pc), Hex(0x1234));
  EXPECT_EQ(regs.sp, 0x0001);

  // RET at 0xFF00 reads the raw cell, not the joypad value.
  Fresh();
  ram[0xFF00] = 0x10;
  ram[0xFF01] = 0xC4;
  // A key is held so that a composed read would give a low byte other than the stored 0x10.
  keys = 0xFE;
  regs.sp = 0xFF00;
  EXPECT_EQ(Run({0xC9}), 16);
  EXPECT_EQ(Hex(regs.pc), Hex(0xC410));
}

TEST_F(Control, CpuControl) {
  // STOP skips the byte after it, whatever it holds.
  ram[0x0200] = 0x10;
  // 0x3C is INC A, so an unchanged a also shows that the skipped byte was not run.
  ram[0x0201] = 0x3C;
  regs.pc = 0x0200;
  regs.a = 0x07;
  Execute();
  EXPECT_EQ(cicles_op, 4);
  EXPECT_EQ(Hex(regs.pc), Hex(0x0202));
  EXPECT_EQ(regs.a, 0x07);
  EXPECT_FALSE(halted);

  Fresh();
  // The CPU stays halted only because no enabled interrupt is requested; with one pending, the
  // wait would end within this same step.
  EXPECT_EQ(Run({0x76}), 4);
  EXPECT_TRUE(halted);
  EXPECT_EQ(regs.pc, kCode + 1);

  Fresh();
  // EI and DI take effect within their own step. Run resets pc but not ime, so DI starts from the
  // true that EI left.
  ime = false;
  EXPECT_EQ(Run({0xFB}), 4);
  EXPECT_TRUE(ime);
  EXPECT_EQ(Run({0xF3}), 4);
  EXPECT_FALSE(ime);
  EXPECT_EQ(Run({0x00}), 4);
  EXPECT_EQ(regs.pc, kCode + 1);
}

// The opcode itself is fetched through the bus: at 0xFF00 with nothing
// selected the cell's 0x30 (JR NC) reads as 0xFF, RST 38H.
TEST_F(Control, OpcodeFetchedFromTheJoypadRegisterIsComposed) {
  // Executing the raw 0x30 would book 12 cycles and land at 0xFF07 if taken. RST books 16 and
  // pushes 0xFF01.
  ram[0xFF00] = 0x30;
  ram[0xFF01] = 0x05;
  regs.pc = 0xFF00;
  Execute();
  EXPECT_EQ(cicles_op, 16);
  EXPECT_EQ(Hex(regs.pc), Hex(0x0038));
  EXPECT_EQ(Hex(Word(regs.sp)), Hex(0xFF01));
}

TEST_F(Control, UndefinedOpcodesOnlyStepPc) {
  // Holds a copy of the whole 64 KiB address space, on the heap because of its size, and is
  // refilled for each opcode.
  auto before = std::make_unique<uint8_t[]>(0x10000);
  for (uint8_t op : {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD}) {
    SCOPED_TRACE(Hex(op));
    Fresh();
    // The fields run a, f, b, c, d, e, h, l, sp, pc. Distinct values make a change to any one
    // register visible.
    regs = registers{0x11, 0xF0, 0x22, 0x33, 0x44, 0x55, 0xC8, 0x00, kStack, kCode};
    ram[kCode] = op;
    // Both timers stand 4 cycles before their next step: 12 of 16 for TIMA and 252 of 256 for DIV.
    // Booking even one machine cycle would therefore change memory as well as the counters.
    tfreq = 16;
    ciclesThisUpdate = 12;
    ciclesToDiv = 252;
    CicleCounter = 100;
    ram[0xFF04] = 0x07;
    ram[0xFF05] = 0x08;
    // The snapshot must follow all the setup writes above, or the comparison would report them as
    // changes.
    std::memcpy(before.get(), ram, 0x10000);
    const registers r = regs;
    Execute();
    EXPECT_EQ(cicles_op, 0);
    EXPECT_EQ(CicleCounter, 100);
    EXPECT_EQ(ciclesThisUpdate, 12);
    EXPECT_EQ(ciclesToDiv, 252);
    EXPECT_EQ(regs.pc, kCode + 1);
    EXPECT_EQ(regs.sp, r.sp);
    EXPECT_EQ(regs.a, r.a);
    EXPECT_EQ(regs.f, r.f);
    EXPECT_EQ(BC(), 0x2233);
    EXPECT_EQ(DE(), 0x4455);
    EXPECT_EQ(HL(), 0xC800);
    EXPECT_EQ(std::memcmp(before.get(), ram, 0x10000), 0) << "memory changed";
  }

  // The interrupt check still runs after one.
  Fresh();
  // The opcode steps pc to kCode + 1 first, and that address is then pushed as the return address.
  // The whole step still books 0 cycles.
  ime = true;
  InterruptEnable = 0x01;
  InterruptFlag = 0x01;
  EXPECT_EQ(Run({0xD3}), 0);
  EXPECT_EQ(regs.pc, 0x0040);
  EXPECT_EQ(Word(regs.sp), kCode + 1);
}

}  // namespace
