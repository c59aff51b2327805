// The basic machine's bank controller: the MBC1 family by copying. Types 1
// to 3 bank like MBC1 (five low bits and two high ones, bank 0 read as 1);
// every other type is an unbanked 32 KiB cartridge. The RAM bank and the
// mode are recorded only: the basic machine's 0xA000-0xBFFF is plain memory.
#pragma once

#include <cstdint>

extern uint8_t romBank;  // bank last selected for 0x4000-0x7FFF
extern uint8_t ramBank;  // cartridge RAM bank last selected; recorded only
extern bool bankMode;    // false: ROM banking mode, true: RAM banking mode

// A write below 0x8000: sets the bank registers and returns true when the
// bank selected for 0x4000-0x7FFF changed (the caller maps it).
bool writeBasicBankRegister(uint16_t address, uint8_t value);

// The two bank registers' writes, each mapping the bank it selects.
void changeLRomBank(uint8_t value);       // a write to 0x2000-0x3FFF
void changeHRomOrRamBank(uint8_t value);  // a write to 0x4000-0x5FFF
