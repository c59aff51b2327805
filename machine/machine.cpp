#include "machine/machine.h"

#include <cstring>

#include "audio/sound.h"
#include "cpu/cpu.h"
#include "machine/hardware.h"
#include "memory/mappers.h"
#include "memory/memory.h"
#include "memory/rom.h"
#include "video/picture.h"
#include "video/video.h"

Hardware hardware;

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
  RomHash = 0;
  Head = rom_header{};
  romBank = ramBank = 0;
  bankMode = false;
  mbc = MapperState{};
  cartRam.clear();
  cartridgeRamWrites = 0;
  cartridgeAreaEnd = 0xA000;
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
}

std::string StartMachine(std::vector<uint8_t> image, const std::string& name,
                         const Hardware& setting) {
  // The full hardware reads past a short image's end as an unconnected ROM line: 0xFF.
  if (setting.mappers && !image.empty() && image.size() < 2 * kBankSize)
    image.resize(2 * kBankSize, 0xFF);
  if (std::string error = CheckImage(image, name); !error.empty()) return error;
  ClearMachine();
  hardware = setting;
  LoadImage(std::move(image), name);
  if (setting.mappers) {
    cartridgeAreaEnd = 0xC000;
    StartMappers();
  }
  Reset();
  if (hardware.sound) SoundAfterBoot();
  if (hardware.picture) pictureAfterBoot();
  return "";
}

std::string StartMachineFromFile(const std::string& path, const Hardware& setting) {
  std::vector<uint8_t> image;
  if (std::string error = ReadImage(path, image); !error.empty()) return error;
  return StartMachine(std::move(image), path, setting);
}
