// Puts every global of the machine back to the state it has when the program
// starts (before Load_rom and Reset): ram zero, registers zero, counters zero,
// keys 0xFF, no cartridge, the LCD at line 0, cycle 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

void ClearMachine();

// Installs a cartridge image already in memory (as Load_rom would after the
// file is read) and fails the calling test if it is refused.
void LoadTestImage(std::vector<uint8_t> image);

// A blank image of the given size and cartridge type, every byte 0x00 except
// the type byte at 0x0147; for banked tests each bank n's first byte is n.
std::vector<uint8_t> MakeImage(size_t size, uint8_t cartType);
