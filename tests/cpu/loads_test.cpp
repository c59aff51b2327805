/*
 * Runs the load, push and pop opcodes one at a time on a cleared machine and compares registers,
 * memory, pc and, where they matter, flags and cycles with worked-out values. A case sets the
 * global regs, ram and keys directly, places its opcode bytes, steps once with Execute and reads
 * the same globals back. SetUp clears the machine only before each test, so further cases inside
 * one test call Fresh first, ahead of their own setup. Direct writes to ram bypass the bus, which
 * lets a case prepare ROM and I/O cells that an executed store would treat differently.
 */
#include "cartridge/rom.h"
#include "cpu/registers.h"
#include "tests/cpu/cpu_fixture.h"

namespace {

using Loads = CpuTest;

// Bits 3-5 of the opcode pick the destination and bits 0-2 the source. All eight operands start
// with different values, so a copy from the wrong source shows up. For 0x53 the destination is 2
// (D) and the source 3 (E), so D must end as 0xE5 and the other seven stay as they were.
TEST_F(Loads, RegisterGridCopiesSourceIntoDestination) {
  constexpr uint16_t kHl = 0xC817;
  for (unsigned op = 0x40; op <= 0x7F; ++op) {
    // By the bit pattern this would be (HL) to (HL), but 0x76 is HALT, not a load.
    if (op == 0x76) continue;
    SCOPED_TRACE("op " + Hex(op));
    Fresh();
    regs.a = 0xA1;
    regs.b = 0xB2;
    regs.c = 0xC3;
    regs.d = 0xD4;
    regs.e = 0xE5;
    regs.h = kHl >> 8;
    regs.l = kHl & 0xFF;
    regs.f = 0xB0;
    ram[kHl] = 0x99;
    // Listed in operand order, so dst and src index it directly; entry 6 is the byte at kHl.
    const uint8_t before[8] = {0xB2, 0xC3, 0xD4, 0xE5, kHl >> 8, kHl & 0xFF, 0x99, 0xA1};
    const unsigned dst = (op >> 3) & 7, src = op & 7;

    EXPECT_EQ(Run({static_cast<uint8_t>(op)}), (dst == 6 || src == 6) ? 8 : 4);
    for (unsigned i = 0; i < 8; ++i) {
      // Memory is read at the fixed kHl because a load into H or L has moved HL by now. Index 6
      // must not reach RegisterByIndex, which returns null for it.
      const uint8_t now = i == 6 ? ram[kHl] : *RegisterByIndex(i);
      EXPECT_EQ(Hex(now), Hex(i == dst ? before[src] : before[i])) << "operand " << i;
    }
    EXPECT_EQ(regs.f, 0xB0);
    EXPECT_EQ(regs.pc, kCode + 1);
  }
}

TEST_F(Loads, ImmediateAndIndirectLoads) {
  struct Case {
    const char* what;
    std::vector<uint8_t> program;
    int64_t cycles;
    uint16_t pcAdvance;
  } cases[] = {
      {"LD B,n", {0x06, 0x5B}, 8, 2},   {"LD C,n", {0x0E, 0x5C}, 8, 2},
      {"LD D,n", {0x16, 0x5D}, 8, 2},   {"LD E,n", {0x1E, 0x5E}, 8, 2},
      {"LD H,n", {0x26, 0x51}, 8, 2},   {"LD L,n", {0x2E, 0x52}, 8, 2},
      {"LD A,n", {0x3E, 0x5A}, 8, 2},   {"LD (HL),n", {0x36, 0x77}, 12, 2},
      {"LD (BC),A", {0x02}, 8, 1},      {"LD A,(BC)", {0x0A}, 8, 1},
      {"LD (DE),A", {0x12}, 8, 1},      {"LD A,(DE)", {0x1A}, 8, 1},
      {"LD (nn),A", {0xEA, 0x34, 0xC9}, 16, 3}, {"LD A,(nn)", {0xFA, 0x35, 0xC9}, 16, 3},
      {"LDH (n),A", {0xE0, 0x80}, 12, 2}, {"LDH A,(n)", {0xF0, 0x81}, 12, 2},
      {"LD (C),A", {0xE2}, 8, 1},       {"LD A,(C)", {0xF2}, 8, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Fresh();
    regs.a = 0x3C;
    setBC(0xC900);
    setDE(0xC910);
    setHL(0xC920);
    // Must follow setBC, which would otherwise overwrite C.
    regs.c = 0x82;  // BC 0xC982; also the offset of LD (C)
    regs.f = 0x50;
    ram[0xC982] = 0x11;
    ram[0xC910] = 0x22;
    ram[0xC935] = 0x33;
    ram[0xFF81] = 0x44;
    ram[0xFF82] = 0x55;
    // Run accepts only an initializer list, so the vector is placed by hand; Fresh has already set
    // pc to kCode.
    Poke(kCode, t.program);
    Execute();
    EXPECT_EQ(cicles_op, t.cycles);
    EXPECT_EQ(regs.pc, kCode + t.pcAdvance);
    EXPECT_EQ(regs.f, 0x50);
    // The opcode selects the one destination to check. Addresses follow from the operands: 0xEA
    // with 0x34, 0xC9 stores at 0xC934, low byte first, and 0xE2 with C = 0x82 stores at 0xFF82. A
    // new row without its own check here fails in the default branch.
    switch (t.program[0]) {
      case 0x06: EXPECT_EQ(regs.b, 0x5B); break;
      case 0x0E: EXPECT_EQ(regs.c, 0x5C); break;
      case 0x16: EXPECT_EQ(regs.d, 0x5D); break;
      case 0x1E: EXPECT_EQ(regs.e, 0x5E); break;
      case 0x26: EXPECT_EQ(regs.h, 0x51); break;
      case 0x2E: EXPECT_EQ(regs.l, 0x52); break;
      case 0x3E: EXPECT_EQ(regs.a, 0x5A); break;
      case 0x36: EXPECT_EQ(ram[0xC920], 0x77); break;
      case 0x02: EXPECT_EQ(ram[0xC982], 0x3C); break;
      case 0x0A: EXPECT_EQ(regs.a, 0x11); break;
      case 0x12: EXPECT_EQ(ram[0xC910], 0x3C); break;
      case 0x1A: EXPECT_EQ(regs.a, 0x22); break;
      case 0xEA: EXPECT_EQ(ram[0xC934], 0x3C); break;
      case 0xFA: EXPECT_EQ(regs.a, 0x33); break;
      case 0xE0: EXPECT_EQ(ram[0xFF80], 0x3C); break;
      case 0xF0: EXPECT_EQ(regs.a, 0x44); break;
      case 0xE2: EXPECT_EQ(ram[0xFF82], 0x3C); break;
      case 0xF2: EXPECT_EQ(regs.a, 0x55); break;
      default: ADD_FAILURE(); break;
    }
  }
}

TEST_F(Loads, HlPostIncrementAndDecrementWrap) {
  struct Case {
    const char* what;
    uint8_t op;
    uint16_t hl, wantHl;
  } cases[] = {
      {"LD A,(HL+) at 0xFFFF", 0x2A, 0xFFFF, 0x0000},
      {"LD A,(HL+) carries into H", 0x2A, 0xC0FF, 0xC100},
      {"LD A,(HL-) at 0x0000", 0x3A, 0x0000, 0xFFFF},
      {"LD (HL+),A", 0x22, 0xC9FF, 0xCA00},
      {"LD (HL-),A", 0x32, 0xCA00, 0xC9FF},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Fresh();
    // Differs from A, so a load and a store each leave a visible change.
    ram[t.hl] = 0x6D;
    regs.a = 0x19;
    setHL(t.hl);
    EXPECT_EQ(Run({t.op}), 8);
    EXPECT_EQ(Hex(HL()), Hex(t.wantHl));
    if (t.op == 0x2A || t.op == 0x3A) {
      EXPECT_EQ(regs.a, 0x6D);
    } else {
      // Checked at the starting address: the store uses HL before it is stepped.
      EXPECT_EQ(ram[t.hl], 0x19);
    }
  }

  // LD (HL-),A at 0x0000 hands the store to the bus, which keeps ROM unchanged.
  Fresh();
  ram[0x0000] = 0x42;
  setHL(0x0000);
  regs.a = 0x19;
  EXPECT_EQ(Run({0x32}), 8);
  EXPECT_EQ(ram[0x0000], 0x42);
  EXPECT_EQ(HL(), 0xFFFF);
}

// The byte 0x9C replaces only one half of 0xC812: the high half for 0x66, giving 0x9C12, and the
// low half for 0x6E, giving 0xC89C.
TEST_F(Loads, HOrLFromHlUsesTheAddressBeforeTheLoad) {
  for (uint8_t op : {0x66, 0x6E}) {
    Fresh();
    setHL(0xC812);
    ram[0xC812] = 0x9C;
    EXPECT_EQ(Run({op}), 8);
    EXPECT_EQ(HL(), op == 0x66 ? 0x9C12 : 0xC89C);
  }
}

// Reads of 0xFF00 through the bus give the composed joypad value; with the
// buttons selected and A held that is 0xDE, while the cell holds 0x10.
TEST_F(Loads, ReadsOfTheJoypadRegisterAreComposed) {
  struct Case {
    const char* what;
    std::vector<uint8_t> program;
  } cases[] = {
      {"LD A,(C)", {0xF2}},
      {"LDH A,(n)", {0xF0, 0x00}},
      {"LD A,(nn)", {0xFA, 0x00, 0xFF}},
      {"LD A,(HL)", {0x7E}},
      {"LD B,(HL)", {0x46}},
      {"LD A,(BC)", {0x0A}},
      {"LD A,(HL+)", {0x2A}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Fresh();
    ram[0xFF00] = 0x10;
    keys = 0xFE;
    // With B = 0xFF and C = 0x00, both (BC) and the 0xFF00 + C form address 0xFF00, as HL does, so
    // one setup serves every row.
    regs.c = 0x00;
    regs.b = 0xFF;
    setHL(0xFF00);
    Poke(kCode, t.program);
    Execute();
    EXPECT_EQ(Hex(t.program[0] == 0x46 ? regs.b : regs.a), Hex(0xDE));
    EXPECT_EQ(ram[0xFF00], 0x10);
  }
}

TEST_F(Loads, ImmediatesAtTheJoypadRegister) {
  // An 8-bit immediate is read through the bus.
  ram[0xFEFF] = 0x3E;
  // The opcode sits in the last cell before 0xFF00, so its operand falls on the joypad register.
  // Run would move pc back to kCode, hence the direct Execute.
  ram[0xFF00] = 0x10;
  keys = 0xFE;
  regs.pc = 0xFEFF;
  Execute();
  EXPECT_EQ(Hex(regs.a), Hex(0xDE));
  EXPECT_EQ(regs.pc, 0xFF01);

  // A 16-bit immediate is the raw cells.
  Fresh();
  ram[0xFEFF] = 0x01;
  ram[0xFF00] = 0x10;
  ram[0xFF01] = 0x77;
  keys = 0xFE;
  regs.pc = 0xFEFF;
  Execute();
  // A composed low byte would have given 0x77DE.
  EXPECT_EQ(Hex(BC()), Hex(0x7710));
  EXPECT_EQ(regs.pc, 0xFF02);
}

TEST_F(Loads, SixteenBitImmediates) {
  struct Case {
    uint8_t op;
  } cases[] = {{0x01}, {0x11}, {0x21}, {0x31}};
  for (const Case& t : cases) {
    SCOPED_TRACE(Hex(t.op));
    Fresh();
    EXPECT_EQ(Run({t.op, 0x34, 0x12}), 12);
    EXPECT_EQ(regs.pc, kCode + 3);
    const uint16_t got = t.op == 0x01 ? BC() : t.op == 0x11 ? DE() : t.op == 0x21 ? HL() : regs.sp;
    EXPECT_EQ(Hex(got), Hex(0x1234));
  }

  // An operand starting at 0xFFFF takes its high byte from 0x0000.
  Fresh();
  ram[0xFFFE] = 0x21;
  ram[0xFFFF] = 0xCD;
  ram[0x0000] = 0xAB;
  regs.pc = 0xFFFE;
  Execute();
  EXPECT_EQ(regs.h, 0xAB);
  EXPECT_EQ(regs.l, 0xCD);
  // 0xFFFE plus three bytes wraps to 0x0001 in 16 bits.
  EXPECT_EQ(regs.pc, 0x0001);

  // The same for a jump target.
  Fresh();
  ram[0xFFFE] = 0xC3;
  ram[0xFFFF] = 0x34;
  ram[0x0000] = 0x12;
  regs.pc = 0xFFFE;
  Execute();
  EXPECT_EQ(Hex(regs.pc), Hex(0x1234));
}

TEST_F(Loads, StoreOfSpAndSpFromHl) {
  regs.sp = 0xBEEF;
  EXPECT_EQ(Run({0x08, 0x00, 0xC9}), 20);
  EXPECT_EQ(ram[0xC900], 0xEF);
  EXPECT_EQ(ram[0xC901], 0xBE);
  EXPECT_EQ(regs.pc, kCode + 3);

  // Low byte first: at the bank register the second write wins.
  Fresh();
  LoadTestImage(MakeImage(8 * kBankSize, 0x01));
  // The store puts 0x03 at 0x2000, then 0x02 at 0x2001, and both reach the bank register. Bank 2
  // therefore remains; the opposite order would leave bank 3.
  regs.sp = 0x0203;
  EXPECT_EQ(Run({0x08, 0x00, 0x20}), 20);
  EXPECT_EQ(romBank, 0x02);
  EXPECT_EQ(ram[0x4000], 0x02);

  Fresh();
  setHL(0x8123);
  regs.f = 0xA0;
  EXPECT_EQ(Run({0xF9}), 8);
  EXPECT_EQ(regs.sp, 0x8123);
  EXPECT_EQ(regs.f, 0xA0);
}

TEST_F(Loads, PushAndPopOfEveryPair) {
  struct Case {
    uint8_t push, pop;
  } cases[] = {{0xC5, 0xC1}, {0xD5, 0xD1}, {0xE5, 0xE1}, {0xF5, 0xF1}};
  for (const Case& t : cases) {
    SCOPED_TRACE(Hex(t.push));
    Fresh();
    regs.a = 0x12;
    // The low four bits are set on purpose: push stores 0xB5 whole, and pop reduces it to 0xB0.
    regs.f = 0xB5;
    setBC(0x3456);
    setDE(0x789A);
    setHL(0xBCDE);
    EXPECT_EQ(Run({t.push}), 16);
    EXPECT_EQ(regs.sp, kStack - 2);
    const uint16_t want = t.push == 0xC5 ? 0x3456 : t.push == 0xD5 ? 0x789A : t.push == 0xE5 ? 0xBCDE : 0x12B5;
    EXPECT_EQ(Hex(Word(kStack - 2)), Hex(want));

    // Cleared so that the pop has to restore the values. There is no Fresh here, since the pop
    // needs the pushed bytes and the lowered sp.
    regs.a = regs.f = regs.b = regs.c = regs.d = regs.e = regs.h = regs.l = 0;
    EXPECT_EQ(Run({t.pop}), 12);
    EXPECT_EQ(regs.sp, kStack);
    switch (t.pop) {
      case 0xC1: EXPECT_EQ(Hex(BC()), Hex(0x3456)); break;
      case 0xD1: EXPECT_EQ(Hex(DE()), Hex(0x789A)); break;
      case 0xE1: EXPECT_EQ(Hex(HL()), Hex(0xBCDE)); break;
      default:
        EXPECT_EQ(regs.a, 0x12);
        EXPECT_EQ(Hex(regs.f), Hex(0xB0)) << "the low four bits of F are dropped";
        break;
    }
  }

  // These stack bytes were never pushed, so the masking of F from 0xFF to 0xF0 has to happen in
  // the pop itself.
  Fresh();
  ram[kStack] = 0xFF;
  ram[kStack + 1] = 0x12;
  EXPECT_EQ(Run({0xF1}), 12);
  EXPECT_EQ(Hex(regs.f), Hex(0xF0));
  EXPECT_EQ(regs.a, 0x12);
}

TEST_F(Loads, StackWrapsAroundTheAddressSpace) {
  // POP BC at 0xFFFF: low byte from IE's cell, high byte from 0x0000.
  ram[0xFFFF] = 0x5E;
  ram[0x0000] = 0x7A;
  regs.sp = 0xFFFF;
  EXPECT_EQ(Run({0xC1}), 12);
  EXPECT_EQ(Hex(BC()), Hex(0x7A5E));
  EXPECT_EQ(regs.sp, 0x0001);

  // PUSH BC at 0x0001: low byte to 0xFFFF, high byte to ROM, where it is dropped.
  Fresh();
  // Differs from the pushed high byte 0x99, so a store that got through would be seen.
  ram[0x0000] = 0x42;
  regs.sp = 0x0001;
  setBC(0x9988);
  EXPECT_EQ(Run({0xC5}), 16);
  EXPECT_EQ(regs.sp, 0xFFFF);
  EXPECT_EQ(ram[0xFFFF], 0x88);
  EXPECT_EQ(ram[0x0000], 0x42);

  // A pop at 0xFF00 takes the raw cell, not the joypad value.
  Fresh();
  ram[0xFF00] = 0x10;
  ram[0xFF01] = 0x23;
  keys = 0xFE;
  regs.sp = 0xFF00;
  EXPECT_EQ(Run({0xD1}), 12);
  // The composed value in the low byte would have made this 0x23DE.
  EXPECT_EQ(Hex(DE()), Hex(0x2310));
}

}  // namespace
