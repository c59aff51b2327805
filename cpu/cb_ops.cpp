// CB-prefixed instructions. Rotates, shifts and swap (0x00-0x3F) set Z from
// the result, clear N and H, and put the bit shifted out into C (SWAP clears
// it). BIT, RES and SET (0x40-0xFF) take their operand from the second byte's
// low three bits. The (HL) forms work on a copy of the byte and always write
// it back through the bus, even when it did not change.
#include "cpu/cb_ops.h"

#include "cpu/cpu.h"
#include "cpu/flags.h"
#include "cpu/operand.h"

namespace {

void shiftResult(uint8_t& byte, uint8_t result, bool carry) {
  byte = result;
  regs.f &= ~(FLAG_N | FLAG_H);
  setFlag(FLAG_C, carry);
  setFlag(FLAG_Z, result == 0);
}

void sla(uint8_t& v) { shiftResult(v, static_cast<uint8_t>(v << 1), v & 0x80); }
void swap(uint8_t& v) { shiftResult(v, static_cast<uint8_t>(v << 4 | v >> 4), false); }
void srl(uint8_t& v) { shiftResult(v, v >> 1, v & 0x01); }

template <void (*Op)(uint8_t&)>
int64_t onHL() {
  const uint16_t hl = HL();
  uint8_t v = readByte(hl);
  Op(v);
  writeByte(hl, v);
  return 16;
}

int64_t testBit(uint8_t second, uint8_t mask) {
  const uint8_t v = readOperand(second);
  regs.f = (regs.f & 0x1F) | FLAG_H | ((v & mask) ? 0 : FLAG_Z);
  return (second & 7) == kOperandHL ? 16 : 8;
}

int64_t resetBit(uint8_t second, uint8_t mask) {
  writeOperand(second, readOperand(second) & ~mask);
  return (second & 7) == kOperandHL ? 16 : 8;
}

int64_t setBit(uint8_t second, uint8_t mask) {
  writeOperand(second, readOperand(second) | mask);
  return (second & 7) == kOperandHL ? 16 : 8;
}

}  // namespace

void rlc(uint8_t& v) { shiftResult(v, static_cast<uint8_t>(v << 1 | v >> 7), v & 0x80); }
void rrc(uint8_t& v) { shiftResult(v, static_cast<uint8_t>(v >> 1 | v << 7), v & 0x01); }
void rl(uint8_t& v) { shiftResult(v, static_cast<uint8_t>(v << 1 | carryIn()), v & 0x80); }
void rr(uint8_t& v) { shiftResult(v, static_cast<uint8_t>(v >> 1 | carryIn() << 7), v & 0x01); }
void sra(uint8_t& v) { shiftResult(v, static_cast<uint8_t>(v >> 1 | (v & 0x80)), v & 0x01); }

// One operation on each of the eight operands, named after the operand.
#define CB_ROW(name, op)                                        \
  int64_t name##_b(uint8_t) { op(regs.b); return 8; }          \
  int64_t name##_c(uint8_t) { op(regs.c); return 8; }          \
  int64_t name##_d(uint8_t) { op(regs.d); return 8; }          \
  int64_t name##_e(uint8_t) { op(regs.e); return 8; }          \
  int64_t name##_h(uint8_t) { op(regs.h); return 8; }          \
  int64_t name##_l(uint8_t) { op(regs.l); return 8; }          \
  int64_t name##_hl(uint8_t) { return onHL<op>(); }            \
  int64_t name##_a(uint8_t) { op(regs.a); return 8; }

CB_ROW(rlc, rlc)
CB_ROW(rrc, rrc)
CB_ROW(rl, rl)
CB_ROW(rr, rr)
CB_ROW(sla, sla)
CB_ROW(sra, sra)
CB_ROW(swap, swap)
CB_ROW(srl, srl)
#undef CB_ROW

#define CB_BIT(n)                                                              \
  int64_t bit_##n##_r(uint8_t second) { return testBit(second, 1u << n); }     \
  int64_t res_##n##_r(uint8_t second) { return resetBit(second, 1u << n); }    \
  int64_t set_##n##_r(uint8_t second) { return setBit(second, 1u << n); }

CB_BIT(0)
CB_BIT(1)
CB_BIT(2)
CB_BIT(3)
CB_BIT(4)
CB_BIT(5)
CB_BIT(6)
CB_BIT(7)
#undef CB_BIT

