// What an instruction sees of the machine: the register file, the bus, ime
// and the halt. Every handler body is written once, as a template over such a
// view, so that the opcode tables and the frame loop's fast steps run the
// very same code.
//
// A view M has: r, the register file (a reference to regs, or the fast
// steps' own copy); read(address), a CPU read through the bus;
// peek(address), a read straight from ram (the 16-bit immediates and pops
// read memory that way); write(address, value), a CPU write through the bus;
// setIme(on); halt(); and cb(second), which runs the CB-prefixed instruction
// of that second byte. GlobalCpu is the view on the machine's globals. A view
// that times each M-cycle (kTimed, machine/timed.cpp) also has idle(), an
// internal cycle, setImeAfterNext(), EI's delayed enable, and lock(), an
// undefined opcode's lock-up; its pushes write the high byte first, as the
// hardware does.
#pragma once

#include <cstdint>

#include "cpu/flags.h"
#include "cpu/registers.h"
#include "memory/memory.h"

extern bool ime;
extern bool halted;

struct GlobalCpu {
  registers& r = regs;
  static uint8_t read(uint16_t address) { return readByte(address); }
  static uint8_t peek(uint16_t address) { return ram[address]; }
  static void write(uint16_t address, uint8_t value) { writeByte(address, value); }
  static void setIme(bool on) { ime = on; }
  static void halt() { halted = true; }
  static int64_t cb(uint8_t second);
};

// An opcode table's handler: an instruction's body on the machine's globals.
// One function for each body, however many opcodes share it.
template <int64_t (*kBody)(GlobalCpu&, uint8_t)>
int64_t onGlobals(uint8_t opcode) {
  GlobalCpu m;
  return kBody(m, opcode);
}

// A cell of an opcode grid (cpu/opcode_grid.h) as its table's entry.
#define LUMACART_TABLE_ENTRY(opcode, name, mnemonic) &onGlobals<&isa::name<GlobalCpu>>,

namespace isa {

template <class M>
inline constexpr bool kTimed = requires { requires M::kTimed; };

// An M-cycle without a bus access, on the views that time them.
template <class M>
inline void idle(M& m) {
  if constexpr (kTimed<M>) m.idle();
}

// A 16-bit increment or decrement of value in an M-cycle of its own: on the
// hardware it puts value on the address bus (the OAM corruption bug).
template <class M>
inline void stepIdu(M& m, uint16_t value) {
  if constexpr (kTimed<M>) {
    m.idle();
    m.idu(value);
  }
}
// The same in the M-cycle of the access just made.
template <class M>
inline void iduWithAccess(M& m, uint16_t value) {
  if constexpr (kTimed<M>) m.idu(value);
}

// F from the four flags at once; bits 3-0 keep what they held.
inline uint8_t flags(uint8_t f, bool z, bool n, bool h, bool c) {
  return static_cast<uint8_t>((f & 0x0F) | (z ? FLAG_Z : 0) | (n ? FLAG_N : 0) | (h ? FLAG_H : 0) |
                              (c ? FLAG_C : 0));
}

inline uint16_t pair(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

template <class M>
inline uint16_t hl(M& m) {
  return pair(m.r.h, m.r.l);
}
template <class M>
inline void setHl(M& m, uint16_t v) {
  m.r.h = v >> 8, m.r.l = v & 0xFF;
}

// An 8-bit immediate goes through the bus, a 16-bit immediate is read straight from ram.
template <class M>
inline uint8_t fetch8(M& m) {
  return m.read(m.r.pc++);
}

template <class M>
inline uint16_t fetch16(M& m) {
  const uint8_t lo = m.peek(m.r.pc);
  const uint8_t hi = m.peek(static_cast<uint16_t>(m.r.pc + 1));
  m.r.pc += 2;
  return pair(hi, lo);
}

// Little-endian through the bus: the low byte at address, then the high byte
// at address + 1 (wrapping).
template <class M>
inline void write16(M& m, uint16_t address, uint16_t value) {
  m.write(address, value & 0xFF);
  m.write(static_cast<uint16_t>(address + 1), value >> 8);
}

// Stack: a push lowers sp and writes through the bus; a pop reads ram directly.
// On the hardware a push's internal cycle comes first, then the high byte.
template <class M>
inline void push16(M& m, uint16_t value) {
  if constexpr (kTimed<M>) {
    stepIdu(m, m.r.sp);
    m.write(--m.r.sp, value >> 8);
    iduWithAccess(m, m.r.sp);
    m.write(--m.r.sp, value & 0xFF);
  } else {
    m.r.sp -= 2;
    write16(m, m.r.sp, value);
  }
}

template <class M>
inline uint16_t pop16(M& m) {
  if constexpr (kTimed<M>) {
    const uint8_t lo = m.read(m.r.sp);
    iduWithAccess(m, m.r.sp);
    const uint8_t hi = m.read(static_cast<uint16_t>(m.r.sp + 1));
    m.r.sp += 2;
    return pair(hi, lo);
  }
  const uint8_t lo = m.peek(m.r.sp);
  const uint8_t hi = m.peek(static_cast<uint16_t>(m.r.sp + 1));
  m.r.sp += 2;
  return pair(hi, lo);
}

// The 8-bit operand of an opcode's three-bit field, in the order B, C, D, E,
// H, L, (HL), A. Index 6 is the byte at HL, reached through the bus; reg()
// serves the other seven (6 names A there too). With the index a constant, as
// in the fast steps, each folds to the one register.
inline constexpr unsigned kOperandHL = 6;

template <class M>
inline uint8_t& reg(M& m, unsigned index) {
  switch (index & 7) {
    case 0:
      return m.r.b;
    case 1:
      return m.r.c;
    case 2:
      return m.r.d;
    case 3:
      return m.r.e;
    case 4:
      return m.r.h;
    case 5:
      return m.r.l;
    default:
      return m.r.a;
  }
}

template <class M>
inline uint8_t readOperand(M& m, unsigned index) {
  return (index & 7) == kOperandHL ? m.read(hl(m)) : reg(m, index);
}

template <class M>
inline void writeOperand(M& m, unsigned index, uint8_t value) {
  if ((index & 7) == kOperandHL)
    m.write(hl(m), value);
  else
    reg(m, index) = value;
}

}  // namespace isa
