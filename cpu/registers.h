// The CPU register file. Pairs (BC, DE, HL, AF) are not stored: they are
// composed from their halves when read, the first letter being the high byte.
#pragma once

#include <cstdint>
#include <string>

struct registers {
  uint8_t a;
  uint8_t f;  // flags: Z 0x80, N 0x40, H 0x20, C 0x10; bits 3-0 carry no flag
  uint8_t b;
  uint8_t c;
  uint8_t d;
  uint8_t e;
  uint8_t h;
  uint8_t l;
  uint16_t sp;
  uint16_t pc;

  // The debug console's register dump.
  std::string String() const;
};

extern registers regs;  // the one register file of the machine

inline uint16_t BC() { return static_cast<uint16_t>(regs.b << 8 | regs.c); }
inline uint16_t DE() { return static_cast<uint16_t>(regs.d << 8 | regs.e); }
inline uint16_t HL() { return static_cast<uint16_t>(regs.h << 8 | regs.l); }
inline void setBC(uint16_t v) { regs.b = v >> 8; regs.c = v & 0xFF; }
inline void setDE(uint16_t v) { regs.d = v >> 8; regs.e = v & 0xFF; }
inline void setHL(uint16_t v) { regs.h = v >> 8; regs.l = v & 0xFF; }
