// The cartridge hardware of the full setting (hardware.mappers): the bank
// controllers MBC1 (with its 1 MiB and multi-game wirings), MBC2, MBC3 with
// its clock and MBC5, and cartridge RAM sized by header byte 0x149.
//
// Mapping is by copying, as for ROM: ram holds the selected banks at
// 0x0000-0x3FFF and 0x4000-0x7FFF and, at 0xA000-0xBFFF, what the cartridge
// shows there: the selected RAM bank, a latched clock register, or 0xFF when
// the RAM is disabled or absent. cartRam is the whole RAM and always current:
// every write to 0xA000-0xBFFF goes through writeCartridgeArea, which stores
// in both. Whatever changes cartRam behind the bus calls mapCartridgeRam().
//
// The clock counts emulated cycles, 4194304 a second, from CicleCounter: its
// registers hold the time as of clockMark, plus clockCycles of the second
// under way (counted only while it runs). When CicleCounter starts again
// from 0, cycleCountRestarts() keeps the mark in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/clock.h"
#include "cartridge/rtc.h"

enum class Mapper : uint8_t { kNone, kMbc1, kMbc2, kMbc3, kMbc5 };

// What 0xA000-0xBFFF shows: nothing (each cell reads 0xFF: the RAM is
// disabled or absent), a bank of the RAM, or a latched clock register.
enum class AreaShows : uint8_t { kNothing, kRamBank, kClockRegister };
struct AreaShown {
  AreaShows what = AreaShows::kNothing;
  uint8_t ramBank = 0;        // with kRamBank: the bank, 0-15
  uint8_t clockRegister = 0;  // with kClockRegister: its number, 0x08 (S) to 0x0C (DH)
  bool operator==(const AreaShown&) const = default;
};

struct MapperState {
  Mapper type = Mapper::kNone;
  bool multiGame = false;  // MBC1 multi-game wiring: the 2-bit register drives bank bits 4-5
  bool battery = false;
  bool hasClock = false;
  bool rumble = false;     // MBC5: bit 3 of the RAM bank register drives the motor
  bool ramEnabled = false;
  uint8_t bank1 = 0;       // MBC1: 5 bits; MBC2: 4; MBC3: 7; MBC5: the low 8 bits
  uint8_t bank2 = 0;       // MBC1: 2 bits; MBC3 and MBC5: RAM bank or clock register; MBC5 ROM bit 8 in romHigh
  uint8_t romHigh = 0;     // MBC5: bit 8 of the ROM bank
  uint8_t mode = 0;        // MBC1 banking mode; MBC3: the last value written to 0x6000-0x7FFF
  uint16_t lowBank = 0;    // the ROM bank mapped at 0x0000-0x3FFF
  uint16_t highBank = 1;   // the ROM bank mapped at 0x4000-0x7FFF
  AreaShown shown;         // what 0xA000-0xBFFF shows, from the registers as last written
  ClockRegisters clock, latched;
  int64_t clockCycles = 0;  // cycles of the second under way, as of clockMark
  int64_t clockMark = 0;    // the CicleCounter the clock's registers stand at
};

extern MapperState mbc;  // the full setting's bank controller (MBC: memory bank controller)
extern std::vector<uint8_t> cartRam;  // the cartridge's RAM (MBC2: 512 entries, low 4 bits)
// Bumped whenever the program changes cartridge RAM or the clock's
// registers, so that a host can save soon after a game writes.
extern uint64_t cartridgeRamWrites;

inline constexpr int64_t kClockSecond = 4194304;
inline constexpr size_t kCartRamMax = 128 * 1024;

// The bank controller a cartridge type needs that the basic setting does not
// wire ("MBC2", "MBC3", "MBC5"), or null for a type basic runs as the full
// setting does (no controller, or the MBC1) and for types neither builds.
const char* MapperBasicLacks(uint8_t cartType);

// After LoadImage, with hardware.mappers set: reads the header's type and
// RAM size, clears the RAM and maps banks 0 and 1 and the RAM area.
void StartMappers();

// Register writes below 0x8000 under the full setting; returns true when the
// bank for 0x4000-0x7FFF changed (which the caller copies or reads in place,
// as writeBankRegister's contract says). A change of the bank at
// 0x0000-0x3FFF or of what 0xA000-0xBFFF shows is copied at once.
bool writeMapperRegister(uint16_t address, uint8_t value);

// A write to 0xA000-0xBFFF under the full setting: to the RAM bank or the
// clock register shown there, or nowhere.
void writeCartridgeArea(uint16_t address, uint8_t value);

// ram's 0xA000-0xBFFF made again from cartRam and the clock.
void mapCartridgeRam();

// After the registers were set behind the bus (a save state loaded): each
// register cut to the bits it has, and the banks mapped at 0x0000-0x7FFF
// and what 0xA000-0xBFFF shows made anew from them.
void mapperRegistersLoaded();

// The clock's registers as they stand now, the second under way aside.
ClockRegisters clockNow();
// Cycles of the second under way, now.
int64_t clockPendingCycles();

inline void cycleCountRestarts() { mbc.clockMark -= CicleCounter; }
