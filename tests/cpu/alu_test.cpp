#include "tests/cpu/cpu_fixture.h"

namespace {

constexpr uint16_t kData = 0xC800;

using Alu = CpuTest;

// The eight accumulator families on a few operand pairs, each run through every
// register form, the (HL) form and the immediate form. The flags before are
// Z, N and H set and bits 3-0 set, so every defined flag has to be written and
// the low nibble kept; C is the carry in.
TEST_F(Alu, EveryFamilyOnEveryOperandForm) {
  struct Family {
    const char* name;
    uint8_t base, immediate;
  } families[] = {
      {"ADD", 0x80, 0xC6}, {"ADC", 0x88, 0xCE}, {"SUB", 0x90, 0xD6}, {"SBC", 0x98, 0xDE},
      {"AND", 0xA0, 0xE6}, {"XOR", 0xA8, 0xEE}, {"OR", 0xB0, 0xF6},  {"CP", 0xB8, 0xFE},
  };
  struct Pair {
    uint8_t a, v;
    bool carry;
    uint8_t result[8][2];  // new a and new f, per family in the order above
  } pairs[] = {
      {0x3A, 0xC6, false,
       {{0x00, 0xBF}, {0x00, 0xBF}, {0x74, 0x5F}, {0x74, 0x5F},
        {0x02, 0x2F}, {0xFC, 0x0F}, {0xFE, 0x0F}, {0x3A, 0x5F}}},
      {0x0F, 0x01, true,
       {{0x10, 0x2F}, {0x11, 0x2F}, {0x0E, 0x4F}, {0x0D, 0x4F},
        {0x01, 0x2F}, {0x0E, 0x0F}, {0x0F, 0x0F}, {0x0F, 0x4F}}},
      {0x00, 0x01, false,
       {{0x01, 0x0F}, {0x01, 0x0F}, {0xFF, 0x7F}, {0xFF, 0x7F},
        {0x00, 0xAF}, {0x01, 0x0F}, {0x01, 0x0F}, {0x00, 0x7F}}},
      {0x80, 0x80, true,
       {{0x00, 0x9F}, {0x01, 0x1F}, {0x00, 0xCF}, {0xFF, 0x7F},
        {0x80, 0x2F}, {0x00, 0x8F}, {0x80, 0x0F}, {0x80, 0xCF}}},
      {0xF1, 0x0F, true,
       {{0x00, 0xBF}, {0x01, 0x3F}, {0xE2, 0x6F}, {0xE1, 0x6F},
        {0x01, 0x2F}, {0xFE, 0x0F}, {0xFF, 0x0F}, {0xF1, 0x6F}}},
  };
  for (size_t fi = 0; fi < std::size(families); ++fi) {
    const Family& fam = families[fi];
    for (const Pair& p : pairs) {
      const uint8_t fIn = 0xEF | (p.carry ? 0x10 : 0x00);
      const uint8_t wantA = p.result[fi][0], wantF = p.result[fi][1];
      for (unsigned form = 0; form <= 8; ++form) {
        if (form == 7) continue;  // A as the operand has cases of its own
        SCOPED_TRACE(std::string(fam.name) + " a=" + Hex(p.a) + " v=" + Hex(p.v) +
                     " c=" + std::to_string(p.carry) + " form " + std::to_string(form));
        Fresh();
        regs.h = kData >> 8;
        regs.l = kData & 0xFF;
        ram[kData] = p.v;
        regs.a = p.a;
        regs.f = fIn;
        int64_t cycles;
        if (form == 8) {
          cycles = Run({fam.immediate, p.v});
          EXPECT_EQ(cycles, 8);
          EXPECT_EQ(regs.pc, kCode + 2);
        } else {
          if (form != 6) *RegisterByIndex(form) = p.v;
          cycles = Run({static_cast<uint8_t>(fam.base + form)});
          EXPECT_EQ(cycles, form == 6 ? 8 : 4);
          EXPECT_EQ(regs.pc, kCode + 1);
        }
        EXPECT_EQ(Hex(regs.a), Hex(wantA));
        EXPECT_EQ(Hex(regs.f), Hex(wantF));
        if (form != 6 && form != 8) {
          EXPECT_EQ(*RegisterByIndex(form), p.v) << "operand kept";
        }
        EXPECT_EQ(ram[kData], p.v) << "memory operand only read";
      }
    }
  }
}

TEST_F(Alu, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> program;
    uint8_t a, b, c, fIn;
    uint8_t wantA, wantF;
    int64_t cycles;
  } cases[] = {
      {"ADD A,B carries to zero", {0x80}, 0x3A, 0xC6, 0, 0x00, 0x00, 0xB0, 4},
      {"ADD A,A", {0x87}, 0x88, 0, 0, 0x00, 0x10, 0x30, 4},
      {"ADC A,n wraps with the carry", {0xCE, 0x00}, 0xFF, 0, 0, 0x10, 0x00, 0xB0, 8},
      {"SUB A from clear flags", {0x97}, 0x5C, 0, 0, 0x00, 0x00, 0xC0, 4},
      {"SUB A from all flags", {0x97}, 0x5C, 0, 0, 0xF0, 0x00, 0xC0, 4},
      {"SBC A,A without carry", {0x9F}, 0x42, 0, 0, 0x00, 0x00, 0xC0, 4},
      {"SBC A,A with carry", {0x9F}, 0x42, 0, 0, 0x10, 0xFF, 0x70, 4},
      {"SBC A,0xFF with carry subtracts 0x100", {0xDE, 0xFF}, 0x42, 0, 0, 0x10, 0x42, 0x70, 8},
      {"SBC A,0xFF with carry from 0", {0xDE, 0xFF}, 0x00, 0, 0, 0x10, 0x00, 0xF0, 8},
      {"CP n below", {0xFE, 0x40}, 0x3C, 0, 0, 0x00, 0x3C, 0x50, 8},
      {"CP A", {0xBF}, 0x3C, 0, 0, 0x30, 0x3C, 0xC0, 4},
      {"AND C clears the carry", {0xA1}, 0xF0, 0, 0x0F, 0x10, 0x00, 0xA0, 4},
      {"XOR A", {0xAF}, 0x5A, 0, 0, 0x70, 0x00, 0x80, 4},
      {"OR n of zeros clears the carry", {0xF6, 0x00}, 0x00, 0, 0, 0x10, 0x00, 0x80, 8},
      {"AND A keeps a", {0xA7}, 0x81, 0, 0, 0x50, 0x81, 0x20, 4},
      {"ADC A,A with carry", {0x8F}, 0x88, 0, 0, 0x10, 0x11, 0x30, 4},
      {"CPL", {0x2F}, 0x35, 0, 0, 0x90, 0xCA, 0xF0, 4},
      {"CPL keeps the low nibble", {0x2F}, 0x00, 0, 0, 0x0A, 0xFF, 0x6A, 4},
      {"SCF", {0x37}, 0x00, 0, 0, 0xE0, 0x00, 0x90, 4},
      {"CCF sets", {0x3F}, 0x00, 0, 0, 0x80, 0x00, 0x90, 4},
      {"CCF clears", {0x3F}, 0x00, 0, 0, 0xF0, 0x00, 0x80, 4},
      {"SCF keeps the low nibble", {0x37}, 0x00, 0, 0, 0x65, 0x00, 0x15, 4},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Fresh();
    regs.a = t.a;
    regs.b = t.b;
    regs.c = t.c;
    regs.f = t.fIn;
    Poke(kCode, t.program);
    Execute();
    EXPECT_EQ(cicles_op, t.cycles);
    EXPECT_EQ(Hex(regs.a), Hex(t.wantA));
    EXPECT_EQ(Hex(regs.f), Hex(t.wantF));
    EXPECT_EQ(regs.pc, kCode + t.program.size());
  }
}

