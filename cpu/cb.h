// CB-prefixed instructions, once for every view of the machine (see
// cpu/access.h). Rotates, shifts and swap (0x00-0x3F) set Z from the result,
// clear N and H, and put the bit shifted out into C (SWAP clears it). BIT,
// RES and SET (0x40-0xFF) take their operand from the second byte's low three
// bits. The (HL) forms work on a copy of the byte and always write it back
// through the bus, even when it did not change.
#pragma once

#include "cpu/access.h"
#include "cpu/alu.h"

namespace isa {

// Common last step of the rotates, shifts and swap: the caller passes the finished 8-bit result
// and the bit that left it, and F is stored once, with bits 3-0 kept. Callers that need the old C
// must read it while building the arguments, because it is gone after this store.
template <class M>
inline uint8_t shiftResult(M& m, uint8_t result, bool carry) {
  m.r.f = flags(m.r.f, result == 0, false, false, carry);
  return result;
}

// Bit 7 goes both to bit 0 and to C, and the old C is ignored: 0x85 gives 0x0B with C set. Unlike
// rlca, a zero result sets Z.
template <class M>
inline uint8_t rlc(M& m, uint8_t v) {
  return shiftResult(m, static_cast<uint8_t>(v << 1 | v >> 7), v & 0x80);
}
template <class M>
inline uint8_t rrc(M& m, uint8_t v) {
  return shiftResult(m, static_cast<uint8_t>(v >> 1 | v << 7), v & 0x01);
}
// A nine-bit rotate through C: the old C enters at bit 0 and bit 7 becomes the new C. With C
// clear, 0x80 gives 0x00 with Z and C set.
template <class M>
inline uint8_t rl(M& m, uint8_t v) {
  return shiftResult(m, static_cast<uint8_t>(v << 1 | carryIn(m)), v & 0x80);
}
template <class M>
inline uint8_t rr(M& m, uint8_t v) {
  // carryIn is 0 or 1, so the shift by 7 places the old C in bit 7: 0x01 with C set gives 0x80,
  // and C stays set.
  return shiftResult(m, static_cast<uint8_t>(v >> 1 | carryIn(m) << 7), v & 0x01);
}
template <class M>
inline uint8_t sla(M& m, uint8_t v) {
  // The cast drops the bit moved past bit 7, so the carry is tested on v and not on the result.
  return shiftResult(m, static_cast<uint8_t>(v << 1), v & 0x80);
}
// Bit 7 is copied back, so a signed value keeps its sign and is halved rounding down: 0x81 (-127)
// gives 0xC0 (-64) with C set.
template <class M>
inline uint8_t sra(M& m, uint8_t v) {
  return shiftResult(m, static_cast<uint8_t>(v >> 1 | (v & 0x80)), v & 0x01);
}
// Exchanges the two halves of the byte: 0xF1 gives 0x1F.
template <class M>
inline uint8_t swap(M& m, uint8_t v) {
  return shiftResult(m, static_cast<uint8_t>(v << 4 | v >> 4), false);
}
// Zero enters at bit 7, so 0x01 gives 0x00 with both Z and C set.
template <class M>
inline uint8_t srl(M& m, uint8_t v) {
  return shiftResult(m, v >> 1, v & 0x01);
}

template <class M>
inline int64_t testBit(M& m, uint8_t second, uint8_t mask) {
  const uint8_t v = readOperand(m, second);
  m.r.f = (m.r.f & 0x1F) | FLAG_H | ((v & mask) ? 0 : FLAG_Z);
  if constexpr (kTimed<M>) return (second & 7) == kOperandHL ? 12 : 8;  // a read, no write
  return (second & 7) == kOperandHL ? 16 : 8;
}

// F is untouched here and in setBit. The whole second byte can be passed because the operand
// helpers look only at its low three bits: 0x86 with mask 0x01 selects index 6, so the byte at HL
// is read, loses bit 0 and is written back.
template <class M>
inline int64_t resetBit(M& m, uint8_t second, uint8_t mask) {
  writeOperand(m, second, readOperand(m, second) & ~mask);
  return (second & 7) == kOperandHL ? 16 : 8;
}

template <class M>
inline int64_t setBit(M& m, uint8_t second, uint8_t mask) {
  writeOperand(m, second, readOperand(m, second) | mask);
  return (second & 7) == kOperandHL ? 16 : 8;
}

// One operation on each of the eight operands, named after the operand.
#define LUMACART_CB_ROW(name)                   \
  template <class M>                            \
  int64_t name##_b(M& m, uint8_t) {             \
    m.r.b = name(m, m.r.b);                     \
    return 8;                                   \
  }                                             \
  template <class M>                            \
  int64_t name##_c(M& m, uint8_t) {             \
    m.r.c = name(m, m.r.c);                     \
    return 8;                                   \
  }                                             \
  template <class M>                            \
  int64_t name##_d(M& m, uint8_t) {             \
    m.r.d = name(m, m.r.d);                     \
    return 8;                                   \
  }                                             \
  template <class M>                            \
  int64_t name##_e(M& m, uint8_t) {             \
    m.r.e = name(m, m.r.e);                     \
    return 8;                                   \
  }                                             \
  template <class M>                            \
  int64_t name##_h(M& m, uint8_t) {             \
    m.r.h = name(m, m.r.h);                     \
    return 8;                                   \
  }                                             \
  template <class M>                            \
  int64_t name##_l(M& m, uint8_t) {             \
    m.r.l = name(m, m.r.l);                     \
    return 8;                                   \
  }                                             \
  template <class M>                            \
  int64_t name##_hl(M& m, uint8_t) {            \
    const uint16_t address = hl(m);             \
    const uint8_t v = name(m, m.read(address)); \
    m.write(address, v);                        \
    return 16;                                  \
  }                                             \
  template <class M>                            \
  int64_t name##_a(M& m, uint8_t) {             \
    m.r.a = name(m, m.r.a);                     \
    return 8;                                   \
  }

