// Handlers of the base opcode table, grouped by the file that defines them
// (each runs its family's body, in the header of the same name, on the
// machine's globals). Each follows the contract of operations in cpu/cpu.h.
#pragma once

#include <cstdint>

// cpu/loads.cpp: loads and the stack
int64_t ld_a_aabb(uint8_t opcode);
// BC is an address here: A takes the byte it points to.
int64_t ld_a_bc(uint8_t opcode);
// Reads from 0xFF00 + C. The plain copy of C into A is opcode 0x79, which ld_x_y handles.
int64_t ld_a_c(uint8_t opcode);
int64_t ld_a_de(uint8_t opcode);
int64_t ld_a_hld(uint8_t opcode);
int64_t ld_a_hli(uint8_t opcode);
int64_t ld_a_xx(uint8_t opcode);
int64_t ld_aabb_a(uint8_t opcode);
int64_t ld_aabb_sp(uint8_t opcode);
int64_t ld_b_xx(uint8_t opcode);
int64_t ld_bc_a(uint8_t opcode);
int64_t ld_bc_aabb(uint8_t opcode);
// Writes to 0xFF00 + C. The plain copy of A into C is opcode 0x4F, again in ld_x_y.
int64_t ld_c_a(uint8_t opcode);
int64_t ld_c_xx(uint8_t opcode);
int64_t ld_d_xx(uint8_t opcode);
int64_t ld_de_a(uint8_t opcode);
int64_t ld_de_aabb(uint8_t opcode);
int64_t ld_e_xx(uint8_t opcode);
int64_t ld_h_xx(uint8_t opcode);
int64_t ld_hl_aabb(uint8_t opcode);
int64_t ld_hl_xx(uint8_t opcode);
int64_t ld_hld_a(uint8_t opcode);
int64_t ld_hli_a(uint8_t opcode);
int64_t ld_l_xx(uint8_t opcode);
int64_t ld_phl_a(uint8_t opcode);
int64_t ld_sp_aabb(uint8_t opcode);
int64_t ld_sp_hl(uint8_t opcode);
// The one load that needs its opcode argument, since it decodes both operands from it. It serves
// 0x40 to 0x7F except 0x76 (halt) and 0x77 (ld_phl_a).
int64_t ld_x_y(uint8_t opcode);
// The store that pairs with ldh_a_xx, at 0xFF00 plus the operand byte, despite the different
// prefix.
int64_t ld_xx_a(uint8_t opcode);
int64_t ldh_a_xx(uint8_t opcode);
int64_t pop_af(uint8_t opcode);
int64_t pop_bc(uint8_t opcode);
int64_t pop_de(uint8_t opcode);
int64_t pop_hl(uint8_t opcode);
int64_t push_af(uint8_t opcode);
int64_t push_bc(uint8_t opcode);
int64_t push_de(uint8_t opcode);
int64_t push_hl(uint8_t opcode);

// cpu/control.cpp: jumps, calls, returns, restarts and CPU control
int64_t call_aabb(uint8_t opcode);
int64_t call_c_aabb(uint8_t opcode);
int64_t call_nc_aabb(uint8_t opcode);
int64_t call_nz_aabb(uint8_t opcode);
int64_t call_z_aabb(uint8_t opcode);
int64_t di(uint8_t opcode);
int64_t ei(uint8_t opcode);
int64_t halt(uint8_t opcode);
int64_t jp_aabb(uint8_t opcode);
int64_t jp_c_aabb(uint8_t opcode);
int64_t jp_hl(uint8_t opcode);
int64_t jp_nc_aabb(uint8_t opcode);
int64_t jp_nz_aabb(uint8_t opcode);
int64_t jp_z_aabb(uint8_t opcode);
int64_t jr_c_xx(uint8_t opcode);
int64_t jr_nc_xx(uint8_t opcode);
int64_t jr_nz_xx(uint8_t opcode);
int64_t jr_xx(uint8_t opcode);
int64_t jr_z_xx(uint8_t opcode);
int64_t nop(uint8_t opcode);
int64_t ret(uint8_t opcode);
int64_t ret_c(uint8_t opcode);
int64_t ret_nc(uint8_t opcode);
int64_t ret_nz(uint8_t opcode);
int64_t ret_z(uint8_t opcode);
int64_t reti(uint8_t opcode);
int64_t rst_08(uint8_t opcode);
int64_t rst_10(uint8_t opcode);
int64_t rst_18(uint8_t opcode);
int64_t rst_20(uint8_t opcode);
int64_t rst_28(uint8_t opcode);
int64_t rst_30(uint8_t opcode);
int64_t rst_38(uint8_t opcode);
// The restart to 0x0000, opcode 0xC7.
int64_t rst_oo(uint8_t opcode);
int64_t stop(uint8_t opcode);
// Fills the eleven holes of the base grid, from 0xD3 to 0xFD.
int64_t unknown(uint8_t opcode);