TEST_F(Alu, MemoryOperandIsTheComposedJoypadValue) {
  struct Case {
    uint8_t stored, a, wantF;
  } cases[] = {
      {0x00, 0xCF, 0xC0},  // both groups selected reads 0xCF, equal to a
      {0x30, 0xCF, 0x50},  // nothing selected reads 0xFF, above a
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(Hex(t.stored));
    Fresh();
    ram[0xFF00] = t.stored;
    regs.h = 0xFF;
    regs.l = 0x00;
    regs.a = t.a;
    EXPECT_EQ(Run({0xBE}), 8);
    EXPECT_EQ(regs.a, t.a);
    EXPECT_EQ(Hex(regs.f), Hex(t.wantF));
  }
}

TEST_F(Alu, IncAndDecOfEveryRegister) {
  const uint8_t incOps[] = {0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0xFF, 0x3C};
  const uint8_t decOps[] = {0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0xFF, 0x3D};
  struct Case {
    bool inc;
    uint8_t before, after, flags;  // flags: the Z, N and H bits expected
  } cases[] = {
      {true, 0xFF, 0x00, 0xA0},  {true, 0x0F, 0x10, 0x20}, {true, 0x00, 0x01, 0x00},
      {true, 0x7F, 0x80, 0x20},  {false, 0x01, 0x00, 0xC0}, {false, 0x00, 0xFF, 0x60},
      {false, 0x10, 0x0F, 0x60}, {false, 0x05, 0x04, 0x40},
  };
  for (unsigned index : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
    for (const Case& t : cases) {
      for (uint8_t fIn : {0x00, 0xFF, 0x1A, 0xE5}) {
        const uint8_t op = t.inc ? incOps[index] : decOps[index];
        SCOPED_TRACE("op " + Hex(op) + " from " + Hex(t.before) + " f " + Hex(fIn));
        Fresh();
        regs.f = fIn;
        *RegisterByIndex(index) = t.before;
        EXPECT_EQ(Run({op}), 4);
        EXPECT_EQ(Hex(*RegisterByIndex(index)), Hex(t.after));
        EXPECT_EQ(Hex(regs.f), Hex((fIn & 0x1F) | t.flags));
      }
    }
  }
}

