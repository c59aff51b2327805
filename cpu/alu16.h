// 16-bit arithmetic and the one-byte accumulator rotates, once for every view
// of the machine (see cpu/access.h).
#pragma once

#include "cpu/access.h"
#include "cpu/alu.h"
#include "cpu/loads.h"

namespace isa {

// ADD HL,rr: H is the carry out of bit 11, C the carry out of bit 15; Z stays.
template <class M>
inline void addHl(M& m, unsigned v) {
  const unsigned before = hl(m), s = before + v;
  m.r.f = flags(m.r.f, m.r.f & FLAG_Z, false, ((before ^ v ^ s) & 0x1000) != 0, s > 0xFFFF);
  setHl(m, s & 0xFFFF);
}

// SP plus a signed offset. H and C are the carries out of bits 3 and 7 of the
// unsigned addition of SP's low byte and the offset byte, whatever its sign.
template <class M>
inline uint16_t spPlusOffset(M& m) {
  const uint8_t n = fetch8(m);
  const unsigned sp = m.r.sp;
  const unsigned s = (sp + static_cast<unsigned>(static_cast<int8_t>(n))) & 0xFFFF;
  m.r.f = flags(m.r.f, false, false, (sp & 0x0F) + (n & 0x0F) > 0x0F, (sp & 0xFF) + n > 0xFF);
  return static_cast<uint16_t>(s);
}

// The accumulator rotates clear Z even when A becomes 0.
template <class M>
inline void rotateA(M& m, uint8_t result, bool carry) {
  m.r.a = result;
  m.r.f = flags(m.r.f, false, false, false, carry);
}

template <class M>
int64_t add_hl_bc(M& m, uint8_t) {
  addHl(m, bc(m));
  return 8;
}
template <class M>
int64_t add_hl_de(M& m, uint8_t) {
  addHl(m, de(m));
  return 8;
}
template <class M>
int64_t add_hl_hl(M& m, uint8_t) {
  addHl(m, hl(m));
  return 8;
}
template <class M>
int64_t add_hl_sp(M& m, uint8_t) {
  addHl(m, m.r.sp);
  return 8;
}

template <class M>
int64_t add_sp_xx(M& m, uint8_t) {
  m.r.sp = spPlusOffset(m);
  return 16;
}
template <class M>
int64_t ld_hl_sp(M& m, uint8_t) {
  setHl(m, spPlusOffset(m));
  return 12;
}

template <class M>
int64_t inc_bc(M& m, uint8_t) {
  stepIdu(m, bc(m));
  setBc(m, bc(m) + 1);
  return 8;
}
template <class M>
int64_t inc_de(M& m, uint8_t) {
  stepIdu(m, de(m));
  setDe(m, de(m) + 1);
  return 8;
}
template <class M>
int64_t inc_hl(M& m, uint8_t) {
  stepIdu(m, hl(m));
  setHl(m, hl(m) + 1);
  return 8;
}
template <class M>
int64_t inc_sp(M& m, uint8_t) {
  stepIdu(m, m.r.sp);
  ++m.r.sp;
  return 8;
}
template <class M>
int64_t dec_bc(M& m, uint8_t) {
  stepIdu(m, bc(m));
  setBc(m, bc(m) - 1);
  return 8;
}
template <class M>
int64_t dec_de(M& m, uint8_t) {
  stepIdu(m, de(m));
  setDe(m, de(m) - 1);
  return 8;
}
template <class M>
int64_t dec_hl(M& m, uint8_t) {
  stepIdu(m, hl(m));
  setHl(m, hl(m) - 1);
  return 8;
}
template <class M>
int64_t dec_sp(M& m, uint8_t) {
  stepIdu(m, m.r.sp);
  --m.r.sp;
  return 8;
}

template <class M>
int64_t rlca(M& m, uint8_t) {
  const uint8_t a = m.r.a;
  rotateA(m, static_cast<uint8_t>(a << 1 | a >> 7), a & 0x80);
  return 4;
}
template <class M>
int64_t rrca(M& m, uint8_t) {
  const uint8_t a = m.r.a;
  rotateA(m, static_cast<uint8_t>(a >> 1 | a << 7), a & 0x01);
  return 4;
}
template <class M>
int64_t rla(M& m, uint8_t) {
  const uint8_t a = m.r.a;
  rotateA(m, static_cast<uint8_t>(a << 1 | carryIn(m)), a & 0x80);
  return 4;
}
template <class M>
int64_t rra(M& m, uint8_t) {
  const uint8_t a = m.r.a;
  rotateA(m, static_cast<uint8_t>(a >> 1 | carryIn(m) << 7), a & 0x01);
  return 4;
}

}  // namespace isa
