// Save states: the whole running machine as bytes, and back.
//
// A state holds everything a running machine changes: the registers, the
// 64 KiB address space (the mapped ROM bank included), the cycle counters
// and the timer's period, ime and halted, the joypad byte, the bank
// registers, the LCD's position (under the full hardware its whole state,
// video/picture.h), the frame buffer with the line waiting to
// enter it, the hardware setting, and under the full one the bank
// controller's registers, its clock and the cartridge's RAM (room for the
// largest, 128 KiB, in every state), and the sound hardware with its output
// steps in flight; a state of the other setting is refused. It names the
// cartridge it was taken on (the image's size and a hash of it) but does not
// hold the image. What the machine derives from the
// rest (the LCD's record of its quiet stretch) is not held: after a load the
// LCD's next step is a full one, which records it anew.
//
// Layout, all numbers little-endian: the 8 bytes "LUMASTAT", a 32-bit format
// version, the 32-bit size of the whole state, then the fields in a fixed
// order (one list, in machine/save_state.cpp). A state of another version is
// refused for its version, whatever its size. Every state of one format
// version has the same size, kStateSize, so a host can size its buffers once.
// The same state run with the same buttons gives the same frames and the same
// next state, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kStateVersion = 6;
extern const size_t kStateSize;

// Writes the state into out, which must hold kStateSize bytes; returns false
// (and writes nothing) when size is smaller.
bool SaveState(uint8_t* out, size_t size);

// Restores a state. Returns why it can't be used, empty on success: a state
// of the wrong size, magic, version or cartridge, or with values no running
// machine can hold, is refused and the machine is left exactly as it was.
std::string LoadState(const uint8_t* data, size_t size);

// Where a state holds the machine variable at global (&tfreq, &romBank, ram,
// &RomHash): the offset of its first byte, as SaveState lays the fields out;
// kStateSize for a variable the state does not hold. For tests and tools that
// read or edit one field.
size_t StateOffsetOf(const void* global);

// What 0xA000-0xBFFF shows, as a state records it: -1 nothing, 0-15 a RAM
// bank, 0x100 plus the number of a clock register. Written from the mapper's
// registers; a load only checks its range, and works it out from the
// registers again.
extern int32_t areaShownRecord;
