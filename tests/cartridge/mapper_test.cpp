/*
 * Starts machines with made-up cartridge images and checks how the cartridge controllers answer
 * writes to their registers. Each bank of an image carries its own number, so after some calls of
 * writeByte the mapped bank can be read back at 0x4000 and 0x0000. The same approach covers
 * cartridge RAM, the clock, save files and saved states. The machine lives in globals shared
 * between tests, so tests that need a cartridge start their own, and the fixture clears the
 * machine afterwards. On the full hardware, gated RAM and the clock must first be enabled with a
 * write such as 0x0A to 0x0000.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cartridge/cartridge_ram.h"
#include "cartridge/mappers.h"
#include "cartridge/rom.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "memory/memory.h"

namespace {

// An image of banks whose first two bytes hold their number, little-endian.
std::vector<uint8_t> bankedImage(size_t banks, uint8_t type, uint8_t ramCode) {
  // Bank 0 keeps its zero fill and so reads as number 0. Two bytes are needed because the largest
  // images have 512 banks: bank 0x134 holds 0x34, then 0x01.
  std::vector<uint8_t> image(banks * kBankSize, 0x00);
  for (size_t n = 1; n < banks; ++n) {
    image[n * kBankSize] = n & 0xFF;
    image[n * kBankSize + 1] = static_cast<uint8_t>(n >> 8);
  }
  // The cartridge type and the RAM size code belong to the header in bank 0. The ROM size code at
  // 0x148 stays 0 whatever the number of banks, so the wrapping the tests expect follows from the
  // image's length.
  image[0x147] = type;
  image[0x149] = ramCode;
  return image;
}

// Takes the image by value, so a test can pass its own vector, change it and start again.
// ASSERT_EQ needs a function returning void; a failure leaves this helper, and the calling test
// goes on.
void start(std::vector<uint8_t> image, const Hardware& setting = kFullHardware) {
  ASSERT_EQ(StartMachine(std::move(image), "mapper.gb", setting), "");
}

// Looks at ram directly instead of going through readByte. Where the mapped bank lies past the end
// of the image both bytes are 0xFF, which gives 0xFFFF.
unsigned bankAt(uint16_t address) { return ram[address] | ram[address + 1] << 8; }

class Mappers : public ::testing::Test {
 protected:
  void TearDown() override { ClearMachine(); }
};

struct BankCase {
  const char* name;
  uint8_t type;
  size_t banks;
  // Address and value, written in this order. The order matters where a later write replaces an
  // earlier one, as in the case that goes back to mode 0.
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  unsigned high, low;  // the banks at 0x4000 and 0x0000 afterwards
};

TEST_F(Mappers, RomBankBitsOfEveryController) {
  // On MBC1 the value at 0x4000 supplies bank bits 5 and 6: 0x02 and 0x05 give 0x40 | 0x05 = 0x45.
  // The low five bits turn from 0 to 1 before the number wraps to the image, so 0x10 in 16 banks
  // still ends at bank 0. With 72 banks the number is cut to seven bits: 200 & 127 = 72, past the
  // image, and 129 & 127 = 1.
  const BankCase cases[] = {
      {"mbc1 low 5 bits, upper bits dropped", 0x01, 32, {{0x2000, 0xE3}}, 3, 0},
      {"mbc1 0 reads as 1", 0x01, 32, {{0x2000, 0x00}}, 1, 0},
      {"mbc1 0x20 in a 256 KiB cart maps bank 0", 0x01, 16, {{0x2000, 0x10}}, 0, 0},
      {"mbc1 2 MiB: upper bits in mode 0", 0x01, 128, {{0x2000, 0x05}, {0x4000, 0x02}}, 0x45, 0},
      {"mbc1 2 MiB: 0x40 reads as 0x41", 0x01, 128, {{0x2000, 0x00}, {0x4000, 0x02}}, 0x41, 0},
      {"mbc1 2 MiB mode 1 banks 0x0000", 0x01, 128, {{0x4000, 0x03}, {0x6000, 0x01}}, 0x61, 0x60},
      {"mbc1 back to mode 0", 0x01, 128, {{0x4000, 0x03}, {0x6000, 0x01}, {0x6000, 0x00}}, 0x61, 0},
      {"mbc1 512 KiB: upper bits masked away", 0x03, 32, {{0x2000, 0x04}, {0x4000, 0x01}}, 0x04, 0},
      {"mbc2 bank when address bit 8 is set", 0x05, 16, {{0x2100, 0x07}}, 7, 0},
      {"mbc2 bit 8 clear is the RAM gate", 0x05, 16, {{0x2000, 0x07}}, 1, 0},
      {"mbc2 4 bits, 0 reads as 1", 0x06, 16, {{0x0100, 0x30}}, 1, 0},
      {"mbc2 ignores 0x4000-0x7FFF", 0x05, 16, {{0x4100, 0x03}}, 1, 0},
      {"mbc3 7 bits", 0x13, 128, {{0x2000, 0x7F}}, 0x7F, 0},
      {"mbc3 reaches bank 0x20", 0x11, 128, {{0x2000, 0x20}}, 0x20, 0},
      {"mbc3 0 reads as 1", 0x11, 128, {{0x2000, 0x05}, {0x2000, 0x00}}, 1, 0},
      {"mbc3 2 MiB: bit 7 dropped", 0x11, 128, {{0x2000, 0x85}}, 0x05, 0},
      {"mbc30 4 MiB: 8 bits", 0x11, 256, {{0x2000, 0x85}}, 0x85, 0},
      // 72 banks (header size 0x52) take 7 address lines: what they reach past the image reads
      // 0xFF.
      {"mbc5 72 banks: bank 72 is past the image", 0x19, 72, {{0x2000, 72}}, 0xFFFF, 0},
      {"mbc5 72 banks: bank 200 is bank 72", 0x19, 72, {{0x2000, 200}}, 0xFFFF, 0},
      {"mbc5 72 banks: bank 129 is bank 1", 0x19, 72, {{0x2000, 129}}, 1, 0},
      {"mbc5 9 bits", 0x19, 512, {{0x2000, 0x34}, {0x3000, 0x01}}, 0x134, 0},
      {"mbc5 bank 0 is bank 0", 0x1B, 512, {{0x2000, 0x00}}, 0, 0},
      {"mbc5 2FFF is the low byte", 0x19, 512, {{0x2FFF, 0x81}, {0x3FFF, 0x00}}, 0x81, 0},
      {"mbc5 rumble variant banks the same", 0x1E, 512, {{0x2000, 0xFF}, {0x3000, 0x01}}, 0x1FF, 0},
      {"mbc5 wraps round a smaller image", 0x19, 64, {{0x2000, 0x45}}, 0x05, 0},
      {"rom+ram has no registers", 0x09, 2, {{0x2000, 0x05}}, 1, 0},
  };
  for (const BankCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts afresh with bank 1 at 0x4000, so a case whose write must be ignored expects
    // 1 there.
    start(bankedImage(c.banks, c.type, 0));
    for (const auto& [address, value] : c.writes) writeByte(address, value);
    EXPECT_EQ(bankAt(0x4000), c.high);
    EXPECT_EQ(bankAt(0x0000), c.low);
  }
}

TEST_F(Mappers, Mbc1MultiGameWiringFromTheSecondLogo) {
  std::vector<uint8_t> image = bankedImage(64, 0x01, 0);
  // The same 48 bytes go into the header of bank 0 and to the matching place in bank 0x10. What
  // counts for the wiring is that the two copies agree, as the changed byte further down shows.
  for (int i = 0; i < 48; ++i) image[0x104 + i] = image[0x10 * kBankSize + 0x104 + i] = 0xCE ^ i;
  start(image);
  writeByte(0x4000, 0x01);  // game 1: banks 0x10-0x1F
  writeByte(0x2000, 0x13);  // bit 4 unused
  // In this wiring the value at 0x4000 moves down to bank bit 4: 1 << 4 | (0x13 & 0x0F) = 0x13.
  EXPECT_EQ(bankAt(0x4000), 0x13u);
  writeByte(0x6000, 0x01);
  EXPECT_EQ(bankAt(0x0000), 0x10u);
  image[0x10 * kBankSize + 0x104] ^= 1;  // no second logo: the usual wiring
  start(image);
  writeByte(0x4000, 0x01);
  writeByte(0x2000, 0x13);
  // The same two writes in the usual wiring keep all five low bits and put the upper ones at bit
  // 5: 1 << 5 | 0x13 = 0x33.
  EXPECT_EQ(bankAt(0x4000), 0x33u);
}

// Writes v at address, reads it back at the same address.
uint8_t roundTrip(uint16_t address, uint8_t v) {
  writeByte(address, v);
  return readByte(address);
}

// Goes through the RAM layouts one cartridge after another; each start replaces the cartridge
// before it, and the gate has to be opened again.
TEST_F(Mappers, RamGateBanksAndSizes) {
  // MBC1 32 KiB: gated, banked in mode 1 only.
  start(bankedImage(4, 0x03, 0x03));
  EXPECT_EQ(roundTrip(0xA000, 0x12), 0xFF) << "disabled RAM reads 0xFF and keeps nothing";
  writeByte(0x0000, 0x1A);  // any value with 0xA in its low bits enables
  EXPECT_EQ(roundTrip(0xA000, 0x12), 0x12);
  writeByte(0x4000, 0x02);
  EXPECT_EQ(readByte(0xA000), 0x12) << "mode 0 keeps bank 0";
  // The 2 written to 0x4000 in mode 0 was kept in its register, so changing the mode is enough to
  // bring RAM bank 2 into view.
  writeByte(0x6000, 0x01);
  EXPECT_EQ(roundTrip(0xA000, 0x34), 0x34);
  writeByte(0x6000, 0x00);
  EXPECT_EQ(readByte(0xA000), 0x12);
  // RAM bank 2 begins at 2 * 0x2000 = 0x4000 in cartRam. Looking there directly works whatever the
  // gate and the mode say.
  EXPECT_EQ(cartRam[2 * 0x2000], 0x34);
  writeByte(0x0000, 0x00);
  EXPECT_EQ(readByte(0xA000), 0xFF);
  EXPECT_EQ(cartRam[0], 0x12) << "disabling keeps the contents";

  // MBC5 128 KiB: 16 banks.
  start(bankedImage(4, 0x1A, 0x04));
  writeByte(0x0000, 0x0A);
  // All sixteen banks are written before the first is read back. If two selections shared a bank,
  // the later write would have replaced the earlier byte and the second loop would see it.
  for (uint8_t b = 0; b < 16; ++b) {
    writeByte(0x4000, b);
    writeByte(0xBFFF, 0x40 + b);
  }
  for (uint8_t b = 0; b < 16; ++b) {
    writeByte(0x4000, b);
    EXPECT_EQ(readByte(0xBFFF), 0x40 + b);
  }
  // Rumble variant: bit 3 drives the motor, not the RAM.
  start(bankedImage(4, 0x1D, 0x03));
  writeByte(0x0000, 0x0A);
  writeByte(0x4000, 0x01);
  writeByte(0xA000, 0x77);
  writeByte(0x4000, 0x09);
  EXPECT_EQ(readByte(0xA000), 0x77);

  // MBC2: 512 4-bit cells repeated over the area; the gate needs bit 8 clear.
  start(bankedImage(4, 0x06, 0x00));
  // Address 0x0100 has bit 8 set, so this 0x0A goes to the ROM bank register and the RAM stays
  // disabled.
  writeByte(0x0100, 0x0A);
  EXPECT_EQ(roundTrip(0xA000, 0x5C), 0xFF);
  writeByte(0x0000, 0x0A);
  // A cell keeps the low four bits, 0xC, and the upper four read as ones, hence 0xFC. The two
  // reads that follow reach the same cell, since 0x201 and 0x1E01 are both 1 modulo 512.
  EXPECT_EQ(roundTrip(0xA001, 0x5C), 0xFC);
  EXPECT_EQ(readByte(0xA201), 0xFC);
  EXPECT_EQ(readByte(0xBE01), 0xFC);
  EXPECT_EQ(CartridgeRam().size(), 512u);

  // 2 KiB repeats within the area; no RAM reads 0xFF; ROM+RAM is never gated.
  start(bankedImage(2, 0x09, 0x01));
  // No enabling write comes first, because this board has no gate. 0xA803 is 0x800 bytes, or 2
  // KiB, after 0xA003 and so the same cell.
  EXPECT_EQ(roundTrip(0xA003, 0x99), 0x99);
  EXPECT_EQ(readByte(0xA803), 0x99);
  start(bankedImage(2, 0x00, 0x00));
  EXPECT_EQ(roundTrip(0xA000, 0x99), 0xFF);
}

TEST_F(Mappers, BasicSettingKeepsItsPlainArea) {
  // This type has banks, a RAM gate and a battery on the full hardware. Here the RAM must answer
  // without being enabled, and bank 1 must stay in spite of the write of 3.
  start(bankedImage(4, 0x1B, 0x04), kBasicHardware);
  EXPECT_EQ(roundTrip(0xA000, 0x12), 0x12);
  writeByte(0x2000, 0x03);
  EXPECT_EQ(bankAt(0x4000), 1u) << "MBC5 is an unbanked cartridge in the basic machine";
  EXPECT_FALSE(CartridgeHasBattery());
  EXPECT_TRUE(CartridgeSaveFile().empty());
}

TEST_F(Mappers, ShortImagePaddedOnlyInFull) {
  std::vector<uint8_t> image(0x3000, 0x00);
  image[0x147] = 0x00;
  // StartMachine is called directly because start would count the expected refusal as a failure.
  EXPECT_NE(StartMachine(image, "short.gb", kBasicHardware), "");
  start(image);
  // 0x3000 is the first byte after the image and 0x7FFF the last of the two banks, so the padding
  // is checked at both ends.
  EXPECT_EQ(ram[0x3000], 0xFF);
  EXPECT_EQ(ram[0x7FFF], 0xFF);
}

// Selects clock register reg (0x08-0x0C) and reads it after a latch.
uint8_t latchedRegister(uint8_t reg) {
  // A 0 followed by a 1 copies the running clock into the latched registers. The register stays
  // selected on return, so a later write to 0xA000 goes to it. The clock must have been enabled
  // beforehand.
  writeByte(0x6000, 0x00);
  writeByte(0x6000, 0x01);
  writeByte(0x4000, reg);
  return readByte(0xA000);
}

// Lets time pass for the clock without running an instruction: the clock is worked out from this
// counter.
void runCycles(int64_t cycles) { CicleCounter += cycles; }

TEST_F(Mappers, AClockWriteLeavesTheLatchedCopyUntilTheNextLatch) {
  start(bankedImage(4, 0x10, 0x03));
  writeByte(0x0000, 0x0A);
  runCycles(3 * kClockSecond + 5);
  EXPECT_EQ(latchedRegister(0x09), 0);
  // Register 0x09 is still selected from the call above.
  writeByte(0xA000, 42);  // the minutes
  EXPECT_EQ(readByte(0xA000), 0) << "the latched copy is unchanged";
  EXPECT_EQ(latchedRegister(0x09), 42);
  EXPECT_EQ(latchedRegister(0x08), 3);
}

// Seconds of any count, up to 2^64 - 1, move the clock on as they would one by one.
TEST_F(Mappers, TheClockMovesOnByAnyCountOfSeconds) {
  // The start below is day 511 at 23:59:59, so a single second already passes the last day. 600
  // days and 7 seconds more lead to day 1112 at 00:00:06, which reads as day 1112 - 2 * 512 = 88
  // with the carry set.
  for (const uint64_t seconds :
       {uint64_t{1}, uint64_t{86400} * 600 + 7, ~uint64_t{0} - 10, ~uint64_t{0}}) {
    SCOPED_TRACE(seconds);
    ClockRegisters c;
    c.r[0] = 59, c.r[1] = 59, c.r[2] = 23, c.r[3] = 0xFF, c.r[4] = 0x01;
    advanceClock(c, seconds);
    // The sum needs more than 64 bits, since the largest count is 2^64 - 1 and the starting time
    // is added to it.
    const unsigned __int128 total =
        59 + 60 * 59 + 3600 * 23 + 86400 * 511 + static_cast<unsigned __int128>(seconds);
    const unsigned __int128 days = total / 86400;
    // The day's low eight bits go to the fourth register; its bit 8 and the overflow flag, 0x80,
    // go to the fifth.
    const uint8_t want[5] = {
        static_cast<uint8_t>(total % 60), static_cast<uint8_t>(total / 60 % 60),
        static_cast<uint8_t>(total / 3600 % 24), static_cast<uint8_t>(days & 0xFF),
        static_cast<uint8_t>(((days >> 8) & 1) | (days >= 512 ? 0x80 : 0))};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.r[i], want[i]) << i;
  }
}

TEST_F(Mappers, TheClockFooterTakesAnyStampAndRoundsTheSecondUnderWay) {
  start(bankedImage(4, 0x10, 0x02));
  runCycles(kClockSecond / 4);
  EXPECT_EQ(CartridgeClockFooter(0)[0], 0) << "a quarter of a second";
  runCycles(kClockSecond / 2);
  EXPECT_EQ(CartridgeClockFooter(0)[0], 1) << "three quarters count as the second";

  // A stamp from the far past (the least 64-bit time) moves the clock on 1000 + 2^63 seconds.
  std::vector<uint8_t> file = CartridgeSaveFile(0);
  // 8 KiB of RAM are followed by the 48 bytes of the clock. Its registers take four bytes each,
  // low byte first, and the time stamp fills the last eight bytes from offset 40.
  ASSERT_EQ(file.size(), 0x2000u + 48);
  for (int i = 0; i < 4; ++i) file[0x2000 + 4 * i] = 0;  // S, M, H, DL
  file[0x2000 + 16] = 0;
  for (int i = 0; i < 8; ++i) file[0x2000 + 40 + i] = i == 7 ? 0x80 : 0x00;
  ASSERT_EQ(LoadCartridgeSaveFile(file.data(), file.size(), 1000), "");
  // Now minus the stamp is 1000 - (-2^63), which no signed 64-bit number can hold, so the count is
  // unsigned. Its remainder modulo 60 is 48, the seconds expected below.
  const uint64_t seconds = 1000 + (uint64_t{1} << 63);
  writeByte(0x0000, 0x0A);
  EXPECT_EQ(latchedRegister(0x08), seconds % 60);
  EXPECT_EQ(latchedRegister(0x0A), seconds / 3600 % 24);
  EXPECT_EQ(latchedRegister(0x0C) & 0x80, 0x80) << "the day counter overflowed";
}

TEST_F(Mappers, RamWrittenBehindTheBusKeepsMbc2sFourBits) {
  start(bankedImage(4, 0x06, 0));
  CartridgeRamBytes()[5] = 0xAB;
  // Must follow direct writes to the bytes: this is where 0xAB is cut to the 0x0B that the RAM and
  // the save file then show. Through the bus the missing bits read as ones, 0xFB.
  CartridgeRamChanged();
  EXPECT_EQ(CartridgeRam()[5], 0x0B);
  EXPECT_EQ(CartridgeSaveFile(0)[5], 0x0B);
  writeByte(0x0000, 0x0A);
  EXPECT_EQ(readByte(0xA005), 0xFB);
}

TEST_F(Mappers, ABatteryKeepsOnlyWhatTheBoardHas) {
  const struct {
    uint8_t type, ramCode;
    size_t file;  // the save file's size, 0 for none
  } cases[] = {
      {0x03, 0x00, 0},                            // MBC1 with a battery and no RAM keeps nothing
      {0x03, 0x02, 0x2000}, {0x06, 0x00, 0x200},  // MBC2's own 512 cells
      {0x0F, 0x00, 48},                           // the clock alone
      {0x13, 0x00, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    start(bankedImage(4, c.type, c.ramCode));
    // A battery counts only if there is something to keep, so battery types without RAM or clock
    // are expected to report none.
    EXPECT_EQ(CartridgeHasBattery(), c.file > 0);
    EXPECT_EQ(CartridgeSaveFileSize(), c.file);
    EXPECT_EQ(CartridgeSaveFile(0).size(), c.file);
  }
}

// The state at a field of the machine's changed to value (its width, little-endian).
template <class T>
std::vector<uint8_t> withField(std::vector<uint8_t> s, const T& global, int64_t value) {
  // The offset is found from the address of the machine's own field, so global has to be that
  // field itself; a copy would have another address.
  const size_t at = StateOffsetOf(&global);
  EXPECT_LT(at + sizeof(T), s.size());
  // A value of -1 sets each byte of the field to 0xFF, whatever its width.
  for (size_t i = 0; i < sizeof(T); ++i) s[at + i] = static_cast<uint8_t>(value >> (8 * i));
  return s;
}

std::vector<uint8_t> savedState() {
  std::vector<uint8_t> s(kStateSize);
  EXPECT_TRUE(SaveState(s.data(), s.size()));
  return s;
}

// A state decides nothing about where the cartridge reads and writes: the
// banks mapped and what 0xA000-0xBFFF shows come from the bank registers,
// which hold only the bits they have, whatever else the state says.
TEST_F(Mappers, AStateCannotPointPastTheCartridgesMemory) {
  const struct {
    const char* what;
    uint8_t type, ramCode;
  } carts[] = {
      {"mbc3 with 8 KiB and a clock", 0x10, 0x02},
      {"mbc3 without RAM or clock", 0x11, 0x00},
      {"mbc1 without RAM", 0x01, 0x00},
      {"mbc1 with 2 KiB", 0x02, 0x01},
      {"mbc2", 0x06, 0x00},
      {"mbc5 with 32 KiB", 0x1B, 0x03},
  };
  for (const auto& cart : carts) {
    SCOPED_TRACE(cart.what);
    start(bankedImage(8, cart.type, cart.ramCode));
    writeByte(0x0000, 0x0A);
    writeByte(0x2000, 0x03);
    writeByte(0xA000, 0x42);
    const std::vector<uint8_t> good = savedState();
    const size_t ramSize = cartRam.size();
    // These fields are derived from the bank registers. A load has to work them out again, so
    // saving straight after it must give the good state back byte for byte.
    const std::vector<std::vector<uint8_t>> crafted = {
        withField(good, areaShownRecord, 1),     withField(good, areaShownRecord, 15),
        withField(good, areaShownRecord, 0x100), withField(good, areaShownRecord, 0x107),
        withField(good, areaShownRecord, 0x10C), withField(good, areaShownRecord, -1),
        withField(good, mbc.lowBank, 0xFFFF), withField(good, mbc.highBank, 0x1FF),
    };
    for (const std::vector<uint8_t>& s : crafted) {
      ASSERT_EQ(LoadState(s.data(), s.size()), "");
      EXPECT_EQ(savedState(), good) << "the derived fields made anew";
      // Writes to both ends of the area would land outside the RAM, or make it grow, if the loaded
      // fields were believed.
      writeByte(0xA000, 0x99);
      writeByte(0xBFFF, 0x98);
      EXPECT_EQ(cartRam.size(), ramSize);
      // The writes above may have changed the RAM, and the next crafted state is compared with the
      // good one, so the machine goes back to it.
      ASSERT_EQ(LoadState(good.data(), good.size()), "");
    }
    // Registers with bits the hardware has not: cut to the bits it has.
    for (const auto& s : {withField(good, mbc.bank1, 0xFF), withField(good, mbc.bank2, 0xFF),
                          withField(good, mbc.mode, 0xFF), withField(good, mbc.romHigh, 0xFF)}) {
      ASSERT_EQ(LoadState(s.data(), s.size()), "");
      // Another bank than before is allowed here, as long as the image's eight banks hold it. A
      // bank past the image would read as 0xFFFF and fail.
      EXPECT_LT(bankAt(0x4000), 8u);
      EXPECT_LT(bankAt(0x0000), 8u);
      writeByte(0xA000, 0x97);
      EXPECT_EQ(cartRam.size(), ramSize);
    }
  }
}

TEST_F(Mappers, ClockCountsLatchesAndCarries) {
  start(bankedImage(4, 0x10, 0x03));
  writeByte(0x0000, 0x0A);
  runCycles(3 * kClockSecond + 5);
  EXPECT_EQ(latchedRegister(0x08), 3);
  runCycles(kClockSecond);
  EXPECT_EQ(readByte(0xA000), 3) << "the latched value holds until the next latch";
  // The last write to 0x6000, inside latchedRegister, was already a 1, so there is no change from
  // 0 to 1.
  writeByte(0x6000, 0x01);
  EXPECT_EQ(readByte(0xA000), 3) << "1 after 1 latches nothing";
  EXPECT_EQ(latchedRegister(0x08), 4);

  // The five start values and want follow the order of registers 0x08 to 0x0C. Minutes go up when
  // the seconds reach 60; 63 + 1 = 64 instead overflows the six-bit register to 0 and leaves the
  // minutes at 5.
  struct Carry {
    const char* name;
    uint8_t s, m, h, dl, dh;
    int64_t seconds;
    uint8_t want[5];
  } carries[] = {
      {"seconds into minutes", 59, 0, 0, 0, 0, 1, {0, 1, 0, 0, 0}},
      {"into hours", 59, 59, 0, 0, 0, 1, {0, 0, 1, 0, 0}},
      {"into days", 59, 59, 23, 0, 0, 1, {0, 0, 0, 1, 0}},
      {"into day bit 8", 59, 59, 23, 0xFF, 0, 1, {0, 0, 0, 0, 1}},
      {"day 511 overflows and sets the carry", 59, 59, 23, 0xFF, 1, 1, {0, 0, 0, 0, 0x80}},
      {"seconds past their range wrap without carrying", 63, 5, 0, 0, 0, 1, {0, 5, 0, 0, 0}},
      {"halted: nothing counts", 10, 0, 0, 0, 0x40, 100, {10, 0, 0, 0, 0x40}},
  };
  for (const Carry& c : carries) {
    SCOPED_TRACE(c.name);
    writeByte(0x4000, 0x0C);
    writeByte(0xA000, 0x40);  // halt while setting
    // The halt bit stays set in the last register too, so the clock starts only with the separate
    // write of dh after the loop.
    const uint8_t values[5] = {c.s, c.m, c.h, c.dl, static_cast<uint8_t>(c.dh | 0x40)};
    for (int i = 0; i < 5; ++i) {
      writeByte(0x4000, 0x08 + i);
      writeByte(0xA000, values[i]);
    }
    writeByte(0x4000, 0x0C);
    writeByte(0xA000, c.dh);
    // A whole number of seconds gives exactly that many ticks, whatever fraction of a second was
    // under way.
    runCycles(c.seconds * kClockSecond);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(latchedRegister(0x08 + i), c.want[i]) << i;
  }
}

TEST_F(Mappers, SaveFilesRoundTripAndRefuseWrongSizes) {
  start(bankedImage(4, 0x10, 0x02));
  writeByte(0x0000, 0x0A);
  const uint64_t before = cartridgeRamWrites;
  writeByte(0xA123, 0x5A);
  EXPECT_GT(cartridgeRamWrites, before);
  // 61 seconds make one minute and one second, so two registers of the file can be told from zero.
  runCycles(61 * kClockSecond);
  const std::vector<uint8_t> file = CartridgeSaveFile(1000);
  ASSERT_EQ(file.size(), 0x2000u + 48);
  EXPECT_EQ(file[0x123], 0x5A);
  EXPECT_EQ(file[0x2000], 1);      // seconds
  EXPECT_EQ(file[0x2000 + 4], 1);  // minutes
  EXPECT_EQ(file[0x2000 + 40], 1000 & 0xFF);

  // A new start, so that the contents found further down can only have come from the file.
  start(bankedImage(4, 0x10, 0x02));
  const std::vector<uint8_t> fresh(kStateSize);
  std::vector<uint8_t> state(kStateSize), after(kStateSize);
  SaveState(state.data(), state.size());
  // Nothing at all, one byte short of the RAM, one byte short of RAM and clock, and twice the RAM.
  // The sizes accepted in this test are 0x2000 and 0x2000 + 48.
  for (const size_t size : {size_t{0}, size_t{0x1FFF}, size_t{0x2000 + 47}, size_t{0x4000}}) {
    std::vector<uint8_t> wrong(size, 0x11);
    EXPECT_NE(LoadCartridgeSaveFile(wrong.data(), wrong.size(), -1), "") << size;
  }
  SaveState(after.data(), after.size());
  EXPECT_EQ(state, after) << "a refused file leaves the machine untouched";

  // The file is stamped 1000 and loaded 3600 seconds later: 61 + 3600 seconds make 01:01:01.
  ASSERT_EQ(LoadCartridgeSaveFile(file.data(), file.size(), 1000 + 3600), "");
  writeByte(0x0000, 0x0A);
  EXPECT_EQ(readByte(0xA123), 0x5A);
  EXPECT_EQ(latchedRegister(0x0A), 1) << "an hour away moved the clock on";
  // The latch for the hours took the other registers with it, so selecting one is enough to read
  // it.
  writeByte(0x4000, 0x09);
  EXPECT_EQ(readByte(0xA000), 1);
  writeByte(0x4000, 0x08);
  EXPECT_EQ(readByte(0xA000), 1);

  ASSERT_EQ(LoadCartridgeSaveFile(file.data(), 0x2000, -1), "") << "RAM alone keeps the clock";
}

TEST_F(Mappers, StatesCarryTheCartridgeAndRefuseTheOtherSetting) {
  const std::vector<uint8_t> image = bankedImage(64, 0x10, 0x03);
  start(image);
  writeByte(0x0000, 0x0A);
  writeByte(0x2000, 0x21);
  writeByte(0x4000, 0x02);
  writeByte(0xA010, 0x66);
  runCycles(5 * kClockSecond);
  cycleCountRestarts();  // as the end of a run does
  // The clock depends on this counter, so it has to take in the five seconds before the counter
  // goes back to 0. The last clock read of this test shows they were kept.
  CicleCounter = 0;
  std::vector<uint8_t> state(kStateSize), again(kStateSize);
  ASSERT_TRUE(SaveState(state.data(), state.size()));
  // Bank, RAM byte and RAM bank are all changed, in this order so that the 0 overwrites the 0x66
  // in RAM bank 2 before bank 1 is selected. The load has to undo all three.
  writeByte(0x2000, 0x05);
  writeByte(0xA010, 0x00);
  writeByte(0x4000, 0x01);
  ASSERT_EQ(LoadState(state.data(), state.size()), "");
  EXPECT_EQ(bankAt(0x4000), 0x21u);
  EXPECT_EQ(readByte(0xA010), 0x66);
  EXPECT_EQ(cartRam[2 * 0x2000 + 0x10], 0x66);
  // Saved before the clock is read again, because latching would change the state.
  SaveState(again.data(), again.size());
  EXPECT_EQ(state, again);
  EXPECT_EQ(latchedRegister(0x08), 5);

  start(image, kBasicHardware);
  EXPECT_NE(LoadState(state.data(), state.size()).find("hardware setting"), std::string::npos);
}

}  // namespace
