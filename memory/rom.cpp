/*
 * Checks and installs a cartridge image, then keeps ram's copy of the selected bank up to date.
 * Load_rom reads a file and hands it to LoadImage, which replaces RomData, Head and the mapped
 * banks only once CheckImage accepts it. Afterwards writeBankRegister updates the selection and
 * reports whether it changed, and mapRomBank copies the bank that selectedRomBank finds through
 * romBankData.
 */
#include "memory/rom.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostfiles/host_files.h"
#include "machine/hardware.h"
#include "memory/mappers.h"
#include "memory/memory.h"

std::vector<uint8_t> RomData;
uint64_t RomHash = 0;
rom_header Head;
uint8_t romBank = 0;
uint8_t ramBank = 0;
bool bankMode = false;
// Must point to a function, as LoadImage calls it without a test for null.
void (*loaderMessage)(const std::string& line) = [](const std::string& line) {
  std::printf("%s\n", line.c_str());
};

namespace {

bool banked() { return Head.cart_type >= 1 && Head.cart_type <= 3; }

}  // namespace

const uint8_t* romBankData(unsigned n) {
  // Shared by all calls: a pointer to it shows other data once another partial or absent bank is
  // asked for. A pointer into RomData lasts until the next image is loaded.
  static uint8_t partial[kBankSize];
  // Rounds up, so 40000 bytes count as 3 banks. Bank 3 then wraps to 0 on the basic machine, but
  // under the full one the mask is 3, so it stays 3 and reads as 0xFF throughout. An image must be
  // loaded first, or n % banks would divide by zero.
  const size_t banks = (RomData.size() + kBankSize - 1) / kBankSize;
  // The full hardware's controllers drive as many address lines as the
  // image needs; the basic machine wraps round the banks it holds.
  const size_t bank = hardware.mappers ? n & (std::bit_ceil(banks) - 1) : n % banks;
  const size_t start = bank * kBankSize;
  const size_t avail = start < RomData.size() ? std::min(kBankSize, RomData.size() - start) : 0;
  if (avail == kBankSize) return RomData.data() + start;
  if (avail > 0) std::memcpy(partial, RomData.data() + start, avail);
  std::memset(partial + avail, 0xFF, kBankSize - avail);
  return partial;
}

std::string CheckImage(const std::vector<uint8_t>& image, const std::string& name) {
  const size_t size = image.size();
  if (size > kMaxImageSize)
    return name + ": image of " + std::to_string(size) +
           " bytes is larger than any cartridge (at most 8388608)";
  if (size < kBankSize)
    return name + ": image of " + std::to_string(size) +
           " bytes is shorter than the 16384 bytes of bank 0";
  // Within the image, since the test above guarantees 16384 bytes.
  const uint8_t type = image[0x0147];
  if (type != 0 && size < 2 * kBankSize)
    return name + ": image of " + std::to_string(size) + " bytes of cartridge type " +
           std::to_string(type) + " is shorter than the 32768 bytes of banks 0 and 1";
  return "";
}

std::string LoadImage(std::vector<uint8_t> image, const std::string& name) {
  // Comes before any change, so a refused image leaves the previous cartridge in place.
  if (std::string error = CheckImage(image, name); !error.empty()) return error;
  RomData = std::move(image);
  RomHash = 0xCBF29CE484222325ull;
  for (const uint8_t b : RomData) RomHash = (RomHash ^ b) * 0x100000001B3ull;
  Head.title.assign(reinterpret_cast<const char*>(&RomData[0x0134]), 15);
  Head.cart_type = RomData[0x0147];
  Head.rom_size = RomData[0x0148];
  Head.ram_size = RomData[0x0149];
  Head.header_checksum = RomData[0x014D];
  Head.version = RomData[0x014C];

  std::memcpy(&ram[0x0000], RomData.data(), kBankSize);
  if (Head.cart_type == 0) {
    // Can't go below zero, as CheckImage required a whole bank 0. An image of 20000 bytes copies
    // 3616.
    const size_t copied = std::min(kBankSize, RomData.size() - kBankSize);
    std::memcpy(&ram[0x4000], RomData.data() + kBankSize, copied);
    if (copied < kBankSize) loaderMessage("ERRO no bankn, copiados " + std::to_string(copied));
  } else {
    // CheckImage asked for 32768 bytes for these types, so a full bank is there to copy.
    std::memcpy(&ram[0x4000], RomData.data() + kBankSize, kBankSize);
  }
  return "";
}

