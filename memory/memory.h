// The memory bus. ram holds the whole 64 KiB address space; readByte,
// writeByte and write16bits give a CPU access its memory-mapped meaning:
// the joypad register is composed on every read, writes below 0x8000 go to
// the cartridge's bank registers, the echo area mirrors down, and DIV, TAC, LY
// and the DMA register react to writes. Code that reaches a cell directly
// (through ram or the references below) gets none of these effects.
#pragma once

#include <cstdint>

#include "audio/sound_bus.h"
#include "base/ram.h"
#include "cartridge/mappers.h"

extern uint8_t keys;          // joypad buttons, one bit each, 0 = held (bits 0-3 A B Select
                              // Start, bits 4-7 Right Left Up Down)

// Sets keys to value and requests the joypad interrupt when a button goes
// down (a bit that was 1 becomes 0), as a key press does.
void setKeys(uint8_t value);

// A host's key-down event for the buttons in mask (1 = the button, in keys'
// bit order): they are held from now, and each such event requests the
// joypad interrupt, a repeat of a key already held too. A mask of 0 (a key
// that is no button) does nothing.
void keyDown(uint8_t mask);

// The value a program reads at 0xFF00: bits 7-6 read 1, bits 5-4 are the
// stored select lines, bits 3-0 the selected key group (all 1 when both or
// neither group is selected).
uint8_t joypadValue();

// What the LCD keeps from the CPU under the full hardware: bit 0 VRAM (in
// mode 3), bit 1 OAM (modes 2 and 3). Blocked reads give 0xFF, blocked
// writes are dropped. Always 0 under the basic hardware.
extern uint8_t videoBlocked;
inline bool blockedFromCpu(uint16_t address) {
  if (address >= 0x8000 && address < 0xA000) return videoBlocked & 0x01;
  if (address >= 0xFE00 && address < 0xFEA0) return videoBlocked & 0x02;
  return false;
}

// The full hardware's LCD takes writes to 0xFF40-0xFF4B itself, at its own
// moment (video/picture.cpp).
void pictureWrite(uint16_t address, uint8_t value);
// And is brought to this moment before the sprite DMA changes OAM (its
// sprites' fetches read OAM).
void pictureBeforeOamChange();

inline uint8_t readByte(uint16_t address) {
  if (videoBlocked) [[unlikely]]
    if (blockedFromCpu(address)) return 0xFF;
  if (address >= 0xFF00) [[unlikely]] {
    if (address == 0xFF00) return joypadValue();
    if ((address & 0xFFF0) == 0xFF30 && waveRamPlaying) [[unlikely]]
      return WaveRamRead(address);
  }
  return ram[address];
}

// The part of writeByte for the addresses that do more than store: the
// cartridge area, the echo area and the I/O registers below 0xFF80.
void writeMapped(uint16_t address, uint8_t value);

// Counts of the changes to what the renderer reads, so that it can tell a
// row's memory is as it was when the row was last drawn: entry 0 for the tile
// data (0x8000-0x97FF), entry 1 + n for the 32 bytes of map row n from 0x9800
// (both maps: rows 0-31 the first, 32-63 the second), entry 65 for OAM
// (0xFE00-0xFE9F) and entry 66 + i for OAM's sprite entry i alone. A write
// through the bus bumps its entries only when it changes the byte, and keeps
// videoMemorySeen, video memory and OAM as the counts stand for them, in step.
// A host may write those cells behind the bus (a frontend's memory tools, a
// raw view of ram): the frame loop calls noticeWritesBehindBus() before it
// runs, which bumps the entries whose cells differ from videoMemorySeen.
inline constexpr int kOamVersion = 65;
inline constexpr int kSpriteVersions = 66;
inline constexpr int kVideoMemorySize = 0x2000;  // 0x8000-0x9FFF, then OAM's 0xA0 bytes
extern uint64_t videoVersions[kSpriteVersions + 40];
extern uint8_t videoMemorySeen[kVideoMemorySize + 0xA0];

// Bumps the entries of whatever changed behind the bus since the last call.
void noticeWritesBehindBus();

// For the core's own wholesale changes (a state load, a clear), which also
// replace the frame buffer: every row's record includes entry 0, and the
// sprites' lines are worked out anew from OAM's entry.
void videoMemoryChanged();

// A store to video memory, 0x8000-0x9FFF.
inline void storeVideoByte(uint16_t address, uint8_t value) {
  if (ram[address] == value) return;
  ram[address] = value;
  videoMemorySeen[address - 0x8000] = value;
  ++videoVersions[address < 0x9800 ? 0 : 1 + ((address - 0x9800) >> 5)];
}

// Where the plain stores of writeByte's fast path begin, a part of the
// hardware setting: below it, from 0x8000, video memory counts its changes
// and, under the full setting, 0xA000-0xBFFF is the cartridge's
// (writeCartridgeArea, cartridge/mappers.h). 0xA000 under the basic setting,
// whose cartridge RAM is a plain area; 0xC000 under the full one.
extern uint16_t plainWritesFrom;

// Video memory counts its changes; work RAM, high RAM, IE and the basic
// setting's cartridge RAM are plain cells.
inline void writeByte(uint16_t address, uint8_t value) {
  if ((address >= 0x8000 && address < 0xE000) || address >= 0xFF80) [[likely]] {
    if (address < plainWritesFrom) [[unlikely]] {
      if (address < 0xA000) {
        if (!(videoBlocked & 0x01)) storeVideoByte(address, value);
      } else {
        writeCartridgeArea(address, value);
      }
    } else {
      ram[address] = value;
    }
    return;
  }
  writeMapped(address, value);
}

// Little-endian: the low byte at address, then the high byte at address + 1
// (wrapping), both through writeByte.
inline void write16bits(uint16_t address, uint16_t value) {
  writeByte(address, value & 0xFF);
  writeByte(static_cast<uint16_t>(address + 1), value >> 8);
}
