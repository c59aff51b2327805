// The machine as a whole: putting it back to its program-start state and
// starting a cartridge on it. Hosts that run one cartridge after another in a
// process (the libretro core, the Python module, tests, fuzzers) go through
// these so that nothing of the previous cartridge is left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/hardware.h"

// Every global of the machine back to the state it has when the program
// starts (before Load_rom and Reset): ram zero, registers zero, counters zero,
// keys 0xFF, no cartridge, the LCD at line 0, cycle 0, the basic hardware.
void ClearMachine();

// The image's checks; when it passes them, ClearMachine, the hardware
// setting, its mapping (LoadImage) and Reset. Returns why the image is refused, empty on success;
// a refused image leaves the machine exactly as it was, a running cartridge
// included.
std::string StartMachine(std::vector<uint8_t> image, const std::string& name,
                         const Hardware& setting = kBasicHardware);

// Why StartMachine would refuse the image under setting, empty if it would start it.
std::string CheckMachineImage(const std::vector<uint8_t>& image, const std::string& name,
                              const Hardware& setting);

// The same for the image in the file at path, read as Load_rom reads it: a
// file that can't be read gives the system's reason, and changes nothing either.
std::string StartMachineFromFile(const std::string& path,
                                 const Hardware& setting = kBasicHardware);

// The power switched off and on with the same cartridge: everything starts
// again as StartMachine starts it, under the running hardware setting or the
// one given, except what the cartridge's battery keeps, its RAM and its clock
// (which loses no time, the switch being instant). Without a battery the
// cartridge's RAM starts afresh. Returns why it could not restart (no
// cartridge running), empty on success.
std::string RestartMachine();
std::string RestartMachine(const Hardware& setting);
