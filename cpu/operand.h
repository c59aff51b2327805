// The 8-bit operand encoded in an opcode's three-bit field, in the order
// B, C, D, E, H, L, (HL), A. Index 6 is the byte at HL, reached through the bus.
#pragma once

#include <cstdint>

#include "cpu/registers.h"
#include "memory/memory.h"

inline constexpr unsigned kOperandHL = 6;

// The register for an index other than 6. A table rather than a switch: the
// decode runs for most instructions, and a table costs no jump.
inline uint8_t& reg8(unsigned index) {
  static constexpr uint8_t registers::*kRegister[8] = {
      &registers::b, &registers::c, &registers::d, &registers::e,
      &registers::h, &registers::l, &registers::a, &registers::a};
  return regs.*kRegister[index & 7];
}

inline uint8_t readOperand(unsigned index) {
  return (index & 7) == kOperandHL ? readByte(HL()) : reg8(index);
}

inline void writeOperand(unsigned index, uint8_t value) {
  if ((index & 7) == kOperandHL) writeByte(HL(), value);
  else reg8(index) = value;
}
