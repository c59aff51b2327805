// 16-bit arithmetic and the one-byte accumulator rotates.
#include "cpu/cpu.h"
#include "cpu/flags.h"
#include "cpu/ops.h"

namespace {

// ADD HL,rr: H is the carry out of bit 11, C the carry out of bit 15; Z stays.
void addHL(unsigned v) {
  const unsigned hl = HL(), s = hl + v;
  setFlag(FLAG_N, false);
  setFlag(FLAG_C, s > 0xFFFF);
  setFlag(FLAG_H, ((hl ^ v ^ s) & 0x1000) != 0);
  setHL(s & 0xFFFF);
}

// SP plus a signed offset. H and C are the carries out of bits 3 and 7 of the
// unsigned addition of SP's low byte and the offset byte, whatever its sign.
uint16_t spPlusOffset() {
  const uint8_t n = fetch8();
  const unsigned sp = regs.sp;
  const unsigned s = (sp + static_cast<unsigned>(static_cast<int8_t>(n))) & 0xFFFF;
  regs.f &= ~(FLAG_Z | FLAG_N);
  setFlag(FLAG_H, (sp & 0x0F) + (n & 0x0F) > 0x0F);
  setFlag(FLAG_C, (sp & 0xFF) + n > 0xFF);
  return static_cast<uint16_t>(s);
}

// The accumulator rotates clear Z even when A becomes 0.
void rotateA(uint8_t result, bool carry) {
  regs.a = result;
  regs.f &= ~(FLAG_Z | FLAG_N | FLAG_H);
  setFlag(FLAG_C, carry);
}

}  // namespace

int64_t add_hl_bc(uint8_t) { addHL(BC()); return 8; }
int64_t add_hl_de(uint8_t) { addHL(DE()); return 8; }
int64_t add_hl_hl(uint8_t) { addHL(HL()); return 8; }
int64_t add_hl_sp(uint8_t) { addHL(regs.sp); return 8; }

int64_t add_sp_xx(uint8_t) { regs.sp = spPlusOffset(); return 16; }
int64_t ld_hl_sp(uint8_t) { setHL(spPlusOffset()); return 12; }

int64_t inc_bc(uint8_t) { setBC(BC() + 1); return 8; }
int64_t inc_de(uint8_t) { setDE(DE() + 1); return 8; }
int64_t inc_hl(uint8_t) { setHL(HL() + 1); return 8; }
int64_t inc_sp(uint8_t) { ++regs.sp; return 8; }
int64_t dec_bc(uint8_t) { setBC(BC() - 1); return 8; }
int64_t dec_de(uint8_t) { setDE(DE() - 1); return 8; }
int64_t dec_hl(uint8_t) { setHL(HL() - 1); return 8; }
int64_t dec_sp(uint8_t) { --regs.sp; return 8; }

int64_t rlca(uint8_t) {
  const uint8_t a = regs.a;
  rotateA(static_cast<uint8_t>(a << 1 | a >> 7), a & 0x80);
  return 4;
}
int64_t rrca(uint8_t) {
  const uint8_t a = regs.a;
  rotateA(static_cast<uint8_t>(a >> 1 | a << 7), a & 0x01);
  return 4;
}
int64_t rla(uint8_t) {
  const uint8_t a = regs.a;
  rotateA(static_cast<uint8_t>(a << 1 | carryIn()), a & 0x80);
  return 4;
}
int64_t rra(uint8_t) {
  const uint8_t a = regs.a;
  rotateA(static_cast<uint8_t>(a >> 1 | carryIn() << 7), a & 0x01);
  return 4;
}
