// Power off and on: the machine starts again as a fresh start of the same
// cartridge would, with only what the battery keeps carried over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "machine/frame_loop.h"
#include "base/hardware.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "cartridge/cartridge_ram.h"
#include "memory/memory.h"

namespace {

// 32 KiB that loop at 0x0100, of the given cartridge type with 8 KiB of RAM.
std::vector<uint8_t> image(uint8_t type) {
  std::vector<uint8_t> rom(0x8000, 0);
  rom[0x100] = 0x18, rom[0x101] = 0xFE;  // jr -2
  rom[0x147] = type;
  rom[0x149] = 0x02;
  return rom;
}

std::vector<uint8_t> state() {
  std::vector<uint8_t> s(kStateSize);
  EXPECT_TRUE(SaveState(s.data(), s.size()));
  return s;
}

void runFrames(int n) {
  FrameHost host;
  for (int i = 0; i < n; ++i) RunLcdFrame(host);
}

class RestartTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearMachine(); }
};

TEST_F(RestartTest, TheBatteryKeepsRamAndClockAndNothingElseSurvives) {
  struct Case {
    const char* what;
    uint8_t type;
    bool battery, clock;
  };
  for (const Case& c : {Case{"MBC3 with clock and battery", 0x10, true, true},
                        Case{"MBC1 with battery", 0x03, true, false},
                        Case{"MBC1 without battery", 0x02, false, false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(StartMachine(image(c.type), "t.gb", kFullHardware), "");
    const std::vector<uint8_t> freshRam = CartridgeRam();
    std::vector<uint8_t> kept(freshRam.size());
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(SetCartridgeRam(kept.data(), kept.size()), "");
    if (c.clock) {
      writeByte(0x0000, 0x0A);  // RAM and clock on
      writeByte(0x4000, 0x09);  // minutes
      writeByte(0xA000, 42);
      writeByte(0x4000, 0x00);
    }
    runFrames(70);  // more than a second: the clock has counted
    writeByte(0xC123, 0x5A);
    setKeys(0xEE);
    const std::vector<uint8_t> clockBefore = CartridgeClockFooter(0);

    ASSERT_EQ(RestartMachine(), "");
    EXPECT_EQ(hardware, kFullHardware);
    EXPECT_EQ(CartridgeRam(), c.battery ? kept : freshRam);
    EXPECT_EQ(CartridgeClockFooter(0), clockBefore);
    const std::vector<uint8_t> restarted = state();

    // A fresh start given the same battery contents is the same machine, bit for bit.
    ASSERT_EQ(StartMachine(image(c.type), "t.gb", kFullHardware), "");
    if (c.battery) {
      std::vector<uint8_t> file = kept;
      file.insert(file.end(), clockBefore.begin(), clockBefore.end());
      ASSERT_EQ(LoadCartridgeSaveFile(file.data(), file.size(), 0), "");
    }
    EXPECT_EQ(restarted, state());
  }
}

TEST_F(RestartTest, TakesANewSettingAndARunningCartridge) {
  EXPECT_NE(RestartMachine(), "");
  ASSERT_EQ(StartMachine(image(0x03), "t.gb", kFullHardware), "");
  ASSERT_EQ(RestartMachine(kBasicHardware), "");
  EXPECT_EQ(hardware, kBasicHardware);
  EXPECT_TRUE(CartridgeRam().empty());
  ASSERT_EQ(RestartMachine(kFullHardware), "");
  EXPECT_EQ(hardware, kFullHardware);
  EXPECT_EQ(regs.pc, 0x0100);
}

}  // namespace