TEST_F(Alu, IncAndDecOfMemoryGoThroughTheBus) {
  // INC (HL) at the joypad register: the composed 0xFF is read, 0x00 written.
  ram[0xFF00] = 0x30;
  regs.h = 0xFF;
  regs.l = 0x00;
  regs.f = 0x10;
  EXPECT_EQ(Run({0x34}), 12);
  EXPECT_EQ(ram[0xFF00], 0x00);
  EXPECT_EQ(Hex(regs.f), Hex(0xB0));

  Fresh();
  regs.h = 0xC8;
  regs.l = 0x00;
  ram[0xC800] = 0x00;
  regs.f = 0x90;
  EXPECT_EQ(Run({0x35}), 12);
  EXPECT_EQ(ram[0xC800], 0xFF);
  EXPECT_EQ(Hex(regs.f), Hex(0x70));

  // The flags come from the value computed, not from reading the cell again:
  // DIV clears on the write, but 0x41 + 1 is not zero.
  Fresh();
  ram[0xFF04] = 0x41;
  regs.h = 0xFF;
  regs.l = 0x04;
  regs.f = 0x00;
  EXPECT_EQ(Run({0x34}), 12);
  EXPECT_EQ(ram[0xFF04], 0x00);
  EXPECT_EQ(Hex(regs.f), Hex(0x00));

  Fresh();
  ram[0xFF04] = 0x10;
  regs.h = 0xFF;
  regs.l = 0x04;
  regs.f = 0x00;
  EXPECT_EQ(Run({0x35}), 12);
  EXPECT_EQ(ram[0xFF04], 0x00);
  EXPECT_EQ(Hex(regs.f), Hex(0x60));
}

TEST_F(Alu, DaaCases) {
  struct Case {
    uint8_t a, fIn, wantA, wantF;
  } cases[] = {
      {0x7D, 0x00, 0x83, 0x00},  // 45 + 38
      {0x9A, 0x00, 0x00, 0x90},  // 99 + 01
      {0x32, 0x30, 0x98, 0x10},  // 99 + 99
      {0x0F, 0x60, 0x09, 0x40},  // 10 - 01
      {0x00, 0x10, 0x60, 0x10},  // the carry alone adds 0x60 and stays set
      {0x10, 0x50, 0xB0, 0x50},  // subtraction with the carry
      {0xFF, 0x70, 0x99, 0x50},  // 00 - 01
      {0x00, 0x0F, 0x00, 0x8F},  // bits 3-0 kept
      {0xA0, 0x00, 0x00, 0x90},  // 90 + 10
      {0x45, 0x20, 0x4B, 0x00},  // the half carry alone adds 6 and is cleared
      {0x94, 0x20, 0x9A, 0x00},  // 0x9A after the low correction is not above 0x9F
      {0x9A, 0x20, 0x00, 0x90},  // 0xA0 after the low correction is
  };
  for (const Case& t : cases) {
    SCOPED_TRACE("a " + Hex(t.a) + " f " + Hex(t.fIn));
    Fresh();
    regs.a = t.a;
    regs.f = t.fIn;
    EXPECT_EQ(Run({0x27}), 4);
    EXPECT_EQ(Hex(regs.a), Hex(t.wantA));
    EXPECT_EQ(Hex(regs.f), Hex(t.wantF));
  }
}

// After an addition or subtraction of two packed decimal bytes, DAA leaves the
// decimal result and the decimal carry or borrow.
TEST_F(Alu, DaaAfterAddAndSubOfEveryDecimalPair) {
  auto bcd = [](int n) { return static_cast<uint8_t>((n / 10) << 4 | (n % 10)); };
  int failures = 0;
  for (int x = 0; x < 100 && failures < 5; ++x) {
    for (int y = 0; y < 100 && failures < 5; ++y) {
      for (bool subtract : {false, true}) {
        Fresh();
        regs.a = bcd(x);
        Poke(kCode, {static_cast<uint8_t>(subtract ? 0xD6 : 0xC6), bcd(y), 0x27});
        Execute();
        Execute();
        const int exact = subtract ? x - y : x + y;
        const uint8_t wantA = bcd((exact + 100) % 100);
        const bool wantC = subtract ? exact < 0 : exact >= 100;
        if (regs.a != wantA || ((regs.f & 0x10) != 0) != wantC || ((regs.f & 0x80) != 0) != (wantA == 0)) {
          ++failures;
          ADD_FAILURE() << x << (subtract ? " - " : " + ") << y << ": a " << Hex(regs.a) << " f "
                        << Hex(regs.f) << ", want a " << Hex(wantA) << " carry " << wantC;
        }
      }
    }
  }
}

}  // namespace
