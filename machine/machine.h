// The machine as a whole: putting it back to its program-start state and
// starting a cartridge on it. Hosts that run one cartridge after another in a
// process (the libretro core, the Python module, tests, fuzzers) go through
// these so that nothing of the previous cartridge is left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every global of the machine back to the state it has when the program
// starts (before Load_rom and Reset): ram zero, registers zero, counters zero,
// keys 0xFF, no cartridge, the LCD at line 0, cycle 0.
void ClearMachine();

// ClearMachine, then the image's checks and mapping (LoadImage), then Reset.
// Returns why the image is refused, empty on success; a refused image leaves
// the machine cleared, with no cartridge.
std::string StartMachine(std::vector<uint8_t> image, const std::string& name);