constexpr std::array<operations, 256> cb_op = {
    // 0x
    rlc_b, rlc_c, rlc_d, rlc_e, rlc_h, rlc_l, rlc_hl, rlc_a,
    rrc_b, rrc_c, rrc_d, rrc_e, rrc_h, rrc_l, rrc_hl, rrc_a,
    // 1x
    rl_b, rl_c, rl_d, rl_e, rl_h, rl_l, rl_hl, rl_a,
    rr_b, rr_c, rr_d, rr_e, rr_h, rr_l, rr_hl, rr_a,
    // 2x
    sla_b, sla_c, sla_d, sla_e, sla_h, sla_l, sla_hl, sla_a,
    sra_b, sra_c, sra_d, sra_e, sra_h, sra_l, sra_hl, sra_a,
    // 3x
    swap_b, swap_c, swap_d, swap_e, swap_h, swap_l, swap_hl, swap_a,
    srl_b, srl_c, srl_d, srl_e, srl_h, srl_l, srl_hl, srl_a,
    // 4x
    bit_0_r, bit_0_r, bit_0_r, bit_0_r, bit_0_r, bit_0_r, bit_0_r, bit_0_r,
    bit_1_r, bit_1_r, bit_1_r, bit_1_r, bit_1_r, bit_1_r, bit_1_r, bit_1_r,
    // 5x
    bit_2_r, bit_2_r, bit_2_r, bit_2_r, bit_2_r, bit_2_r, bit_2_r, bit_2_r,
    bit_3_r, bit_3_r, bit_3_r, bit_3_r, bit_3_r, bit_3_r, bit_3_r, bit_3_r,
    // 6x
    bit_4_r, bit_4_r, bit_4_r, bit_4_r, bit_4_r, bit_4_r, bit_4_r, bit_4_r,
    bit_5_r, bit_5_r, bit_5_r, bit_5_r, bit_5_r, bit_5_r, bit_5_r, bit_5_r,
    // 7x
    bit_6_r, bit_6_r, bit_6_r, bit_6_r, bit_6_r, bit_6_r, bit_6_r, bit_6_r,
    bit_7_r, bit_7_r, bit_7_r, bit_7_r, bit_7_r, bit_7_r, bit_7_r, bit_7_r,
    // 8x
    res_0_r, res_0_r, res_0_r, res_0_r, res_0_r, res_0_r, res_0_r, res_0_r,
    res_1_r, res_1_r, res_1_r, res_1_r, res_1_r, res_1_r, res_1_r, res_1_r,
    // 9x
    res_2_r, res_2_r, res_2_r, res_2_r, res_2_r, res_2_r, res_2_r, res_2_r,
    res_3_r, res_3_r, res_3_r, res_3_r, res_3_r, res_3_r, res_3_r, res_3_r,
    // Ax
    res_4_r, res_4_r, res_4_r, res_4_r, res_4_r, res_4_r, res_4_r, res_4_r,
    res_5_r, res_5_r, res_5_r, res_5_r, res_5_r, res_5_r, res_5_r, res_5_r,
    // Bx
    res_6_r, res_6_r, res_6_r, res_6_r, res_6_r, res_6_r, res_6_r, res_6_r,
    res_7_r, res_7_r, res_7_r, res_7_r, res_7_r, res_7_r, res_7_r, res_7_r,
    // Cx
    set_0_r, set_0_r, set_0_r, set_0_r, set_0_r, set_0_r, set_0_r, set_0_r,
    set_1_r, set_1_r, set_1_r, set_1_r, set_1_r, set_1_r, set_1_r, set_1_r,
    // Dx
    set_2_r, set_2_r, set_2_r, set_2_r, set_2_r, set_2_r, set_2_r, set_2_r,
    set_3_r, set_3_r, set_3_r, set_3_r, set_3_r, set_3_r, set_3_r, set_3_r,
    // Ex
    set_4_r, set_4_r, set_4_r, set_4_r, set_4_r, set_4_r, set_4_r, set_4_r,
    set_5_r, set_5_r, set_5_r, set_5_r, set_5_r, set_5_r, set_5_r, set_5_r,
    // Fx
    set_6_r, set_6_r, set_6_r, set_6_r, set_6_r, set_6_r, set_6_r, set_6_r,
    set_7_r, set_7_r, set_7_r, set_7_r, set_7_r, set_7_r, set_7_r, set_7_r,
};