// Test images, and ClearMachine (in the core) for putting the machine back between cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/machine.h"

// Installs a cartridge image already in memory (as Load_rom would after the
// file is read) and fails the calling test if it is refused.
void LoadTestImage(std::vector<uint8_t> image);

// A blank image of the given size and cartridge type, every byte 0x00 except
// the type byte at 0x0147; for banked tests each bank n's first byte is n.
std::vector<uint8_t> MakeImage(size_t size, uint8_t cartType);
