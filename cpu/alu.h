// 8-bit arithmetic and logic, once for every view of the machine (see
// cpu/access.h). Carries are computed on unsigned values wide enough to hold
// them; results are cut to 8 bits only when stored. Each handler stores F once.
#pragma once

#include "cpu/access.h"

namespace isa {

template <class M>
inline unsigned carryIn(M& m) {
  return (m.r.f & FLAG_C) ? 1u : 0u;
}

template <class M>
inline void add(M& m, unsigned v, unsigned c) {
  const unsigned a = m.r.a, sum = a + v + c;
  m.r.a = sum & 0xFF;
  m.r.f = flags(m.r.f, (sum & 0xFF) == 0, false, halfCarryAdd(a, v, c), sum > 0xFF);
}

// Sets the flags of a - v - c and returns the result; CP keeps a.
template <class M>
inline uint8_t subtract(M& m, unsigned v, unsigned c) {
  const unsigned a = m.r.a;
  const uint8_t result = (a - v - c) & 0xFF;
  m.r.f = flags(m.r.f, result == 0, true, halfBorrowSub(a, v, c), v + c > a);
  return result;
}

template <class M>
inline void logic(M& m, uint8_t result, bool halfCarry) {
  m.r.a = result;
  m.r.f = flags(m.r.f, result == 0, false, halfCarry, false);
}

// The (HL) form of a register family costs 4 cycles more.
inline int64_t regCycles(uint8_t opcode) { return (opcode & 7) == kOperandHL ? 8 : 4; }

// INC and DEC keep C.
template <class M>
inline uint8_t inc(M& m, uint8_t v) {
  const uint8_t r = v + 1;
  m.r.f = flags(m.r.f, r == 0, false, (v & 0x0F) == 0x0F, m.r.f & FLAG_C);
  return r;
}

template <class M>
inline uint8_t dec(M& m, uint8_t v) {
  const uint8_t r = v - 1;
  m.r.f = flags(m.r.f, r == 0, true, (v & 0x0F) == 0x00, m.r.f & FLAG_C);
  return r;
}

template <class M>
int64_t add_a_x(M& m, uint8_t op) {
  add(m, readOperand(m, op), 0);
  return regCycles(op);
}
template <class M>
int64_t adc_a_x(M& m, uint8_t op) {
  const uint8_t v = readOperand(m, op);
  add(m, v, carryIn(m));
  return regCycles(op);
}
template <class M>
int64_t sub_x(M& m, uint8_t op) {
  m.r.a = subtract(m, readOperand(m, op), 0);
  return regCycles(op);
}
template <class M>
int64_t sbc_a_x(M& m, uint8_t op) {
  const uint8_t v = readOperand(m, op);
  m.r.a = subtract(m, v, carryIn(m));
  return regCycles(op);
}
template <class M>
int64_t and_x(M& m, uint8_t op) {
  logic(m, m.r.a & readOperand(m, op), true);
  return regCycles(op);
}
template <class M>
int64_t xor_x(M& m, uint8_t op) {
  logic(m, m.r.a ^ readOperand(m, op), false);
  return regCycles(op);
}
template <class M>
int64_t or_x(M& m, uint8_t op) {
  logic(m, m.r.a | readOperand(m, op), false);
  return regCycles(op);
}
template <class M>
int64_t cp_x(M& m, uint8_t op) {
  subtract(m, readOperand(m, op), 0);
  return regCycles(op);
}

template <class M>
int64_t add_a_xx(M& m, uint8_t) {
  add(m, fetch8(m), 0);
  return 8;
}
template <class M>
int64_t adc_a_xx(M& m, uint8_t) {
  const uint8_t n = fetch8(m);
  add(m, n, carryIn(m));
  return 8;
}
template <class M>
int64_t sub_xx(M& m, uint8_t) {
  m.r.a = subtract(m, fetch8(m), 0);
  return 8;
}
template <class M>
int64_t sbc_a_xx(M& m, uint8_t) {
  const uint8_t n = fetch8(m);
  m.r.a = subtract(m, n, carryIn(m));
  return 8;
}
template <class M>
int64_t and_xx(M& m, uint8_t) {
  logic(m, m.r.a & fetch8(m), true);
  return 8;
}
template <class M>
int64_t xor_xx(M& m, uint8_t) {
  logic(m, m.r.a ^ fetch8(m), false);
  return 8;
}
template <class M>
int64_t or_xx(M& m, uint8_t) {
  logic(m, m.r.a | fetch8(m), false);
  return 8;
}
template <class M>
int64_t cp_xx(M& m, uint8_t) {
  subtract(m, fetch8(m), 0);
  return 8;
}

template <class M>
int64_t inc_b(M& m, uint8_t) {
  m.r.b = inc(m, m.r.b);
  return 4;
}
template <class M>
int64_t inc_c(M& m, uint8_t) {
  m.r.c = inc(m, m.r.c);
  return 4;
}
template <class M>
int64_t inc_d(M& m, uint8_t) {
  m.r.d = inc(m, m.r.d);
  return 4;
}
template <class M>
int64_t inc_e(M& m, uint8_t) {
  m.r.e = inc(m, m.r.e);
  return 4;
}
template <class M>
int64_t inc_h(M& m, uint8_t) {
  m.r.h = inc(m, m.r.h);
  return 4;
}
template <class M>
int64_t inc_l(M& m, uint8_t) {
  m.r.l = inc(m, m.r.l);
  return 4;
}
template <class M>
int64_t inc_a(M& m, uint8_t) {
  m.r.a = inc(m, m.r.a);
  return 4;
}
template <class M>
int64_t dec_b(M& m, uint8_t) {
  m.r.b = dec(m, m.r.b);
  return 4;
}
template <class M>
int64_t dec_c(M& m, uint8_t) {
  m.r.c = dec(m, m.r.c);
  return 4;
}
template <class M>
int64_t dec_d(M& m, uint8_t) {
  m.r.d = dec(m, m.r.d);
  return 4;
}
template <class M>
int64_t dec_e(M& m, uint8_t) {
  m.r.e = dec(m, m.r.e);
  return 4;
}
template <class M>
int64_t dec_h(M& m, uint8_t) {
  m.r.h = dec(m, m.r.h);
  return 4;
}
template <class M>
int64_t dec_l(M& m, uint8_t) {
  m.r.l = dec(m, m.r.l);
  return 4;
}
template <class M>
int64_t dec_a(M& m, uint8_t) {
  m.r.a = dec(m, m.r.a);
  return 4;
}

// The flags come from the value read and the value computed, never from a
// second read of the cell, whatever the write does there.
template <class M>
int64_t inc_bhl(M& m, uint8_t) {
  const uint16_t address = hl(m);
  const uint8_t r = inc(m, m.read(address));
  m.write(address, r);
  return 12;
}
template <class M>
int64_t dec_bhl(M& m, uint8_t) {
  const uint16_t address = hl(m);
  const uint8_t r = dec(m, m.read(address));
  m.write(address, r);
  return 12;
}

// Decimal adjust after a BCD addition (N clear) or subtraction (N set). It can
// set C but never clears it; N stays.
template <class M>
int64_t daa(M& m, uint8_t) {
  const uint8_t f = m.r.f;
  unsigned t = m.r.a;
  if (f & FLAG_N) {
    if (f & FLAG_H) t = (t - 6) & 0xFF;
    if (f & FLAG_C) t = (t - 0x60) & 0xFFFF;
  } else {
    if ((f & FLAG_H) || (t & 0x0F) > 9) t += 6;
    if ((f & FLAG_C) || t > 0x9F) t += 0x60;
  }
  m.r.a = t & 0xFF;
  m.r.f = flags(f, (t & 0xFF) == 0, f & FLAG_N, false, (f & FLAG_C) || t >= 0x100);
  return 4;
}

template <class M>
int64_t cpl(M& m, uint8_t) {
  m.r.a ^= 0xFF;
  m.r.f |= FLAG_N | FLAG_H;
  return 4;
}
template <class M>
int64_t scf(M& m, uint8_t) {
  m.r.f = (m.r.f & ~(FLAG_N | FLAG_H)) | FLAG_C;
  return 4;
}
template <class M>
int64_t ccf(M& m, uint8_t) {
  m.r.f = (m.r.f & ~(FLAG_N | FLAG_H)) ^ FLAG_C;
  return 4;
}

}  // namespace isa
