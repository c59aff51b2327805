// 8-bit arithmetic and logic. Carries are computed on unsigned values wide
// enough to hold them; results are cut to 8 bits only when stored.
#include "cpu/cpu.h"
#include "cpu/flags.h"
#include "cpu/operand.h"
#include "cpu/ops.h"

namespace {

void add(unsigned v, unsigned c) {
  const unsigned a = regs.a, sum = a + v + c;
  setFlag(FLAG_H, halfCarryAdd(a, v, c));
  setFlag(FLAG_C, sum > 0xFF);
  setFlag(FLAG_N, false);
  regs.a = sum & 0xFF;
  setFlag(FLAG_Z, regs.a == 0);
}

// Sets the flags of a - v - c and returns the result; CP keeps a.
uint8_t subtract(unsigned v, unsigned c) {
  const unsigned a = regs.a;
  setFlag(FLAG_N, true);
  setFlag(FLAG_C, v + c > a);
  setFlag(FLAG_H, halfBorrowSub(a, v, c));
  const uint8_t result = (a - v - c) & 0xFF;
  setFlag(FLAG_Z, result == 0);
  return result;
}

void logic(uint8_t result, bool halfCarry) {
  regs.a = result;
  setFlag(FLAG_Z, result == 0);
  setFlag(FLAG_N, false);
  setFlag(FLAG_H, halfCarry);
  setFlag(FLAG_C, false);
}

// The (HL) form of a register family costs 4 cycles more.
int64_t regCycles(uint8_t opcode) { return (opcode & 7) == kOperandHL ? 8 : 4; }

uint8_t inc(uint8_t v) {
  setFlag(FLAG_H, (v & 0x0F) == 0x0F);
  const uint8_t r = v + 1;
  setFlag(FLAG_Z, r == 0);
  setFlag(FLAG_N, false);
  return r;
}

uint8_t dec(uint8_t v) {
  setFlag(FLAG_H, (v & 0x0F) == 0x00);
  const uint8_t r = v - 1;
  setFlag(FLAG_Z, r == 0);
  setFlag(FLAG_N, true);
  return r;
}

}  // namespace

int64_t add_a_x(uint8_t op) { add(readOperand(op), 0); return regCycles(op); }
int64_t adc_a_x(uint8_t op) { add(readOperand(op), carryIn()); return regCycles(op); }
int64_t sub_x(uint8_t op) { regs.a = subtract(readOperand(op), 0); return regCycles(op); }
int64_t sbc_a_x(uint8_t op) {
  const uint8_t v = readOperand(op);
  regs.a = subtract(v, carryIn());
  return regCycles(op);
}
int64_t and_x(uint8_t op) { logic(regs.a & readOperand(op), true); return regCycles(op); }
int64_t xor_x(uint8_t op) { logic(regs.a ^ readOperand(op), false); return regCycles(op); }
int64_t or_x(uint8_t op) { logic(regs.a | readOperand(op), false); return regCycles(op); }
int64_t cp_x(uint8_t op) { subtract(readOperand(op), 0); return regCycles(op); }

int64_t add_a_xx(uint8_t) { add(fetch8(), 0); return 8; }
int64_t adc_a_xx(uint8_t) { const uint8_t n = fetch8(); add(n, carryIn()); return 8; }
int64_t sub_xx(uint8_t) { regs.a = subtract(fetch8(), 0); return 8; }
int64_t sbc_a_xx(uint8_t) { const uint8_t n = fetch8(); regs.a = subtract(n, carryIn()); return 8; }
int64_t and_xx(uint8_t) { logic(regs.a & fetch8(), true); return 8; }
int64_t xor_xx(uint8_t) { logic(regs.a ^ fetch8(), false); return 8; }
int64_t or_xx(uint8_t) { logic(regs.a | fetch8(), false); return 8; }
int64_t cp_xx(uint8_t) { subtract(fetch8(), 0); return 8; }

int64_t inc_b(uint8_t) { regs.b = inc(regs.b); return 4; }
int64_t inc_c(uint8_t) { regs.c = inc(regs.c); return 4; }
int64_t inc_d(uint8_t) { regs.d = inc(regs.d); return 4; }
int64_t inc_e(uint8_t) { regs.e = inc(regs.e); return 4; }
int64_t inc_h(uint8_t) { regs.h = inc(regs.h); return 4; }
int64_t inc_l(uint8_t) { regs.l = inc(regs.l); return 4; }
int64_t inc_a(uint8_t) { regs.a = inc(regs.a); return 4; }
int64_t dec_b(uint8_t) { regs.b = dec(regs.b); return 4; }
int64_t dec_c(uint8_t) { regs.c = dec(regs.c); return 4; }
int64_t dec_d(uint8_t) { regs.d = dec(regs.d); return 4; }
int64_t dec_e(uint8_t) { regs.e = dec(regs.e); return 4; }
int64_t dec_h(uint8_t) { regs.h = dec(regs.h); return 4; }
int64_t dec_l(uint8_t) { regs.l = dec(regs.l); return 4; }
int64_t dec_a(uint8_t) { regs.a = dec(regs.a); return 4; }

// The flags come from the value read and the value computed, never from a
// second read of the cell, whatever the write does there.
int64_t inc_bhl(uint8_t) {
  const uint16_t hl = HL();
  const uint8_t r = inc(readByte(hl));
  writeByte(hl, r);
  return 12;
}
int64_t dec_bhl(uint8_t) {
  const uint16_t hl = HL();
  const uint8_t r = dec(readByte(hl));
  writeByte(hl, r);
  return 12;
}

// Decimal adjust after a BCD addition (N clear) or subtraction (N set). It can
// set C but never clears it.
int64_t daa(uint8_t) {
  unsigned t = regs.a;
  if (flag(FLAG_N)) {
    if (flag(FLAG_H)) t = (t - 6) & 0xFF;
    if (flag(FLAG_C)) t = (t - 0x60) & 0xFFFF;
  } else {
    if (flag(FLAG_H) || (t & 0x0F) > 9) t += 6;
    if (flag(FLAG_C) || t > 0x9F) t += 0x60;
  }
  if (t >= 0x100) setFlag(FLAG_C, true);
  regs.a = t & 0xFF;
  setFlag(FLAG_Z, regs.a == 0);
  setFlag(FLAG_H, false);
  return 4;
}

int64_t cpl(uint8_t) {
  regs.a ^= 0xFF;
  regs.f |= FLAG_N | FLAG_H;
  return 4;
}
int64_t scf(uint8_t) {
  regs.f = (regs.f & ~(FLAG_N | FLAG_H)) | FLAG_C;
  return 4;
}
int64_t ccf(uint8_t) {
  regs.f = (regs.f & ~(FLAG_N | FLAG_H)) ^ FLAG_C;
  return 4;
}
