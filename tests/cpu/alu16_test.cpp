/*
 * Table-driven checks of the 16-bit additions, the signed offset to SP, the pair increments and
 * decrements, and the one-byte rotates of A beside their CB-prefixed forms. A table row usually
 * starts with Fresh(), then loads registers and flags, then executes the opcode through Run, whose
 * return value is compared with the expected cycle count. The loads have to follow Fresh() so that
 * nothing carries over from the row before. Flags sit in the high nibble of f: Z 0x80, N 0x40, H
 * 0x20, C 0x10.
 */
#include "cpu/registers.h"
#include "tests/cpu/cpu_fixture.h"

namespace {

using Alu16 = CpuTest;

// Z comes through from fIn, N is cleared, H is the carry out of bit 11 and C the carry out of bit
// 15. For 0x8A23 + 0x0605 the low twelve bits give 0x1028, so H is set; the sum 0x9028 fits, so C
// is clear, and with Z kept f is 0xA0.
TEST_F(Alu16, AddHlKeepsZeroAndCarriesOutOfBits11And15) {
  struct Case {
    const char* what;
    uint8_t op;
    uint16_t hl, operand, fIn, wantHl, wantF;
  } cases[] = {
      {"HL,BC low twelve bits carry", 0x09, 0x0FFF, 0x0001, 0xC0, 0x1000, 0xA0},
      {"HL,DE", 0x19, 0x8A23, 0x0605, 0x80, 0x9028, 0xA0},
      {"HL,HL to zero keeps Z clear", 0x29, 0x8000, 0x8000, 0x00, 0x0000, 0x10},
      {"HL,HL both carries", 0x29, 0x8FFF, 0x8FFF, 0x00, 0x1FFE, 0x30},
      {"HL,SP wraps", 0x39, 0xFFFF, 0x0001, 0x40, 0x0000, 0x30},
      {"HL,BC no carry, bits 3-0 kept", 0x09, 0x1234, 0x1111, 0x4F, 0x2345, 0x0F},
      {"HL,DE carry out of bit 7 only is not a half carry", 0x19, 0x00FF, 0x0001, 0x00, 0x0100, 0x00},
      {"HL,DE carry into bit 11 is not a half carry", 0x19, 0x0400, 0x0400, 0x00, 0x0800, 0x00},
      {"HL,BC carry out of bit 11 alone", 0x09, 0x0800, 0x0800, 0x00, 0x1000, 0x20},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Fresh();
    setHL(t.hl);
    switch (t.op) {
      case 0x09: setBC(t.operand); break;
      case 0x19: setDE(t.operand); break;
      case 0x39: regs.sp = t.operand; break;
      // ADD HL,HL takes both operands from HL, so its operand column only repeats hl.
      default: break;
    }
    regs.f = static_cast<uint8_t>(t.fIn);
    EXPECT_EQ(Run({t.op}), 8);
    EXPECT_EQ(Hex(HL()), Hex(t.wantHl));
    EXPECT_EQ(Hex(regs.f), Hex(t.wantF));
    if (t.op == 0x39) {
      EXPECT_EQ(regs.sp, t.operand);
    }
  }
}

// H and C come from adding n, unsigned, to the low byte of sp, even when n is negative: 0x0001
// with 0xFF gives 0x0000 and both carries, while 0x0000 with 0xFF gives 0xFFFF and neither.
TEST_F(Alu16, SignedOffsetToSp) {
  struct Case {
    uint16_t sp;
    uint8_t n, fIn;
    uint16_t want;
    uint8_t wantF;
  } cases[] = {
      {0xFFF8, 0x08, 0xC0, 0x0000, 0x30},  // Z and N cleared, H and C from the low byte
      {0x0000, 0xFF, 0x00, 0xFFFF, 0x00},
      {0x0001, 0xFF, 0x00, 0x0000, 0x30},
      {0x000F, 0x01, 0x80, 0x0010, 0x20},
      {0x00F0, 0x10, 0x00, 0x0100, 0x10},
      {0x1000, 0xF0, 0xF0, 0x0FF0, 0x00},
      {0x0100, 0x80, 0x0F, 0x0080, 0x0F},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE("sp " + Hex(t.sp) + " n " + Hex(t.n));
    Fresh();
    regs.sp = t.sp;
    regs.f = t.fIn;
    EXPECT_EQ(Run({0xE8, t.n}), 16);
    EXPECT_EQ(Hex(regs.sp), Hex(t.want));
    EXPECT_EQ(Hex(regs.f), Hex(t.wantF));
    EXPECT_EQ(regs.pc, kCode + 2);

    // The same row through LD HL,SP+n: equal result and flags, but sp must stay as it was.
    Fresh();
    regs.sp = t.sp;
    regs.f = t.fIn;
    // No row expects 0x5555, so an opcode that leaves HL unwritten fails.
    setHL(0x5555);
    EXPECT_EQ(Run({0xF8, t.n}), 12);
    EXPECT_EQ(Hex(HL()), Hex(t.want));
    EXPECT_EQ(regs.sp, t.sp);
    EXPECT_EQ(Hex(regs.f), Hex(t.wantF));
    EXPECT_EQ(regs.pc, kCode + 2);
  }
}

TEST_F(Alu16, OffsetOperandIsReadThroughTheBus) {
  // The operand byte sits at 0xFF00: the composed 0xFF (-1) is used, not 0x30.
  ram[0xFEFF] = 0xF8;
  ram[0xFF00] = 0x30;
  regs.pc = 0xFEFF;
  regs.sp = 0x0010;
  Execute();
  // 0x0010 - 1; the stored 0x30 would have given 0x0040.
  EXPECT_EQ(Hex(HL()), Hex(0x000F));
}

TEST_F(Alu16, IncAndDecOfPairsWrapAndKeepFlags) {
  struct Case {
    uint8_t op;
    uint16_t before, after;
  } cases[] = {
      {0x03, 0xFFFF, 0x0000}, {0x13, 0x00FF, 0x0100}, {0x23, 0x1234, 0x1235}, {0x33, 0xFFFF, 0x0000},
      {0x0B, 0x0000, 0xFFFF}, {0x1B, 0x0100, 0x00FF}, {0x2B, 0x1234, 0x1233}, {0x3B, 0x0000, 0xFFFF},
  };
  // The opcode's high nibble selects the pair, as in 0x2B >> 4 = 2 for HL.
  auto pair = [](uint8_t op) -> uint16_t {
    switch (op >> 4) {
      case 0: return BC();
      case 1: return DE();
      case 2: return HL();
      default: return regs.sp;
    }
  };
  for (const Case& t : cases) {
    // Starting from all clear and from all set exposes a flag changed either way.
    for (uint8_t fIn : {0x00, 0xFF}) {
      SCOPED_TRACE("op " + Hex(t.op) + " f " + Hex(fIn));
      Fresh();
      // Four distinct values, so a write to the wrong pair shows in the check of the others.
      setBC(0x1111);
      setDE(0x2222);
      setHL(0x3333);
      regs.sp = 0x4444;
      switch (t.op >> 4) {
        case 0: setBC(t.before); break;
        case 1: setDE(t.before); break;
        case 2: setHL(t.before); break;
        default: regs.sp = t.before; break;
      }
      regs.f = fIn;
      EXPECT_EQ(Run({t.op}), 8);
      EXPECT_EQ(Hex(pair(t.op)), Hex(t.after));
      EXPECT_EQ(regs.f, fIn);
      const uint16_t others[] = {0x1111, 0x2222, 0x3333, 0x4444};
      for (uint8_t row = 0; row < 4; ++row)
        if (row != t.op >> 4) {
          EXPECT_EQ(pair(static_cast<uint8_t>(row << 4)), others[row]) << int(row);
        }
    }
  }
}

// The one-byte rotates of A always clear Z; the CB-prefixed rotates of A set it
// from the result. Both keep bits 3-0.
TEST_F(Alu16, AccumulatorRotatesAgainstTheirCbTwins) {
  struct Case {
    const char* what;
    uint8_t op, cbSecond, a, fIn, wantA, wantFShort, wantFCb;
  } cases[] = {
      {"RLCA 0x80", 0x07, 0x07, 0x80, 0x80, 0x01, 0x10, 0x10},
      {"RLCA 0x00 with carry", 0x07, 0x07, 0x00, 0x10, 0x00, 0x00, 0x80},
      {"RLCA 0x85", 0x07, 0x07, 0x85, 0xEF, 0x0B, 0x1F, 0x1F},
      {"RRCA 0x00", 0x0F, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x80},
      {"RRCA 0x01", 0x0F, 0x0F, 0x01, 0xE0, 0x80, 0x10, 0x10},
      {"RLA 0x80 without carry", 0x17, 0x17, 0x80, 0x00, 0x00, 0x10, 0x90},
      {"RLA 0x00 with carry", 0x17, 0x17, 0x00, 0xFF, 0x01, 0x0F, 0x0F},
      {"RLA 0x55 with carry", 0x17, 0x17, 0x55, 0x10, 0xAB, 0x00, 0x00},
      {"RRA 0x01 with carry", 0x1F, 0x1F, 0x01, 0x10, 0x80, 0x10, 0x10},
      {"RRA 0x01 without carry", 0x1F, 0x1F, 0x01, 0x80, 0x00, 0x10, 0x90},
      {"RRA 0xAA with carry", 0x1F, 0x1F, 0xAA, 0x1A, 0xD5, 0x0A, 0x0A},
  };
  // Both forms start from the same a and f and must reach the same a. RLA on 0x80 without carry
  // leaves 0 and moves bit 7 into C: f is 0x10 from the short form, 0x90 from the CB one.
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Fresh();
    regs.a = t.a;
    regs.f = t.fIn;
    EXPECT_EQ(Run({t.op}), 4);
    EXPECT_EQ(Hex(regs.a), Hex(t.wantA));
    EXPECT_EQ(Hex(regs.f), Hex(t.wantFShort));

    Fresh();
    regs.a = t.a;
    regs.f = t.fIn;
    EXPECT_EQ(Run({0xCB, t.cbSecond}), 8);
    EXPECT_EQ(Hex(regs.a), Hex(t.wantA));
    EXPECT_EQ(Hex(regs.f), Hex(t.wantFCb));
    EXPECT_EQ(regs.pc, kCode + 2);
  }
}

}  // namespace
