/*
 * Checks how a cartridge image is loaded, from memory or from a file, and how banks are then
 * mapped in the simpler machine these tests use. Results are read from globals: the header in
 * Head, the image in RomData, the mapped bytes in ram and the selected banks in romBank and
 * ramBank. The fixture clears them before each test, and tests that load several images in a loop
 * clear them again between cases. The first byte of a bank made by MakeImage tells which bank is
 * mapped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "cartridge/rom.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"

namespace {

class Cartridge : public ::testing::Test {
 protected:
  void SetUp() override { ClearMachine(); }
};

std::string writeTemp(const std::vector<uint8_t>& bytes, const char* name) {
  const auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream is closed as the function returns, so the bytes are in the file before the caller
  // opens it.
  return path.string();
}

TEST_F(Cartridge, HeaderKeepsAllFifteenTitleBytes) {
  std::vector<uint8_t> image = MakeImage(0x8000, 0x01);
  const char name[] = "DEMO42";
  std::copy(name, name + 6, image.begin() + 0x134);
  image[0x148] = 0x01;
  image[0x149] = 0x02;
  image[0x14C] = 0x03;
  image[0x14D] = 0xE7;
  LoadTestImage(image);
  // The length 15 is given because a string made from a plain literal would end at the first zero
  // byte. For the same reason the text below uses the s suffix. The checksum 0xE7 appears in
  // decimal, 231.
  EXPECT_EQ(Head.title, std::string("DEMO42\0\0\0\0\0\0\0\0\0", 15));
  using namespace std::string_literals;
  EXPECT_EQ(HeaderText(Head),
            "{title:DEMO42\0\0\0\0\0\0\0\0\0 cart_type:1 rom_size:1 ram_size:2 "
            "header_checksum:231 version:3}"s);
}

// The name a host shows: the title's bytes up to its first zero byte, the
// unprintable ones as '?'.
TEST(TitleText, EndsAtTheFirstZeroByte) {
  using namespace std::string_literals;
  // Space and 0x7E are the first and last printable ASCII characters and stay; 0x7F, just past
  // them, becomes '?', as do 0x01, 0x9B and 0xFF.
  const struct {
    std::string title, text;
  } kCases[] = {
      {"DEMO42\0\0\0\0\0\0\0\0\0"s, "DEMO42"},
      {"FIFTEEN LETTERS"s, "FIFTEEN LETTERS"},
      {"AB\0CD\0\0\0\0\0\0\0\0\0\0"s, "AB"},  // a maker's code after the zero
      {std::string(15, '\0'), ""},
      {"\x01\x9B\xFF\x7F \x7E\0\0\0\0\0\0\0\0\0"s, "???? ~"},
  };
  for (const auto& c : kCases) {
    rom_header header{};
    header.title = c.title;
    EXPECT_EQ(TitleText(header), c.text);
  }
}

TEST_F(Cartridge, RomOnlyImagesMapWhatTheyHold) {
  // The message tells how many bytes reached the second bank: 0x6000 - 0x4000 = 0x2000, or 8192. A
  // full image prints nothing.
  struct Case {
    size_t size;
    const char* message;
  } cases[] = {
      {0x8000, ""},
      {0x6000, "ERRO no bankn, copiados 8192\n"},
      {0x4000, "ERRO no bankn, copiados 0\n"},
  };
  for (const auto& c : cases) {
    // Without this, bytes of the previous, longer image would stand where the rest is expected to
    // be zero.
    ClearMachine();
    std::vector<uint8_t> image(c.size, 0x11);
    image[0x147] = 0;
    testing::internal::CaptureStdout();
    LoadTestImage(image);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.size;
    EXPECT_EQ(ram[0x3FFF], 0x11);
    const size_t mapped = c.size - 0x4000;
    // With nothing mapped, the address checked here would fall into bank 0; with a full bank, the
    // one checked next would be 0x8000, outside the ROM area.
    if (mapped > 0) {
      EXPECT_EQ(ram[0x4000 + mapped - 1], 0x11);
    }
    if (mapped < 0x4000) {
      EXPECT_EQ(ram[0x4000 + mapped], 0x00) << "the rest keeps its zero";
    }
  }
}

TEST_F(Cartridge, RefusesImagesTooShortOrTooLong) {
  struct Case {
    size_t size;
    uint8_t type;
    const char* reason;
  } cases[] = {
      {0, 0, "shorter than the 16384 bytes of bank 0"},
      {100, 0, "shorter than the 16384 bytes of bank 0"},
      {0x3FFF, 0, "shorter than the 16384 bytes of bank 0"},
      {0x4000, 1, "of cartridge type 1 is shorter than the 32768 bytes of banks 0 and 1"},
      {0x7FFF, 0x13, "of cartridge type 19 is shorter than the 32768 bytes of banks 0 and 1"},
      {kMaxImageSize + 1, 1, "larger than any cartridge (at most 8388608)"},
  };
  for (const auto& c : cases) {
    ClearMachine();
    std::vector<uint8_t> image(c.size, 0x22);
    // The shortest images end before the type byte, so there is nothing to set.
    if (c.size > 0x147) image[0x147] = c.type;
    const std::string error = LoadImage(image, "x.gb");
    EXPECT_NE(error.find("x.gb: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The image is filled with 0x22, so a 0 here means that none of it was copied.
    EXPECT_EQ(ram[0x0100], 0x00) << "nothing is mapped from a refused image";
  }
}

TEST_F(Cartridge, UnreadablePathsGiveTheSystemsReason) {
  EXPECT_EQ(Load_rom("/nonexistent/Bc.gb"), "open /nonexistent/Bc.gb: No such file or directory");
  const std::string dir = std::filesystem::temp_directory_path().string();
  // A directory can be opened for reading and fails at the first read, which is why the message
  // begins with another word.
  EXPECT_EQ(Load_rom(dir), "read " + dir + ": Is a directory");
  if (geteuid() != 0) {  // root reads every file whatever its mode
    const std::string path = writeTemp(MakeImage(0x8000, 0), "lumacart-noperm.gb");
    chmod(path.c_str(), 0);
    EXPECT_EQ(Load_rom(path), "open " + path + ": Permission denied");
  }
}

TEST_F(Cartridge, LoadsAFileWhole) {
  const std::string path = writeTemp(MakeImage(0x10000, 1), "lumacart-load.gb");
  EXPECT_EQ(Load_rom(path), "");
  EXPECT_EQ(RomData.size(), 0x10000u);
  EXPECT_EQ(ram[0x4000], 1) << "bank 1 mapped";
}

// MBC1 bank arithmetic: each step is a write and the bank it leaves mapped.
TEST_F(Cartridge, Mbc1BankSelection) {
  struct Step {
    uint16_t address;
    uint8_t value;
    uint8_t romBank;
    uint8_t mapped;  // first byte of the mapped bank = its number modulo 128 banks
  } steps[] = {
      {0x2000, 0x05, 0x05, 0x05}, {0x2100, 0x05, 0x05, 0x05}, {0x2000, 0x00, 0x01, 0x01},
      {0x4000, 0x01, 0x21, 0x21}, {0x2000, 0x00, 0x20, 0x20}, {0x4000, 0x02, 0x40, 0x40},
      {0x4000, 0x03, 0x60, 0x60}, {0x3FFF, 0xFF, 0x7F, 0x7F}, {0x4000, 0x00, 0x1F, 0x1F},
  };
  // Loaded once, so each step builds on the registers the steps before it left. With upper bits 0,
  // writing 0 selects bank 1; with upper bits 1, the same write gives 0x20, since the whole number
  // is no longer 0. 0xFF is cut to 0x1F and joins 0x60 to make 0x7F.
  LoadTestImage(MakeImage(128 * kBankSize, 1));
  for (const auto& s : steps) {
    writeByte(s.address, s.value);
    EXPECT_EQ(romBank, s.romBank) << std::hex << s.address << " " << int(s.value);
    EXPECT_EQ(ram[0x4000], s.mapped) << std::hex << s.address << " " << int(s.value);
  }
}

// Selecting the bank already mapped copies nothing: what the area holds stays.
TEST_F(Cartridge, SelectingTheMappedBankAgainCopiesNothing) {
  LoadTestImage(MakeImage(8 * kBankSize, 1));
  writeByte(0x2000, 0x03);
  ram[0x4000] = 0xA5;  // a marker no bank holds
  // All three writes lead to bank 3 again: 0x23 & 0x1F = 3, and upper bits of 0 add nothing.
  for (const auto& [address, value] :
       {std::pair<uint16_t, uint8_t>{0x2000, 0x03}, {0x3FFF, 0x23}, {0x4000, 0x00}}) {
    writeByte(address, value);
    EXPECT_EQ(romBank, 3);
    EXPECT_EQ(ram[0x4000], 0xA5) << std::hex << address << " " << int(value);
  }
}

TEST_F(Cartridge, RamBankingModeOnlyRecordsTheRamBank) {
  LoadTestImage(MakeImage(8 * kBankSize, 1));
  writeByte(0x2000, 0x03);
  writeByte(0x6000, 0x01);
  writeByte(0x4000, 0x02);
  // In mode 1 the value at 0x4000 goes to ramBank and no longer to the upper ROM bank bits, so
  // bank 3 stays mapped.
  EXPECT_EQ(ramBank, 2);
  EXPECT_EQ(romBank, 3);
  EXPECT_EQ(ram[0x4000], 3);
  writeByte(0xA000, 0x66);
  EXPECT_EQ(ram[0xA000], 0x66);
}

TEST_F(Cartridge, UnbankedTypesIgnoreBankWrites) {
  for (uint8_t type : {0x00, 0x05, 0x13}) {
    ClearMachine();
    LoadTestImage(MakeImage(4 * kBankSize, type));
    writeByte(0x2000, 0x02);
    writeByte(0x4000, 0x01);
    // romBank keeps its cleared value although bank 1 is mapped, so for these types it does not
    // tell what 0x4000 shows.
    EXPECT_EQ(romBank, 0) << int(type);
    EXPECT_EQ(ram[0x4000], 1) << int(type);
  }
}

// A selection beyond the image wraps round the banks it holds; a partial last
// bank counts as one and reads 0xFF past the image's end.
TEST_F(Cartridge, BanksBeyondTheImageWrap) {
  // Three full banks and 0x100 bytes count as four, so selections wrap modulo 4: 5 gives 1, and
  // 0x1F = 31 gives 3.
  std::vector<uint8_t> image = MakeImage(3 * kBankSize + 0x100, 2);
  image[3 * kBankSize + 0xFF] = 0xAB;
  LoadTestImage(image);
  struct Case {
    uint8_t select;
    int expectFirst;
  } cases[] = {{0x04, 0}, {0x05, 1}, {0x03, 3}, {0x1F, 3}, {0x07, 3}};
  for (const auto& c : cases) {
    writeByte(0x2000, c.select);
    EXPECT_EQ(ram[0x4000], c.expectFirst) << int(c.select);
  }
  writeByte(0x2000, 0x03);
  // 0x40FF shows the last byte the image holds and 0x4100 the first one past it.
  EXPECT_EQ(ram[0x40FF], 0xAB);
  EXPECT_EQ(ram[0x4100], 0xFF);
  EXPECT_EQ(ram[0x7FFF], 0xFF);
}

}  // namespace
