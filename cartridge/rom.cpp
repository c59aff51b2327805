/*
 * Loads a cartridge image, maps its first two banks into ram, and routes bank register writes to
 * the controller hardware.mappers picks. An image that fails its checks returns before ram
 * changes. When a register write returns true, ram still holds the old bank until mapRomBank runs.
 */
#include "cartridge/rom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/hardware.h"
#include "base/ram.h"
#include "cartridge/mappers.h"

void (*loaderMessage)(const std::string& line) = [](const std::string& line) {
  std::printf("%s\n", line.c_str());
};

std::string LoadImage(std::vector<uint8_t> image, const std::string& name) {
  if (std::string error = CheckImage(image, name); !error.empty()) return error;
  TakeImage(std::move(image));

  std::memcpy(&ram[0x0000], RomData.data(), kBankSize);
  if (Head.cart_type == 0) {
    // A 20000-byte image leaves 20000 - 16384 = 3616 bytes to copy; the rest of the area keeps
    // what ram held.
    const size_t copied = std::min(kBankSize, RomData.size() - kBankSize);
    std::memcpy(&ram[0x4000], RomData.data() + kBankSize, copied);
    if (copied < kBankSize) loaderMessage("ERRO no bankn, copiados " + std::to_string(copied));
  } else {
    std::memcpy(&ram[0x4000], RomData.data() + kBankSize, kBankSize);
  }
  return "";
}

std::string Load_rom(const std::string& path) {
  std::vector<uint8_t> image;
  if (std::string error = ReadImage(path, image); !error.empty()) return error;
  return LoadImage(std::move(image), path);
}

bool writeBankRegister(uint16_t address, uint8_t value) {
  if (hardware.mappers) return writeMapperRegister(address, value);
  return writeBasicBankRegister(address, value);
}

// Must test the same switch as writeBankRegister, as each setting keeps its selected bank in its
// own variable.
const uint8_t* selectedRomBank() { return romBankData(hardware.mappers ? mbc.highBank : romBank); }

void mapRomBank() { std::memcpy(&ram[0x4000], selectedRomBank(), kBankSize); }

