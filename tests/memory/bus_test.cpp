#include <gtest/gtest.h>

#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"

namespace {

class Bus : public ::testing::Test {
 protected:
  void SetUp() override { ClearMachine(); }
};

TEST_F(Bus, JoypadReadComposesSelectLinesAndKeys) {
  struct Case {
    uint8_t stored, keys, expected;
  } cases[] = {
      {0x20, 0xEF, 0xEE},  // directions selected, right held
      {0x10, 0xFE, 0xDE},  // buttons selected, A held
      {0x00, 0x00, 0xCF},  // both selected: everything reads released
      {0x30, 0x00, 0xFF},  // nothing selected
      {0x2F, 0x7F, 0xE7},  // stored low bits never show
      {0xD0, 0xF0, 0xD0},  // stored top bits never show; bits 7-6 read 1
  };
  for (const auto& c : cases) {
    ram[0xFF00] = c.stored;
    keys = c.keys;
    EXPECT_EQ(readByte(0xFF00), c.expected) << std::hex << "stored " << int(c.stored) << " keys "
                                            << int(c.keys);
    EXPECT_EQ(ram[0xFF00], c.stored) << "a read leaves the cell alone";
  }
}

TEST_F(Bus, WritesBelow8000NeverStore) {
  LoadTestImage(MakeImage(0x8000, 0));
  for (uint16_t a : {0x0000, 0x1FFF, 0x2000, 0x3FFF, 0x4000, 0x5FFF, 0x6000, 0x7FFF}) {
    const uint8_t before = ram[a];
    writeByte(a, 0x5A);
    EXPECT_EQ(ram[a], before) << std::hex << a;
  }
}

TEST_F(Bus, BankModeFollowsBit0OnEveryCartridgeType) {
  for (uint8_t type : {0x00, 0x01, 0x13}) {
    ClearMachine();
    LoadTestImage(MakeImage(0x8000, type));
    writeByte(0x6000, 0x01);
    EXPECT_TRUE(bankMode) << int(type);
    writeByte(0x7FFF, 0xFE);
    EXPECT_FALSE(bankMode) << int(type);
  }
}

TEST_F(Bus, EchoWritesMirrorDownButNotUp) {
  writeByte(0xE000, 0x42);
  EXPECT_EQ(ram[0xE000], 0x42);
  EXPECT_EQ(ram[0xC000], 0x42);
  writeByte(0xC000, 0x17);
  EXPECT_EQ(ram[0xE000], 0x42);
  writeByte(0xFDFF, 0x99);
  EXPECT_EQ(ram[0xDDFF], 0x99);
  writeByte(0xFE00, 0x33);  // OAM, just past the echo area
  EXPECT_EQ(ram[0xDE00], 0x00);
}

TEST_F(Bus, DivAndLyClearOnAnyWrite) {
  for (uint16_t a : {0xFF04, 0xFF44}) {
    ram[a] = 0x77;
    writeByte(a, 0x5A);
    EXPECT_EQ(ram[a], 0x00) << std::hex << a;
  }
  ciclesToDiv = 100;
  writeByte(0xFF04, 1);
  EXPECT_EQ(ciclesToDiv, 100) << "the divider's accumulator is not the register";
}

TEST_F(Bus, TacSetsThePeriodAndRestartsTheAccumulatorOnlyOnAChange) {
  struct Step {
    uint8_t value;
    int64_t accBefore;
    int64_t tfreq, accAfter;
  } steps[] = {
      {0x05, 7, 16, 0},     // started: new period
      {0x05, 9, 16, 9},     // same period again: keeps what it gathered
      {0x01, 9, 0, 9},      // stopped: keeps it too
      {0x04, 9, 1024, 0},   // 00 -> 1024
      {0x06, 3, 64, 0},     // 10 -> 64
      {0x07, 3, 256, 0},    // 11 -> 256
      {0xFF, 5, 256, 5},    // upper bits ignored for the period
  };
  for (const auto& s : steps) {
    ciclesThisUpdate = s.accBefore;
    writeByte(0xFF07, s.value);
    EXPECT_EQ(ram[0xFF07], s.value);
    EXPECT_EQ(tfreq, s.tfreq) << std::hex << int(s.value);
    EXPECT_EQ(ciclesThisUpdate, s.accAfter) << std::hex << int(s.value);
  }
}

TEST_F(Bus, DmaCopies160BytesThroughTheBus) {
  for (int i = 0; i < 0xA0; ++i) ram[0xC000 + i] = static_cast<uint8_t>(i + 1);
  ram[0xFF46] = 0x12;
  writeByte(0xFF46, 0xC0);
  for (int i = 0; i < 0xA0; ++i) ASSERT_EQ(ram[0xFE00 + i], i + 1) << i;
  EXPECT_EQ(ram[0xFEA0], 0x00) << "exactly 160 bytes";
  EXPECT_EQ(ram[0xFF46], 0x12) << "the register keeps its earlier content";

  // From page 0xFF the source at 0xFF00 is the composed joypad value.
  ram[0xFF00] = 0x30;
  writeByte(0xFF46, 0xFF);
  EXPECT_EQ(ram[0xFE00], 0xFF);
}

TEST_F(Bus, Write16bitsIsLowByteFirstAndWraps) {
  write16bits(0xC100, 0x1234);
  EXPECT_EQ(ram[0xC100], 0x34);
  EXPECT_EQ(ram[0xC101], 0x12);

  LoadTestImage(MakeImage(0x8000, 0));
  write16bits(0xFFFF, 0x1234);
  EXPECT_EQ(ram[0xFFFF], 0x34);
  EXPECT_EQ(ram[0x0000], 0x00) << "the high byte lands in ROM and is ignored";
}

TEST_F(Bus, Write16bitsIntoTheBankRegisterSelectsTwice) {
  std::vector<uint8_t> image = MakeImage(0x20000, 1);
  LoadTestImage(image);
  write16bits(0x2000, 0x0203);  // bank 3, then bank 2
  EXPECT_EQ(romBank, 2);
  EXPECT_EQ(ram[0x4000], 2);
  // Straddling two registers: bank 5 from the low byte, high bits 0 from the high byte.
  write16bits(0x3FFF, 0x0005);
  EXPECT_EQ(romBank, 5);
  EXPECT_EQ(ram[0x4000], 5);
}

TEST_F(Bus, PlainRegistersStoreEverything) {
  for (uint16_t a : {0xFF0F, 0xFF41, 0xFF45, 0xFFFF, 0x8000, 0xA000, 0xFEA0, 0xFF80}) {
    writeByte(a, 0xA5);
    EXPECT_EQ(ram[a], 0xA5) << std::hex << a;
  }
}

}  // namespace
