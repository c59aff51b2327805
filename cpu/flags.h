// Flag bits of F and the small helpers every ALU family shares. Each helper
// sets or clears exactly the flag it names and leaves every other bit of F,
// bits 3-0 included, as it was.
#pragma once

#include <cstdint>

#include "cpu/registers.h"

inline constexpr uint8_t FLAG_Z = 0x80;
inline constexpr uint8_t FLAG_N = 0x40;
inline constexpr uint8_t FLAG_H = 0x20;
inline constexpr uint8_t FLAG_C = 0x10;

inline void setFlag(uint8_t mask, bool on) {
  regs.f = on ? (regs.f | mask) : (regs.f & ~mask);
}
inline bool flag(uint8_t mask) { return (regs.f & mask) != 0; }
inline unsigned carryIn() { return (regs.f & FLAG_C) ? 1u : 0u; }

// Half carry of an 8-bit addition: a carry out of bit 3.
inline bool halfCarryAdd(unsigned a, unsigned v, unsigned c) { return (a & 0x0F) + (v & 0x0F) + c > 0x0F; }
// Half borrow of an 8-bit subtraction: a borrow into bit 3.
inline bool halfBorrowSub(unsigned a, unsigned v, unsigned c) { return (v & 0x0F) + c > (a & 0x0F); }