// cpu/alu.cpp: 8-bit arithmetic and logic
int64_t adc_a_x(uint8_t opcode);
int64_t adc_a_xx(uint8_t opcode);
// The _x handlers fill eight columns each in the grid, one for each operand (0x80 to 0x87 here).
// The _xx form takes an immediate byte and has one opcode, 0xC6 for add_a_xx.
int64_t add_a_x(uint8_t opcode);
int64_t add_a_xx(uint8_t opcode);
int64_t and_x(uint8_t opcode);
int64_t and_xx(uint8_t opcode);
int64_t ccf(uint8_t opcode);
int64_t cp_x(uint8_t opcode);
int64_t cp_xx(uint8_t opcode);
int64_t cpl(uint8_t opcode);
int64_t daa(uint8_t opcode);
int64_t dec_a(uint8_t opcode);
int64_t dec_b(uint8_t opcode);
// Opcode 0x35, which decrements the byte at HL. The 16-bit decrement of HL itself is dec_hl,
// opcode 0x2B, in the next group.
int64_t dec_bhl(uint8_t opcode);
int64_t dec_c(uint8_t opcode);
int64_t dec_d(uint8_t opcode);
int64_t dec_e(uint8_t opcode);
int64_t dec_h(uint8_t opcode);
int64_t dec_l(uint8_t opcode);
int64_t inc_a(uint8_t opcode);
int64_t inc_b(uint8_t opcode);
int64_t inc_bhl(uint8_t opcode);
int64_t inc_c(uint8_t opcode);
int64_t inc_d(uint8_t opcode);
int64_t inc_e(uint8_t opcode);
int64_t inc_h(uint8_t opcode);
int64_t inc_l(uint8_t opcode);
int64_t or_x(uint8_t opcode);
int64_t or_xx(uint8_t opcode);
int64_t sbc_a_x(uint8_t opcode);
int64_t sbc_a_xx(uint8_t opcode);
int64_t scf(uint8_t opcode);
int64_t sub_x(uint8_t opcode);
int64_t sub_xx(uint8_t opcode);
int64_t xor_x(uint8_t opcode);
int64_t xor_xx(uint8_t opcode);

// cpu/alu16.cpp: 16-bit arithmetic and the accumulator rotates
int64_t add_hl_bc(uint8_t opcode);
int64_t add_hl_de(uint8_t opcode);
int64_t add_hl_hl(uint8_t opcode);
int64_t add_hl_sp(uint8_t opcode);
// Opcode 0xE8, which adds a signed byte to SP; add_hl_sp, 0x39, adds SP to HL instead.
int64_t add_sp_xx(uint8_t opcode);
int64_t dec_bc(uint8_t opcode);
int64_t dec_de(uint8_t opcode);
int64_t dec_hl(uint8_t opcode);
int64_t dec_sp(uint8_t opcode);
int64_t inc_bc(uint8_t opcode);
int64_t inc_de(uint8_t opcode);
int64_t inc_hl(uint8_t opcode);
int64_t inc_sp(uint8_t opcode);
// Sits with the arithmetic rather than the loads because it adds a signed byte to SP and sets
// flags from that sum. The plain copy the other way, ld_sp_hl, is a load.
int64_t ld_hl_sp(uint8_t opcode);
// Opcode 0x17 of the base grid. The rotate of A behind the prefix, 0xCB 0x17, is a separate
// handler, rl_a.
int64_t rla(uint8_t opcode);
int64_t rlca(uint8_t opcode);
int64_t rra(uint8_t opcode);
int64_t rrca(uint8_t opcode);
