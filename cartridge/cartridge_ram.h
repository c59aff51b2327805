// Battery saves: the cartridge's RAM (and MBC3's clock) as the .sav bytes
// that emulators share, and back.
//
// The format: the RAM's bytes (MBC2: 512 bytes, one 4-bit cell each), then
// for a cartridge with a clock a 48-byte footer: the five registers S, M, H,
// DL and DH as they count, then the five latched ones, each a 32-bit
// little-endian number, then the Unix time the file was written, 64-bit
// little-endian. Only the full hardware setting has a battery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/mappers.h"

// No save file is larger: the largest RAM and the clock's footer.
inline constexpr size_t kCartRamMaxFile = 128 * 1024 + 48;

// Whether the running cartridge keeps its RAM (or clock) when switched off:
// a battery board with neither keeps nothing, and has no save file.
bool CartridgeHasBattery();

// What a host that keeps the battery in a file says of it: the file at path
// goes unused when the running cartridge has no battery (under its hardware
// setting), and a file refused for reason leaves the game on fresh RAM and
// the file as it is.
std::string SaveFileUnusedText(const std::string& path);
std::string SaveFileRefusedText(const std::string& reason);

// The .sav bytes of the running cartridge, its clock stamped with
// nowUnixSeconds (the wall clock when left out); empty without a battery.
std::vector<uint8_t> CartridgeSaveFile();
std::vector<uint8_t> CartridgeSaveFile(int64_t nowUnixSeconds);

// The size a save file of the running cartridge has (the RAM, with the
// footer when it has a clock); 0 without a battery.
size_t CartridgeSaveFileSize();

// Puts a save file's RAM (and clock) into the running cartridge. A clock is
// moved on by the time from the file's stamp to nowUnixSeconds, unless that
// is negative, or the clock is halted. Returns why the bytes can't be used
// (no battery, or a size other than the RAM's, with or without the clock's
// footer of 48 or the older 44 bytes); the machine is then left untouched.
std::string LoadCartridgeSaveFile(const uint8_t* data, size_t size, int64_t nowUnixSeconds);

// The cartridge's RAM as it stands (MBC2: 512 cells, one a byte), and a
// replacement for it of the same size, mapped at once; SetCartridgeRam
// returns why it refused the bytes (a size other than the RAM's).
const std::vector<uint8_t>& CartridgeRam();
std::string SetCartridgeRam(const uint8_t* data, size_t size);

// For a host that lends the RAM's bytes out and lets them be written behind
// the bus (RetroArch's save RAM): the bytes, which stay in place while the
// cartridge runs, and the call after they were written, which makes what
// 0xA000-0xBFFF shows anew.
uint8_t* CartridgeRamBytes();
void CartridgeRamChanged();

// The clock's 48-byte footer (empty without a clock), and its loading alone,
// as LoadCartridgeSaveFile treats it.
std::vector<uint8_t> CartridgeClockFooter(int64_t nowUnixSeconds);
std::string LoadCartridgeClockFooter(const uint8_t* data, size_t size, int64_t nowUnixSeconds);
