/*
 * Keeps the selected ROM bank as one byte, five low bits from one register and two high bits from
 * the other, and copies that 16 KiB bank into ram at 0x4000 when the selection changes.
 */
#include "cartridge/basic_mbc1.h"

#include <cstring>

#include "base/ram.h"
#include "cartridge/image.h"

uint8_t romBank = 0;
uint8_t ramBank = 0;
bool bankMode = false;

namespace {

bool banked() { return Head.cart_type >= 1 && Head.cart_type <= 3; }

bool selectLRomBank(uint8_t value) {
  if (!banked()) return false;
  const uint8_t old = romBank;
  uint8_t bank = (old & 0xE0) | (value & 0x1F);
  if (bank == 0) bank = 1;  // only a whole 0 is corrected: 0x20, 0x40, 0x60 stay
  romBank = bank;
  return bank != old;
}

bool selectHRomOrRamBank(uint8_t value) {
  if (!banked()) return false;
  // In RAM banking mode the two bits go to ramBank alone: romBank keeps its high bits and nothing
  // is copied.
  if (bankMode) {
    ramBank = value & 0x03;
    return false;
  }
  const uint8_t old = romBank;
  // Low bits 5 with value 1 select bank 0x25.
  uint8_t bank = (old & 0x1F) | ((value & 0x03) << 5);
  if (bank == 0) bank = 1;
  romBank = bank;
  return bank != old;
}

void mapBasicBank() { std::memcpy(&ram[0x4000], romBankData(romBank), kBankSize); }

}  // namespace

bool writeBasicBankRegister(uint16_t address, uint8_t value) {
  if (address >= 0x6000) {
    bankMode = (value & 0x01) != 0;
    return false;
  }
  if (address >= 0x4000) return selectHRomOrRamBank(value);
  if (address >= 0x2000) return selectLRomBank(value);
  return false;
}

void changeLRomBank(uint8_t value) {
  if (selectLRomBank(value)) mapBasicBank();
}

void changeHRomOrRamBank(uint8_t value) {
  if (selectHRomOrRamBank(value)) mapBasicBank();
}
