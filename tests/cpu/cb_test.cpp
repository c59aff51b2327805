#include "cartridge/rom.h"
#include "cpu/cb_ops.h"
#include "cpu/registers.h"
#include "tests/cpu/cpu_fixture.h"

namespace {

constexpr uint16_t kData = 0xC800;

using CbOps = CpuTest;

// Sets the operand of index 0-7 (B, C, D, E, H, L, (HL), A); (HL) is kData.
void SetOperand(unsigned index, uint8_t value) {
  regs.h = kData >> 8;
  regs.l = kData & 0xFF;
  if (index == 6) ram[kData] = value;
  else *RegisterByIndex(index) = value;
}

uint8_t Operand(unsigned index) { return index == 6 ? ram[kData] : *RegisterByIndex(index); }

// Each rotate, shift and swap on every one of its eight operands.
TEST_F(CbOps, RotatesShiftsAndSwapOnEveryOperand) {
  struct Case {
    const char* what;
    uint8_t operation;  // row of the CB table: 0 RLC ... 7 SRL
    uint8_t v, fIn, want, wantF;
  } cases[] = {
      {"RLC 0x85", 0, 0x85, 0xE0, 0x0B, 0x10},
      {"RLC 0x00 with carry", 0, 0x00, 0xFF, 0x00, 0x8F},
      {"RLC 0x01 with carry", 0, 0x01, 0x1F, 0x02, 0x0F},
      {"RRC 0x01", 1, 0x01, 0xE0, 0x80, 0x10},
      {"RRC 0x00 with carry", 1, 0x00, 0x10, 0x00, 0x80},
      {"RRC 0x8A with carry", 1, 0x8A, 0xFF, 0x45, 0x0F},
      {"RL 0x80 without carry", 2, 0x80, 0x00, 0x00, 0x90},
      {"RL 0x80 with carry", 2, 0x80, 0x10, 0x01, 0x10},
      {"RL 0x11 with carry", 2, 0x11, 0xF5, 0x23, 0x05},
      {"RR 0x01 with carry", 3, 0x01, 0x10, 0x80, 0x10},
      {"RR 0x01 without carry", 3, 0x01, 0x6F, 0x00, 0x9F},
      {"RR 0x8A with carry", 3, 0x8A, 0x10, 0xC5, 0x00},
      {"SLA 0x80 with carry", 4, 0x80, 0x10, 0x00, 0x90},
      {"SLA 0x41 with carry", 4, 0x41, 0xFA, 0x82, 0x0A},
      {"SRA 0x81", 5, 0x81, 0x00, 0xC0, 0x10},
      {"SRA 0x01", 5, 0x01, 0x00, 0x00, 0x90},
      {"SRA 0x7E with carry", 5, 0x7E, 0x13, 0x3F, 0x03},
      {"SWAP 0xF0", 6, 0xF0, 0xF0, 0x0F, 0x00},
      {"SWAP 0x00 with carry", 6, 0x00, 0x1F, 0x00, 0x8F},
      {"SWAP 0x12", 6, 0x12, 0x70, 0x21, 0x00},
      {"SRL 0x01", 7, 0x01, 0x00, 0x00, 0x90},
      {"SRL 0x80 with carry", 7, 0x80, 0x1C, 0x40, 0x0C},
      {"SRL 0xFF", 7, 0xFF, 0x00, 0x7F, 0x10},
  };
  for (const Case& t : cases) {
    for (unsigned index = 0; index < 8; ++index) {
      const uint8_t second = static_cast<uint8_t>(t.operation << 3 | index);
      SCOPED_TRACE(std::string(t.what) + ", CB " + Hex(second));
      Fresh();
      SetOperand(index, t.v);
      regs.f = t.fIn;
      EXPECT_EQ(Run({0xCB, second}), index == 6 ? 16 : 8);
      EXPECT_EQ(Hex(Operand(index)), Hex(t.want));
      EXPECT_EQ(Hex(regs.f), Hex(t.wantF));
      EXPECT_EQ(regs.pc, kCode + 2);
      if (index != 6) {
        EXPECT_EQ(ram[kData], 0x00) << "memory untouched";
      }
    }
  }
}

// The routines on a byte given by reference, for the one-byte callers.
TEST_F(CbOps, SharedRoutinesRewriteTheByteAndTheFlags) {
  struct Case {
    void (*routine)(uint8_t&);
    uint8_t v, fIn, want, wantF;
  } cases[] = {
      {rlc, 0x80, 0x00, 0x01, 0x10}, {rrc, 0x01, 0x00, 0x80, 0x10}, {rl, 0x00, 0x10, 0x01, 0x00},
      {rr, 0x00, 0x1F, 0x80, 0x0F},  {sra, 0x80, 0xE0, 0xC0, 0x00}, {rl, 0x80, 0x00, 0x00, 0x90},
  };
  for (const Case& t : cases) {
    uint8_t byte = t.v;
    regs.f = t.fIn;
    t.routine(byte);
    EXPECT_EQ(Hex(byte), Hex(t.want)) << Hex(t.v);
    EXPECT_EQ(Hex(regs.f), Hex(t.wantF)) << Hex(t.v);
  }
}

TEST_F(CbOps, BitResSetOnEveryBitAndOperand) {
  for (unsigned bit = 0; bit < 8; ++bit) {
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    for (unsigned index = 0; index < 8; ++index) {
      const int64_t cycles = index == 6 ? 16 : 8;
      SCOPED_TRACE("bit " + std::to_string(bit) + " operand " + std::to_string(index));
      const uint8_t bitOp = static_cast<uint8_t>(0x40 | bit << 3 | index);
      const uint8_t resOp = static_cast<uint8_t>(0x80 | bit << 3 | index);
      const uint8_t setOp = static_cast<uint8_t>(0xC0 | bit << 3 | index);

      struct BitCase {
        uint8_t v, fIn, wantF;
      } bitCases[] = {
          {mask, 0xD0, 0x30},                                 // set: Z and N cleared, H set, C kept
          {static_cast<uint8_t>(~mask), 0x4F, 0xAF},          // clear: Z set
          {static_cast<uint8_t>(~mask), 0x10, 0xB0},
          {0xFF, 0x00, 0x20},
      };
      for (const BitCase& b : bitCases) {
        Fresh();
        SetOperand(index, b.v);
        regs.f = b.fIn;
        EXPECT_EQ(Run({0xCB, bitOp}), cycles);
        EXPECT_EQ(Hex(regs.f), Hex(b.wantF)) << "BIT on " << Hex(b.v);
        EXPECT_EQ(Operand(index), b.v);
      }

      Fresh();
      SetOperand(index, 0xFF);
      regs.f = 0xA5;
      EXPECT_EQ(Run({0xCB, resOp}), cycles);
      EXPECT_EQ(Hex(Operand(index)), Hex(0xFF & ~mask));
      EXPECT_EQ(regs.f, 0xA5);

      Fresh();
      SetOperand(index, 0x00);
      regs.f = 0x5A;
      EXPECT_EQ(Run({0xCB, setOp}), cycles);
      EXPECT_EQ(Hex(Operand(index)), Hex(mask));
      EXPECT_EQ(regs.f, 0x5A);
    }
  }
}

TEST_F(CbOps, PrefixedReadsOfTheJoypadAreComposed) {
  // RLC (HL) on 0xFF00 with directions selected and Down held: 0xE7 becomes 0xCF.
  ram[0xFF00] = 0x20;
  keys = 0x7F;
  setHL(0xFF00);
  regs.f = 0x00;
  EXPECT_EQ(Run({0xCB, 0x06}), 16);
  EXPECT_EQ(Hex(ram[0xFF00]), Hex(0xCF));
  EXPECT_EQ(Hex(regs.f), Hex(0x10));

  // BIT 1,(HL): the raw cell 0x30 has bit 1 clear, the composed 0xFF has it set.
  Fresh();
  ram[0xFF00] = 0x30;
  setHL(0xFF00);
  regs.f = 0x00;
  EXPECT_EQ(Run({0xCB, 0x4E}), 16);
  EXPECT_EQ(Hex(regs.f), Hex(0x20));
  EXPECT_EQ(ram[0xFF00], 0x30);

  // The second byte itself is fetched through the bus: at 0xFF00 with both
  // groups selected it reads 0xCF, SET 1,A.
  Fresh();
  ram[0xFEFF] = 0xCB;
  ram[0xFF00] = 0x00;
  regs.pc = 0xFEFF;
  regs.a = 0x00;
  Execute();
  EXPECT_EQ(cicles_op, 8);
  EXPECT_EQ(Hex(regs.a), Hex(0x02));
  EXPECT_EQ(regs.pc, 0xFF01);
}

// A read-modify-write of the byte at HL always hands its result to the bus,
// even when the value is unchanged; BIT never writes. Observed through the
// cartridge's bank register at 0x2000 (holding 0x03 in ROM) and through DIV
// and TAC, which react to any write.
TEST_F(CbOps, MemoryOperandsAreWrittenBackThroughTheBus) {
  struct BankCase {
    const char* what;
    std::vector<uint8_t> program;
    uint16_t hl;  // 0x2000 holds 0x03, 0x3000 holds 0x01
    int64_t cycles;
    uint8_t wantBank;
  } bankCases[] = {
      {"SET 0 leaving 0x03 unchanged", {0xCB, 0xC6}, 0x2000, 16, 0x03},
      {"RES 0 giving 0x02", {0xCB, 0x86}, 0x2000, 16, 0x02},
      {"RES 7 leaving 0x03 unchanged", {0xCB, 0xBE}, 0x2000, 16, 0x03},
      {"RLC giving 0x06", {0xCB, 0x06}, 0x2000, 16, 0x06},
      {"SWAP giving 0x30", {0xCB, 0x36}, 0x2000, 16, 0x10},
      {"SLA giving 0x06", {0xCB, 0x26}, 0x2000, 16, 0x06},
      {"RR without carry giving 0x01", {0xCB, 0x1E}, 0x2000, 16, 0x01},
      {"INC giving 0x04", {0x34}, 0x2000, 12, 0x04},
      {"DEC giving 0x02", {0x35}, 0x2000, 12, 0x02},
      {"LD (HL),n", {0x36, 0x05}, 0x2000, 12, 0x05},
      {"BIT 0 writes nothing", {0xCB, 0x46}, 0x2000, 16, 0x00},
      {"SRL giving 0x00, read as bank 1", {0xCB, 0x3E}, 0x3000, 16, 0x01},
      {"RES 0 giving 0x00", {0xCB, 0x86}, 0x3000, 16, 0x01},
      {"DEC giving 0x00", {0x35}, 0x3000, 12, 0x01},
      {"BIT 7 writes nothing", {0xCB, 0x7E}, 0x3000, 16, 0x00},
  };
  for (const BankCase& t : bankCases) {
    SCOPED_TRACE(t.what);
    Fresh();
    std::vector<uint8_t> image = MakeImage(8 * kBankSize, 0x01);
    image[0x2000] = 0x03;
    image[0x3000] = 0x01;
    LoadTestImage(image);
    ASSERT_EQ(romBank, 0x00);
    const uint8_t rom = ram[t.hl];
    setHL(t.hl);
    regs.f = 0x00;
    Poke(kCode, t.program);
    Execute();
    EXPECT_EQ(cicles_op, t.cycles);
    EXPECT_EQ(Hex(romBank), Hex(t.wantBank));
    EXPECT_EQ(ram[t.hl], rom) << "ROM is not stored into";
    if (t.wantBank != 0 && t.wantBank < 8) {
      EXPECT_EQ(ram[0x4000], t.wantBank) << "bank mapped";
    }
  }

  // SWAP of 0x11 and SRA of 0xFF leave DIV's value unchanged, but the write clears it.
  struct DivCase {
    uint8_t second, div, wantDiv, wantF;
  } divCases[] = {
      {0x36, 0x11, 0x00, 0x00},
      {0x2E, 0xFF, 0x00, 0x10},
      {0x46, 0x11, 0x11, 0x20},  // BIT 0,(HL)
      {0xC6, 0x11, 0x00, 0x00},  // SET 0,(HL)
  };
  for (const DivCase& t : divCases) {
    SCOPED_TRACE("CB " + Hex(t.second));
    Fresh();
    ram[0xFF04] = t.div;
    setHL(0xFF04);
    regs.f = 0x00;
    EXPECT_EQ(Run({0xCB, t.second}), 16);
    EXPECT_EQ(Hex(ram[0xFF04]), Hex(t.wantDiv));
    EXPECT_EQ(Hex(regs.f), Hex(t.wantF));
  }

  // SET 2,(HL) on TAC holding 0x01 starts the timer at 16 cycles per step.
  Fresh();
  ram[0xFF07] = 0x01;
  setHL(0xFF07);
  EXPECT_EQ(Run({0xCB, 0xD6}), 16);
  EXPECT_EQ(ram[0xFF07], 0x05);
  EXPECT_EQ(tfreq, 16);

  // In the echo area the result lands twice.
  Fresh();
  ram[0xE123] = 0x0F;
  setHL(0xE123);
  EXPECT_EQ(Run({0xCB, 0x36}), 16);
  EXPECT_EQ(ram[0xE123], 0xF0);
  EXPECT_EQ(ram[0xC123], 0xF0);
}

}  // namespace