// Each row defines eight handlers, rlc_b to rlc_a, with the operand fixed by the name, so the
// opcode argument is unused. In the _hl form F is stored before the write goes out.
LUMACART_CB_ROW(rlc)
LUMACART_CB_ROW(rrc)
LUMACART_CB_ROW(rl)
LUMACART_CB_ROW(rr)
LUMACART_CB_ROW(sla)
LUMACART_CB_ROW(sra)
LUMACART_CB_ROW(swap)
LUMACART_CB_ROW(srl)
#undef LUMACART_CB_ROW

#define LUMACART_CB_BIT(n)                    \
  template <class M>                          \
  int64_t bit_##n##_r(M& m, uint8_t second) { \
    return testBit(m, second, 1u << n);       \
  }                                           \
  template <class M>                          \
  int64_t res_##n##_r(M& m, uint8_t second) { \
    return resetBit(m, second, 1u << n);      \
  }                                           \
  template <class M>                          \
  int64_t set_##n##_r(M& m, uint8_t second) { \
    return setBit(m, second, 1u << n);        \
  }

LUMACART_CB_BIT(0)
LUMACART_CB_BIT(1)
LUMACART_CB_BIT(2)
LUMACART_CB_BIT(3)
LUMACART_CB_BIT(4)
LUMACART_CB_BIT(5)
LUMACART_CB_BIT(6)
LUMACART_CB_BIT(7)
#undef LUMACART_CB_BIT

// The 0xCB prefix: the second byte selects the instruction.
template <class M>
int64_t many_ops(M& m, uint8_t) {
  // fetch8 moves pc past the second byte before the selected instruction runs, and that
  // instruction's cycle count is returned with nothing added for the prefix.
  return m.cb(fetch8(m));
}

}  // namespace isa
