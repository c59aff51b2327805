/*
 * Takes the machine from whatever state it is in to a freshly started cartridge. StartMachine is
 * the one way in: it checks the image while the old cartridge still stands, clears the globals,
 * and only then sets the hardware, maps the image and resets. A start from a file reads the image
 * first; a restart first takes the battery's contents and the image out of the globals that the
 * start clears.
 */
#include "machine/machine.h"

#include <cstring>

#include "audio/sound.h"
#include "base/hardware.h"
#include "cartridge/cartridge_ram.h"
#include "cartridge/mappers.h"
#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "machine/timed.h"
#include "memory/memory.h"
#include "video/picture.h"
#include "video/video.h"

namespace {
// The running image's size as it was given, before the full hardware padded it.
size_t givenImageSize = 0;

// The full hardware reads past a short image's end as an unconnected ROM line: 0xFF.
void padShortImage(std::vector<uint8_t>& image, const Hardware& setting) {
  if (setting.mappers && !image.empty() && image.size() < 2 * kBankSize)
    image.resize(2 * kBankSize, 0xFF);
}
}  // namespace

std::string CheckMachineImage(const std::vector<uint8_t>& image, const std::string& name,
                              const Hardware& setting) {
  // Judged on the size as given: a 100-byte image, once padded, would pass for two whole banks
  // with a header partly of 0xFF.
  if (setting.mappers && image.size() < kHeaderEnd)
    return name + ": image of " + std::to_string(image.size()) +
           " bytes is shorter than the cartridge header (336 bytes)";
  if (!setting.mappers || image.size() >= 2 * kBankSize) return CheckImage(image, name);
  std::vector<uint8_t> padded = image;
  padShortImage(padded, setting);
  return CheckImage(padded, name);
}

void ClearMachine() {
  hardware = kBasicHardware;
  std::memset(ram, 0, sizeof ram);
  regs = registers{};
  CicleCounter = cicles_op = ciclesThisUpdate = ciclesToDiv = tfreq = 0;
  debugcount = 0;
  ime = false;
  halted = false;
  keys = 0xFF;
  RomData.clear();
  givenImageSize = 0;
  RomHash = 0;
  Head = rom_header{};
  romBank = ramBank = 0;
  bankMode = false;
  mbc = MapperState{};
  cartRam.clear();
  cartridgeRamWrites = 0;
  plainWritesFrom = 0xA000;
  ciclesVideo = 0;
  std::memset(framebuffer, 0, sizeof framebuffer);
  p_pixels = framebuffer;
  std::memset(nextLine0, 0, sizeof nextLine0);
  nextLine0Waiting = false;
  clearLcdQuietRecord();
  clearPicture();
  videoMemoryChanged();  // memory and frame buffer cleared behind the bus
  restartLastFrame();
  restartRowReuse();
  ClearSound();
  ClearTimed();
}

std::string StartMachine(std::vector<uint8_t> image, const std::string& name,
                         const Hardware& setting) {
  if (std::string error = CheckMachineImage(image, name, setting); !error.empty()) return error;
  // Noted before padding, but stored only after ClearMachine, which sets givenImageSize to 0.
  const size_t given = image.size();
  padShortImage(image, setting);
  ClearMachine();
  hardware = setting;
  LoadImage(std::move(image), name);
  givenImageSize = given;
  if (setting.mappers) {
    // Raised from ClearMachine's 0xA000, so that a write to 0xA123, say, now lies below the bound
    // and goes to the cartridge's handler instead of straight into ram.
    plainWritesFrom = 0xC000;
    StartMappers();
  }
  Reset();
  if (hardware.timing) TimedPowerUp();
  if (hardware.sound) SoundAfterBoot();
  if (hardware.picture) pictureAfterBoot();
  return "";
}

std::string StartMachineFromFile(const std::string& path, const Hardware& setting) {
  std::vector<uint8_t> image;
  if (std::string error = ReadImage(path, image); !error.empty()) return error;
  return StartMachine(std::move(image), path, setting);
}

// The setting is passed on by reference, and ClearMachine overwrites the global: without this copy
// the restart would always come up as kBasicHardware.
std::string RestartMachine() { return RestartMachine(Hardware(hardware)); }

std::string RestartMachine(const Hardware& setting) {
  if (RomData.empty()) return "no cartridge is running";
  // The same stamp on the way out and in: the clock moves on by nothing.
  constexpr int64_t kInstant = 0;
  const std::vector<uint8_t> battery = CartridgeSaveFile(kInstant);
  // Leaves the padding behind, so that a new setting checks and pads the image from its given
  // size.
  std::vector<uint8_t> image(RomData.begin(), RomData.begin() + givenImageSize);
  if (std::string error = StartMachine(std::move(image), "the running cartridge", setting);
      !error.empty())
    return error;
  // Asked of the newly started machine, whose setting may differ from the one the battery was
  // saved under.
  if (!battery.empty() && CartridgeHasBattery())
    if (std::string error = LoadCartridgeSaveFile(battery.data(), battery.size(), kInstant);
        !error.empty())
      return error;
  return "";
}
