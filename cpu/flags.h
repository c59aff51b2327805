// Flag bits of F and the carry formulas every ALU family shares.
#pragma once

#include <cstdint>

inline constexpr uint8_t FLAG_Z = 0x80;
inline constexpr uint8_t FLAG_N = 0x40;
inline constexpr uint8_t FLAG_H = 0x20;
inline constexpr uint8_t FLAG_C = 0x10;

// Half carry of an 8-bit addition: a carry out of bit 3.
inline bool halfCarryAdd(unsigned a, unsigned v, unsigned c) { return (a & 0x0F) + (v & 0x0F) + c > 0x0F; }
// Half borrow of an 8-bit subtraction: a borrow into bit 3.
inline bool halfBorrowSub(unsigned a, unsigned v, unsigned c) { return (v & 0x0F) + c > (a & 0x0F); }
