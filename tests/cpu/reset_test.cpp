/*
 * These tests fix what Reset must produce. The first dirties the shared CPU state, resets, then
 * compares registers, timer counters and I/O bytes one by one. The second loads an image before
 * resetting and steps Execute from 0x0100, so it shows that the cartridge bytes survive and
 * execution begins there. The third checks the text dump, both after a reset and with hand-set
 * registers.
 */
#include "cartridge/rom.h"
#include "cpu/registers.h"
#include "tests/cpu/cpu_fixture.h"

namespace {

using PowerOn = CpuTest;

TEST_F(PowerOn, ResetLeavesTheBootProgramsState) {
  // State a reset must overwrite, or must leave alone.
  ram[0xFF04] = 0x55;
  ram[0xFFFF] = 0x1F;
  tfreq = 256;
  halted = true;
  CicleCounter = 99;
  cicles_op = 12;
  // This and ciclesToDiv are given nonzero values because Reset must leave both accumulators
  // alone; zeros could not show that.
  ciclesThisUpdate = 7;
  ciclesToDiv = 100;
  // The order is a, f, b, c, d, e, h, l, sp, pc.
  regs = registers{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1234, 0x5678};
  Reset();

  EXPECT_EQ(regs.a, 0x01);
  EXPECT_EQ(Hex(regs.f), Hex(0xB0));
  EXPECT_EQ(BC(), 0x0013);
  EXPECT_EQ(DE(), 0x00D8);
  EXPECT_EQ(HL(), 0x014D);
  EXPECT_EQ(regs.sp, 0xFFFE);
  EXPECT_EQ(regs.pc, 0x0100);
  EXPECT_TRUE(ime);
  EXPECT_FALSE(halted);
  EXPECT_EQ(CicleCounter, 0);
  EXPECT_EQ(cicles_op, 0);

  EXPECT_EQ(ram[0xFF04], 0x00) << "the write of 0xAB to DIV clears it";
  EXPECT_EQ(tfreq, 0) << "TAC 0 stops the timer";
  EXPECT_EQ(ciclesThisUpdate, 7);
  EXPECT_EQ(ciclesToDiv, 100);
  EXPECT_EQ(InterruptEnable, 0x00);

  struct Cell {
    uint16_t address;
    uint8_t value;
  } cells[] = {
      {0xFF05, 0x00}, {0xFF06, 0x00}, {0xFF07, 0x00}, {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3},
      {0xFF14, 0xBF}, {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF},
      {0xFF1C, 0x9F}, {0xFF1E, 0xBF}, {0xFF20, 0xFF}, {0xFF21, 0x00}, {0xFF22, 0x00}, {0xFF23, 0xBF},
      {0xFF24, 0x77}, {0xFF25, 0xF3}, {0xFF26, 0xF1}, {0xFF40, 0x91}, {0xFF42, 0x00}, {0xFF43, 0x00},
      {0xFF45, 0x00}, {0xFF47, 0xFC}, {0xFF48, 0xFF}, {0xFF49, 0xFF}, {0xFF4A, 0x00}, {0xFF4B, 0x00},
      {0xFF00, 0x00}, {0xFF0F, 0x00}, {0xFF41, 0x00}, {0xFF44, 0x00},
  };
  for (const Cell& c : cells) EXPECT_EQ(Hex(ram[c.address]), Hex(c.value)) << std::hex << c.address;
}

TEST_F(PowerOn, ResetKeepsTheCartridgeAndRunsFrom0100) {
  std::vector<uint8_t> image = MakeImage(2 * kBankSize, 0x00);
  image[0x0100] = 0x00;
  image[0x0101] = 0x3C;
  // A nonzero marker at the start of the second bank, distinct from the 0x00 fill.
  image[0x4000] = 0x77;
  LoadTestImage(image);
  Reset();
  EXPECT_EQ(ram[0x4000], 0x77);
  Execute();
  EXPECT_EQ(regs.pc, 0x0101);
  Execute();
  EXPECT_EQ(regs.a, 0x02);
  EXPECT_EQ(regs.pc, 0x0102);

  // ime is on but IE is 0: a request is not taken.
  InterruptFlag = 0x1F;
  // The byte at 0x0102 is fill, a NOP, so pc moves on by one instead of jumping to an interrupt
  // vector.
  Execute();
  EXPECT_EQ(regs.pc, 0x0103);
}

TEST_F(PowerOn, RegisterDumpText) {
  Reset();
  EXPECT_EQ(regs.String(),
            "Flags:\nZERO: true\nSUBTRACT: false\nHALFCARRY: true\nCARRY: true\nRegistos:\n"
            "a: 1\nf: B0\nb: 0\nc: 13\nd: 0\ne: D8\nh: 1\nl: 4D\n\nsp: FFFE\npc: 100\n");

  // Flags come from f's high nibble: 0x50 is 0101, so only subtract and carry are set. Numbers
  // print as uppercase hex without padding, so 0x0D gives D.
  regs = registers{0x00, 0x50, 0x0D, 0xFF, 0x10, 0x0A, 0x00, 0x01, 0x0000, 0xABCD};
  EXPECT_EQ(regs.String(),
            "Flags:\nZERO: false\nSUBTRACT: true\nHALFCARRY: false\nCARRY: true\nRegistos:\n"
            "a: 0\nf: 50\nb: D\nc: FF\nd: 10\ne: A\nh: 0\nl: 1\n\nsp: 0\npc: ABCD\n");

  // The low nibble of f maps to no flag, yet it is still printed.
  regs = registers{0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFFFF, 0xFFFF};
  EXPECT_EQ(regs.String(),
            "Flags:\nZERO: false\nSUBTRACT: false\nHALFCARRY: false\nCARRY: false\nRegistos:\n"
            "a: FF\nf: F\nb: FF\nc: FF\nd: FF\ne: FF\nh: FF\nl: FF\n\nsp: FFFF\npc: FFFF\n");
}

}  // namespace
