// The 8-bit operand encoded in an opcode's three-bit field, in the order
// B, C, D, E, H, L, (HL), A. Index 6 is the byte at HL, reached through the bus.
#pragma once

#include <cstdint>

#include "cpu/registers.h"
#include "memory/memory.h"

inline constexpr unsigned kOperandHL = 6;

// The register for an index other than 6.
inline uint8_t& reg8(unsigned index) {
  switch (index & 7) {
    case 0: return regs.b;
    case 1: return regs.c;
    case 2: return regs.d;
    case 3: return regs.e;
    case 4: return regs.h;
    case 5: return regs.l;
    default: return regs.a;
  }
}

inline uint8_t readOperand(unsigned index) {
  return (index & 7) == kOperandHL ? readByte(HL()) : reg8(index);
}

inline void writeOperand(unsigned index, uint8_t value) {
  if ((index & 7) == kOperandHL) writeByte(HL(), value);
  else reg8(index) = value;
}
