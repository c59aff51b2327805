// The cartridge as the machine loads and banks it: the image's checks and
// mapping, and the writes below 0x8000 handed to the setting's bank
// controller. Banks are mapped by copying: ram holds bank 0 at 0x0000-0x3FFF
// and a copy of the selected bank at 0x4000-0x7FFF, so reading ROM needs no
// translation. The basic setting's controller is cartridge/basic_mbc1.h, the
// full one's cartridge/mappers.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/basic_mbc1.h"
#include "cartridge/image.h"

// Reads the image at path, fills Head and maps banks 0 and 1. Returns an empty
// string on success, otherwise why the image can't be used (a read error with
// the system's reason, or an image too short or too long); nothing is mapped
// then. A ROM-only image shorter than two banks is mapped as far as it goes
// and reported through loaderMessage.
std::string Load_rom(const std::string& path);

// Where the loader's report of a short ROM-only image goes, one line without
// its newline: by default standard output, the window program's console. A
// host that keeps standard output for other things sets its own sink (its
// error stream, its frontend's log) before it loads an image.
extern void (*loaderMessage)(const std::string& line);

// Same checks and mapping, on an image already in memory; name is used in
// messages. Load_rom is ReadImage and then this.
std::string LoadImage(std::vector<uint8_t> image, const std::string& name);

// A write below 0x8000 sets the bank registers and returns true when the
// bank selected for 0x4000-0x7FFF changed, which mapRomBank then copies into
// ram. The frame loop's fast steps read the selected bank in place meanwhile
// (selectedRomBank: its 16 KiB, 0xFF past the image's end) and copy only the
// last one they selected.
bool writeBankRegister(uint16_t address, uint8_t value);
const uint8_t* selectedRomBank();
void mapRomBank();
