// Loads and the stack, once for every view of the machine (see
// cpu/access.h): nothing here changes a flag except POP AF.
#pragma once

#include "cpu/access.h"

namespace isa {

template <class M>
inline uint16_t bc(M& m) {
  return pair(m.r.b, m.r.c);
}
template <class M>
inline uint16_t de(M& m) {
  return pair(m.r.d, m.r.e);
}
// The parameter narrows to 16 bits, so a caller may pass bc(m) + 1 or bc(m) - 1 without masking:
// 0xFFFF + 1 arrives as 0x0000. B takes the high byte and C the low one, so 0x12FF gives B 0x12
// and C 0xFF.
template <class M>
inline void setBc(M& m, uint16_t v) {
  m.r.b = v >> 8, m.r.c = v & 0xFF;
}
template <class M>
inline void setDe(M& m, uint16_t v) {
  m.r.d = v >> 8, m.r.e = v & 0xFF;
}

// LD r,r' / LD r,(HL) / LD (HL),r: destination in bits 5-3, source in bits 2-0.
template <class M>
int64_t ld_x_y(M& m, uint8_t opcode) {
  // Opcode 0x46 is 01 000 110: destination 0 is B, source 6 is the byte at HL. The pattern with 6
  // in both fields, 0x76, never arrives here because the grid gives it to halt.
  const unsigned dst = (opcode >> 3) & 7, src = opcode & 7;
  writeOperand(m, dst, readOperand(m, src));
  // Going through (HL) costs a second bus access on top of the opcode fetch, hence 8 cycles
  // instead of 4.
  return (dst == kOperandHL || src == kOperandHL) ? 8 : 4;
}

template <class M>
int64_t ld_phl_a(M& m, uint8_t) {
  m.write(hl(m), m.r.a);
  return 8;
}

template <class M>
int64_t ld_b_xx(M& m, uint8_t) {
  m.r.b = fetch8(m);
  return 8;
}
template <class M>
int64_t ld_c_xx(M& m, uint8_t) {
  m.r.c = fetch8(m);
  return 8;
}
template <class M>
int64_t ld_d_xx(M& m, uint8_t) {
  m.r.d = fetch8(m);
  return 8;
}
template <class M>
int64_t ld_e_xx(M& m, uint8_t) {
  m.r.e = fetch8(m);
  return 8;
}
template <class M>
int64_t ld_h_xx(M& m, uint8_t) {
  m.r.h = fetch8(m);
  return 8;
}
template <class M>
int64_t ld_l_xx(M& m, uint8_t) {
  m.r.l = fetch8(m);
  return 8;
}
template <class M>
int64_t ld_a_xx(M& m, uint8_t) {
  m.r.a = fetch8(m);
  return 8;
}
template <class M>
int64_t ld_hl_xx(M& m, uint8_t) {
  // The immediate is fetched before HL's byte is written, so the bus sees the accesses in program
  // order: opcode, n, then the write, 4 cycles each.
  const uint8_t n = fetch8(m);
  m.write(hl(m), n);
  return 12;
}

template <class M>
int64_t ld_bc_a(M& m, uint8_t) {
  m.write(bc(m), m.r.a);
  return 8;
}
template <class M>
int64_t ld_a_bc(M& m, uint8_t) {
  m.r.a = m.read(bc(m));
  return 8;
}
template <class M>
int64_t ld_de_a(M& m, uint8_t) {
  m.write(de(m), m.r.a);
  return 8;
}
template <class M>
int64_t ld_a_de(M& m, uint8_t) {
  m.r.a = m.read(de(m));
  return 8;
}

// The access uses HL as it was; the step after it wraps at 16 bits.
template <class M>
int64_t ld_hli_a(M& m, uint8_t) {
  // HL is read once, so that the access, the iduWithAccess call and the step all work from the
  // same old value.
  const uint16_t address = hl(m);
  m.write(address, m.r.a);
  iduWithAccess(m, address);
  setHl(m, address + 1);
  return 8;
}
template <class M>
int64_t ld_a_hli(M& m, uint8_t) {
  const uint16_t address = hl(m);
  m.r.a = m.read(address);
  iduWithAccess(m, address);
  setHl(m, address + 1);
  return 8;
}
template <class M>
int64_t ld_hld_a(M& m, uint8_t) {
  const uint16_t address = hl(m);
  m.write(address, m.r.a);
  iduWithAccess(m, address);
  setHl(m, address - 1);
  return 8;
}
template <class M>
int64_t ld_a_hld(M& m, uint8_t) {
  const uint16_t address = hl(m);
  m.r.a = m.read(address);
  iduWithAccess(m, address);
  setHl(m, address - 1);
  return 8;
}

template <class M>
int64_t ld_c_a(M& m, uint8_t) {
  // The C in this address is the register, not the carry flag. With C = 0x44 the write goes to
  // 0xFF44, and the largest C, 0xFF, gives 0xFFFF, so the sum stays within 16 bits.
  m.write(0xFF00 + m.r.c, m.r.a);
  return 8;
}
template <class M>
int64_t ld_a_c(M& m, uint8_t) {
  m.r.a = m.read(0xFF00 + m.r.c);
  return 8;
}
template <class M>
int64_t ld_xx_a(M& m, uint8_t) {
  const uint8_t n = fetch8(m);
  m.write(0xFF00 + n, m.r.a);
  return 12;
}
template <class M>
int64_t ldh_a_xx(M& m, uint8_t) {
  const uint8_t n = fetch8(m);
  m.r.a = m.read(0xFF00 + n);
  return 12;
}
template <class M>
int64_t ld_aabb_a(M& m, uint8_t) {
  const uint16_t nn = fetch16(m);
  m.write(nn, m.r.a);
  return 16;
}
template <class M>
int64_t ld_a_aabb(M& m, uint8_t) {
  const uint16_t nn = fetch16(m);
  m.r.a = m.read(nn);
  return 16;
}

template <class M>
int64_t ld_bc_aabb(M& m, uint8_t) {
  setBc(m, fetch16(m));
  return 12;
}
template <class M>
int64_t ld_de_aabb(M& m, uint8_t) {
  setDe(m, fetch16(m));
  return 12;
}
template <class M>
int64_t ld_hl_aabb(M& m, uint8_t) {
  setHl(m, fetch16(m));
  return 12;
}
template <class M>
int64_t ld_sp_aabb(M& m, uint8_t) {
  m.r.sp = fetch16(m);
  return 12;
}
template <class M>
int64_t ld_aabb_sp(M& m, uint8_t) {
  const uint16_t nn = fetch16(m);
  // Two operand bytes and two stack pointer bytes follow the opcode fetch, five accesses in all,
  // which makes the 20 cycles.
  write16(m, nn, m.r.sp);
  return 20;
}
template <class M>
int64_t ld_sp_hl(M& m, uint8_t) {
  m.r.sp = hl(m);
  return 8;
}

template <class M>
int64_t push_bc(M& m, uint8_t) {
  push16(m, bc(m));
  return 16;
}
template <class M>
int64_t push_de(M& m, uint8_t) {
  push16(m, de(m));
  return 16;
}
template <class M>
int64_t push_hl(M& m, uint8_t) {
  push16(m, hl(m));
  return 16;
}
template <class M>
int64_t push_af(M& m, uint8_t) {
  // A is the high half and F the low half, the same split pop_af uses, so a push and a pop bring
  // both back.
  push16(m, pair(m.r.a, m.r.f));
  return 16;
}

template <class M>
int64_t pop_bc(M& m, uint8_t) {
  setBc(m, pop16(m));
  return 12;
}
template <class M>
int64_t pop_de(M& m, uint8_t) {
  setDe(m, pop16(m));
  return 12;
}
template <class M>
int64_t pop_hl(M& m, uint8_t) {
  setHl(m, pop16(m));
  return 12;
}
// F's low nibble has no flag bits: what is popped there is dropped.
template <class M>
int64_t pop_af(M& m, uint8_t) {
  // The word is popped once into a local because each pop16 moves SP. A popped 0x12FF leaves A =
  // 0x12 and F = 0xF0.
  const uint16_t v = pop16(m);
  m.r.a = v >> 8;
  m.r.f = v & 0xF0;
  return 12;
}

}  // namespace isa
