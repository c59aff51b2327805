/*
 * Carries out the bus writes that do more than store a byte, and keeps the change counts that the
 * renderer compares. writeMapped sorts such a write by address and passes it to the bank
 * registers, OAM, the LCD, the sound unit or a timer register. CPU writes to OAM and sprite DMA
 * both end in storeOamByte, so ram, videoMemorySeen and videoVersions move together. Changes made
 * straight in ram are found later by comparing it with videoMemorySeen.
 */
#include "memory/memory.h"

#include <cstring>

#include "audio/sound_bus.h"
#include "base/clock.h"
#include "base/hardware.h"
#include "cartridge/rom.h"

uint8_t keys = 0xFF;
uint16_t plainWritesFrom = 0xA000;
uint8_t videoBlocked = 0;
uint64_t videoVersions[kSpriteVersions + 40];
uint8_t videoMemorySeen[kVideoMemorySize + 0xA0];

namespace {

constexpr size_t kOamSize = 0xA0;

// Whether the n bytes at a and b differ.
inline bool differ(const uint8_t* a, const uint8_t* b, size_t n) {
  // Gathers the XOR of all the bytes with no early exit. memcpy allows loads at any alignment, and
  // the tail loop takes what is left of eight, such as the 4 bytes of one sprite entry.
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    bits |= x ^ y;
  }
  for (; i < n; ++i) bits |= a[i] ^ b[i];
  return bits != 0;
}

void takeVideoMemoryAsSeen() {
  std::memcpy(videoMemorySeen, &ram[0x8000], kVideoMemorySize);
  std::memcpy(videoMemorySeen + kVideoMemorySize, &ram[0xFE00], kOamSize);
}

}  // namespace

void noticeWritesBehindBus() {
  const uint8_t* const video = &ram[0x8000];
  const uint8_t* const oam = &ram[0xFE00];
  uint8_t* const seenOam = videoMemorySeen + kVideoMemorySize;
  const bool videoSame = !differ(videoMemorySeen, video, kVideoMemorySize);
  if (videoSame && !differ(seenOam, oam, kOamSize)) [[likely]]
    return;
  if (!videoSame) {
    if (differ(videoMemorySeen, video, 0x1800)) ++videoVersions[0];
    // Row 32 starts the second map at 0x9C00 and bumps entry 33.
    for (int row = 0; row < 64; ++row)
      if (differ(videoMemorySeen + 0x1800 + 32 * row, video + 0x1800 + 32 * row, 32))
        ++videoVersions[1 + row];
  }
  for (int entry = 0; entry < 40; ++entry)
    if (differ(seenOam + 4 * entry, oam + 4 * entry, 4)) {
      ++videoVersions[kOamVersion];
      ++videoVersions[kSpriteVersions + entry];
    }
  // Must come last: the comparisons above need the old copy.
  takeVideoMemoryAsSeen();
}

void videoMemoryChanged() {
  ++videoVersions[0];
  ++videoVersions[kOamVersion];
  takeVideoMemoryAsSeen();
}

void setKeys(uint8_t value) {
  // Worked out before keys is replaced: 0xFF going to 0xFE gives 0x01, while a release gives 0 and
  // requests nothing.
  const uint8_t pressed = static_cast<uint8_t>(keys & ~value);
  keys = value;
  if (pressed) InterruptFlag |= INT_JOYPAD;
}

void keyDown(uint8_t mask) {
  if (mask == 0) return;
  keys &= static_cast<uint8_t>(~mask);
  InterruptFlag |= INT_JOYPAD;
}

uint8_t joypadValue() {
  const uint8_t select = ram[0xFF00] & 0x30;
  switch (select) {
    case 0x10: return 0xD0 | (keys & 0x0F);  // bit 5 low: the button keys
    case 0x20: return 0xE0 | (keys >> 4);    // bit 4 low: the direction keys
    case 0x30: return 0xFF;
    default: return 0xCF;  // both groups selected reads as all released
  }
}

namespace {

constexpr int64_t kTimerPeriods[4] = {1024, 16, 64, 256};

void writeTac(uint8_t value) {
  ram[0xFF07] = value;
  if (!(value & 0x04)) {
    tfreq = 0;  // stopped; the accumulator keeps what it gathered
    return;
  }
  const int64_t period = kTimerPeriods[value & 0x03];
  // Writing the same running period again keeps the partial count. After a stop tfreq is 0, so
  // starting again clears it.
  if (period != tfreq) ciclesThisUpdate = 0;
  tfreq = period;
}

void storeOamByte(uint16_t address, uint8_t value) {
  // An equal byte leaves the counts alone. A change at 0xFE09 bumps sprite entry 2, since 9 / 4 =
  // 2.
  if (ram[address] != value) {
    ++videoVersions[kOamVersion];
    ++videoVersions[kSpriteVersions + (address - 0xFE00) / 4];
    videoMemorySeen[kVideoMemorySize + (address - 0xFE00)] = value;
  }
  ram[address] = value;
}

// Sprite DMA: 160 bytes from page value*0x100 into OAM, all at once. It
// reaches OAM whatever the LCD keeps from the CPU.
void spriteDma(uint8_t page) {
  const uint16_t source = static_cast<uint16_t>(page << 8);
  // Lifted during the copy because readByte would give 0xFF for a source the LCD blocks; restored
  // afterwards.
  const uint8_t blocked = videoBlocked;
  videoBlocked = 0;
  for (uint16_t i = 0; i < 0xA0; ++i)
    storeOamByte(static_cast<uint16_t>(0xFE00 + i), readByte(static_cast<uint16_t>(source + i)));
  videoBlocked = blocked;
}

}  // namespace

void writeMapped(uint16_t address, uint8_t value) {
  if (address < 0x8000) {
    // The 16 KiB copy is made only when the selected bank changed.
    if (writeBankRegister(address, value)) mapRomBank();
    return;  // ROM never changes through the bus
  }
  if (address >= 0xE000 && address < 0xFE00) {
    ram[address] = value;
    ram[address - 0x2000] = value;
    return;
  }
  if (address >= 0xFE00 && address < 0xFEA0) {
    if (!(videoBlocked & 0x02)) storeOamByte(address, value);
    return;
  }
  // With hardware.picture set, 0xFF44 ends here and does not reach the LY case below; 0xFF46 is
  // let through for the DMA.
  if (address >= 0xFF40 && address < 0xFF4C && address != 0xFF46 && hardware.picture) {
    pictureWrite(address, value);
    return;
  }
  if (address >= 0xFF10 && address < 0xFF40 && hardware.sound) {
    SoundWrite(address, value);
    return;
  }
  switch (address) {
    case 0xFF07: writeTac(value); return;
    case 0xFF04:  // DIV resets on any write; the value written is ignored
    {
      // Read before the clear, as dividerReset needs the old count.
      const uint8_t before = ram[0xFF04];
      ram[address] = 0;
      dividerReset(before, CicleCounter);
      return;
    }
    case 0xFF44:  // so does LY
      ram[address] = 0;
      return;
    case 0xFF46:
      if (hardware.picture) pictureBeforeOamChange();
      spriteDma(value);
      return;  // the DMA register itself keeps its content
    default: ram[address] = value; return;
  }
}
