#include "cpu/registers.h"
#include "tests/cpu/cpu_fixture.h"

namespace {

// Clock cycles of every base opcode with F = 0x00, so NZ and NC branches are
// taken and Z and C branches are not. 0xCB is followed by 0x00 (RLC B).
constexpr int64_t kCyclesFlagsClear[256] = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    4,  12, 8,  8,  4,  4,  8,  4,  20, 8,  8,  8,  4,  4,  8,  4,   // 0x
    4,  12, 8,  8,  4,  4,  8,  4,  12, 8,  8,  8,  4,  4,  8,  4,   // 1x
    12, 12, 8,  8,  4,  4,  8,  4,  8,  8,  8,  8,  4,  4,  8,  4,   // 2x
    12, 12, 8,  8,  12, 12, 12, 4,  8,  8,  8,  8,  4,  4,  8,  4,   // 3x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 4x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 5x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 6x
    8,  8,  8,  8,  8,  8,  4,  8,  4,  4,  4,  4,  4,  4,  8,  4,   // 7x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 8x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // 9x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // Ax
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,   // Bx
    20, 12, 16, 16, 24, 16, 8,  16, 8,  16, 12, 8,  12, 24, 8,  16,  // Cx
    20, 12, 16, 0,  24, 16, 8,  16, 8,  16, 12, 0,  12, 0,  8,  16,  // Dx
    12, 12, 8,  0,  0,  16, 8,  16, 16, 4,  16, 0,  0,  0,  8,  16,  // Ex
    12, 12, 8,  4,  0,  16, 8,  16, 12, 8,  16, 4,  0,  0,  8,  16,  // Fx
};

// With F = 0xF0 (Z and C set) the conditional opcodes go the other way.
constexpr struct {
  uint8_t op;
  int64_t cycles;
} kCyclesFlagsSet[] = {
    {0x20, 8},  {0x28, 12}, {0x30, 8},  {0x38, 12}, {0xC0, 8},  {0xC2, 12}, {0xC4, 12}, {0xC8, 20},
    {0xCA, 16}, {0xCC, 24}, {0xD0, 8},  {0xD2, 12}, {0xD4, 12}, {0xD8, 20}, {0xDA, 16}, {0xDC, 24},
};

class Cycles : public CpuTest {
 protected:
  // Registers that point into work RAM and high RAM, operands of zero after the opcode.
  static void RegisterOnlyState(uint8_t f) {
    Fresh();
    regs = registers{0x12, f, 0xC1, 0x80, 0xC2, 0x00, 0xC3, 0x00, kStack, kCode};
  }
};

TEST_F(Cycles, EveryBaseOpcodeBooksItsCycles) {
  for (uint8_t f : {0x00, 0xF0}) {
    for (unsigned op = 0; op < 256; ++op) {
      int64_t want = kCyclesFlagsClear[op];
      if (f == 0xF0)
        for (const auto& c : kCyclesFlagsSet)
          if (c.op == op) want = c.cycles;
      RegisterOnlyState(f);
      CicleCounter = 1000;
      ram[kCode] = static_cast<uint8_t>(op);
      Execute();
      EXPECT_EQ(cicles_op, want) << "opcode " << Hex(op) << " f " << Hex(f);
      EXPECT_EQ(CicleCounter, 1000 + want) << "opcode " << Hex(op);
    }
  }
}

TEST_F(Cycles, EveryPrefixedOpcodeBooksEightOrSixteen) {
  for (unsigned second = 0; second < 256; ++second) {
    const int64_t want = (second & 7) == 6 ? 16 : 8;
    RegisterOnlyState(0x00);
    ram[kCode] = 0xCB;
    ram[kCode + 1] = static_cast<uint8_t>(second);
    Execute();
    EXPECT_EQ(cicles_op, want) << "CB " << Hex(second);
    EXPECT_EQ(regs.pc, kCode + 2) << "CB " << Hex(second);

    RegisterOnlyState(0x00);
    EXPECT_EQ(cb_op[second](static_cast<uint8_t>(second)), want) << "CB " << Hex(second);
  }
}

}  // namespace