std::string ReadImage(const std::string& path, std::vector<uint8_t>& image, bool (*stop)()) {
  ReadRules rules;
  rules.limit = kMaxImageSize;
  rules.what = "image";
  rules.tooLarge = "is larger than any cartridge (at most 8388608)";
  rules.stop = stop;
  return ReadWholeFile(path, image, rules);
}

std::string Load_rom(const std::string& path) {
  std::vector<uint8_t> image;
  if (std::string error = ReadImage(path, image); !error.empty()) return error;
  return LoadImage(std::move(image), path);
}

std::string TitleText(const rom_header& header) {
  // Without a zero byte find gives npos, and substr then takes the whole title.
  std::string text = header.title.substr(0, header.title.find('\0'));
  for (char& c : text)
    if (c < 0x20 || c > 0x7E) c = '?';  // a signed char above 0x7F is negative
  return text;
}

std::string HeaderText(const rom_header& header) {
  return "{title:" + header.title + " cart_type:" + std::to_string(header.cart_type) +
         " rom_size:" + std::to_string(header.rom_size) +
         " ram_size:" + std::to_string(header.ram_size) +
         " header_checksum:" + std::to_string(header.header_checksum) +
         " version:" + std::to_string(header.version) + "}";
}

bool selectLRomBank(uint8_t value) {
  if (!banked()) return false;
  const uint8_t old = romBank;
  // Replaces the low five bits and keeps the upper ones: 0x20 with a value of 0x05 gives 0x25.
  uint8_t bank = (old & 0xE0) | (value & 0x1F);
  if (bank == 0) bank = 1;  // only a whole 0 is corrected: 0x20, 0x40, 0x60 stay
  romBank = bank;
  return bank != old;
}

bool selectHRomOrRamBank(uint8_t value) {
  if (!banked()) return false;
  // In RAM mode the two bits go to ramBank and the mapped ROM bank stays, hence false.
  if (bankMode) {
    ramBank = value & 0x03;
    return false;
  }
  const uint8_t old = romBank;
  uint8_t bank = (old & 0x1F) | ((value & 0x03) << 5);
  // Reached when the low bits are already 0: from 0x20, a value of 0 gives 0 and so bank 1.
  if (bank == 0) bank = 1;
  romBank = bank;
  return bank != old;
}

bool writeBankRegister(uint16_t address, uint8_t value) {
  if (hardware.mappers) return writeMapperRegister(address, value);
  // Tested from the top down, so each range needs only its lower bound. Below 0x2000 nothing
  // changes here.
  if (address >= 0x6000) {
    bankMode = (value & 0x01) != 0;
    return false;
  }
  if (address >= 0x4000) return selectHRomOrRamBank(value);
  if (address >= 0x2000) return selectLRomBank(value);
  return false;
}

// The number may lie beyond the image; it is wrapped at this lookup and the register keeps it.
// With 4 banks, 5 reads bank 1.
const uint8_t* selectedRomBank() { return romBankData(hardware.mappers ? mbc.highBank : romBank); }

void mapRomBank() { std::memcpy(&ram[0x4000], selectedRomBank(), kBankSize); }

void changeLRomBank(uint8_t value) {
  // Selecting the bank already mapped costs no copy.
  if (selectLRomBank(value)) mapRomBank();
}

void changeHRomOrRamBank(uint8_t value) {
  if (selectHRomOrRamBank(value)) mapRomBank();
}
