// Loads and the stack: nothing here changes a flag except POP AF.
#include "cpu/cpu.h"
#include "cpu/operand.h"
#include "cpu/ops.h"
#include "memory/memory.h"

// LD r,r' / LD r,(HL) / LD (HL),r: destination in bits 5-3, source in bits 2-0.
int64_t ld_x_y(uint8_t opcode) {
  // For example, 0x46 gives dst 0 and src 6, B from the byte at HL, in 8 cycles; 0x41 gives 0 and
  // 1, B from C, in 4. 0x76 would name (HL) on both sides, but the grid gives that opcode to halt.
  const unsigned dst = (opcode >> 3) & 7, src = opcode & 7;
  writeOperand(dst, readOperand(src));
  return (dst == kOperandHL || src == kOperandHL) ? 8 : 4;
}

// Opcode 0x77 has a body of its own. ld_x_y would decode it as dst 6 and src 7, with the same
// write and the same 8 cycles.
int64_t ld_phl_a(uint8_t) { writeByte(HL(), regs.a); return 8; }

int64_t ld_b_xx(uint8_t) { regs.b = fetch8(); return 8; }
int64_t ld_c_xx(uint8_t) { regs.c = fetch8(); return 8; }
int64_t ld_d_xx(uint8_t) { regs.d = fetch8(); return 8; }
int64_t ld_e_xx(uint8_t) { regs.e = fetch8(); return 8; }
int64_t ld_h_xx(uint8_t) { regs.h = fetch8(); return 8; }
int64_t ld_l_xx(uint8_t) { regs.l = fetch8(); return 8; }
int64_t ld_a_xx(uint8_t) { regs.a = fetch8(); return 8; }
// The operand is fetched before the store, so pc is past the whole instruction when the write
// happens.
int64_t ld_hl_xx(uint8_t) { const uint8_t n = fetch8(); writeByte(HL(), n); return 12; }

int64_t ld_bc_a(uint8_t) { writeByte(BC(), regs.a); return 8; }
int64_t ld_a_bc(uint8_t) { regs.a = readByte(BC()); return 8; }
int64_t ld_de_a(uint8_t) { writeByte(DE(), regs.a); return 8; }
int64_t ld_a_de(uint8_t) { regs.a = readByte(DE()); return 8; }

// The access uses HL as it was; the step after it wraps at 16 bits.
int64_t ld_hli_a(uint8_t) { const uint16_t hl = HL(); writeByte(hl, regs.a); setHL(hl + 1); return 8; }
int64_t ld_a_hli(uint8_t) { const uint16_t hl = HL(); regs.a = readByte(hl); setHL(hl + 1); return 8; }
// With HL at 0x0000 the byte goes to 0x0000 and HL becomes 0xFFFF.
int64_t ld_hld_a(uint8_t) { const uint16_t hl = HL(); writeByte(hl, regs.a); setHL(hl - 1); return 8; }
int64_t ld_a_hld(uint8_t) { const uint16_t hl = HL(); regs.a = readByte(hl); setHL(hl - 1); return 8; }

// C is an offset into the page at 0xFF00 here, not the destination: with C = 0x47, A goes to
// 0xFF47.
int64_t ld_c_a(uint8_t) { writeByte(0xFF00 + regs.c, regs.a); return 8; }
int64_t ld_a_c(uint8_t) { regs.a = readByte(0xFF00 + regs.c); return 8; }
// n is unsigned, so the address stays within 0xFF00 to 0xFFFF.
int64_t ld_xx_a(uint8_t) { const uint8_t n = fetch8(); writeByte(0xFF00 + n, regs.a); return 12; }
int64_t ldh_a_xx(uint8_t) { const uint8_t n = fetch8(); regs.a = readByte(0xFF00 + n); return 12; }
int64_t ld_aabb_a(uint8_t) { const uint16_t nn = fetch16(); writeByte(nn, regs.a); return 16; }
int64_t ld_a_aabb(uint8_t) { const uint16_t nn = fetch16(); regs.a = readByte(nn); return 16; }

int64_t ld_bc_aabb(uint8_t) { setBC(fetch16()); return 12; }
int64_t ld_de_aabb(uint8_t) { setDE(fetch16()); return 12; }
int64_t ld_hl_aabb(uint8_t) { setHL(fetch16()); return 12; }
int64_t ld_sp_aabb(uint8_t) { regs.sp = fetch16(); return 12; }
int64_t ld_aabb_sp(uint8_t) { const uint16_t nn = fetch16(); write16bits(nn, regs.sp); return 20; }
int64_t ld_sp_hl(uint8_t) { regs.sp = HL(); return 8; }

int64_t push_bc(uint8_t) { push16(BC()); return 16; }
int64_t push_de(uint8_t) { push16(DE()); return 16; }
int64_t push_hl(uint8_t) { push16(HL()); return 16; }
// The shift binds tighter than the or: A = 0x01 and F = 0xB0 push 0x01B0.
int64_t push_af(uint8_t) { push16(static_cast<uint16_t>(regs.a << 8 | regs.f)); return 16; }

int64_t pop_bc(uint8_t) { setBC(pop16()); return 12; }
int64_t pop_de(uint8_t) { setDE(pop16()); return 12; }
int64_t pop_hl(uint8_t) { setHL(pop16()); return 12; }
// F's low nibble has no flag bits: what is popped there is dropped.
int64_t pop_af(uint8_t) {
  const uint16_t v = pop16();
  regs.a = v >> 8;
  // Popping 0x12FF leaves A = 0x12 and F = 0xF0.
  regs.f = v & 0xF0;
  return 12;
}
