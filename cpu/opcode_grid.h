// The two opcode grids, 16 opcodes a row as the manual lays them out: the one
// list of the CPU's instructions. LUMACART_OPCODES(X) expands X(opcode,
// handler) for the 256 base opcodes, LUMACART_CB_OPCODES(X) for the 256 second
// bytes after 0xCB. A handler is a body in namespace isa (cpu/loads.h,
// control.h, alu.h, alu16.h, cb.h); the tables ops and cb_op
// (LUMACART_TABLE_ENTRY, cpu/access.h) and the fast loop's dispatch
// (machine/quiet_steps.cpp) are built from these lists and nothing else.
#pragma once

// Expands X once for each of the 16 columns, pasting the column digit onto the row prefix: r = 0x4
// and column A make the single token 0x4A. The prefix has to be a bare literal such as 0x4,
// because an operand of ## is pasted as written, before any macro in it is expanded. Nothing is
// put between the expansions, so X must bring its own separator, as LUMACART_GRID_CODE does with
// its comma. The handlers are positional: the ninth name after the prefix is column 8, and
// swapping two names swaps two instructions.
#define LUMACART_ROW(X, r, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, aA, aB, aC, aD, aE, aF) \
  X(r##0, a0) X(r##1, a1) X(r##2, a2) X(r##3, a3) X(r##4, a4) X(r##5, a5) X(r##6, a6)      \
  X(r##7, a7) X(r##8, a8) X(r##9, a9) X(r##A, aA) X(r##B, aB) X(r##C, aC) X(r##D, aD)      \
  X(r##E, aE) X(r##F, aF)

// clang-format off
#define LUMACART_OPCODES(X) \
  LUMACART_ROW(X, 0x0, nop, ld_bc_aabb, ld_bc_a, inc_bc, inc_b, dec_b, ld_b_xx, rlca, \
                       ld_aabb_sp, add_hl_bc, ld_a_bc, dec_bc, inc_c, dec_c, ld_c_xx, rrca) \
  LUMACART_ROW(X, 0x1, stop, ld_de_aabb, ld_de_a, inc_de, inc_d, dec_d, ld_d_xx, rla, \
                       jr_xx, add_hl_de, ld_a_de, dec_de, inc_e, dec_e, ld_e_xx, rra) \
  LUMACART_ROW(X, 0x2, jr_nz_xx, ld_hl_aabb, ld_hli_a, inc_hl, inc_h, dec_h, ld_h_xx, daa, \
                       jr_z_xx, add_hl_hl, ld_a_hli, dec_hl, inc_l, dec_l, ld_l_xx, cpl) \
  LUMACART_ROW(X, 0x3, jr_nc_xx, ld_sp_aabb, ld_hld_a, inc_sp, inc_bhl, dec_bhl, ld_hl_xx, scf, \
                       jr_c_xx, add_hl_sp, ld_a_hld, dec_sp, inc_a, dec_a, ld_a_xx, ccf) \
  LUMACART_ROW(X, 0x4, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, \
                       ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y) \
  LUMACART_ROW(X, 0x5, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, \
                       ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y) \
  LUMACART_ROW(X, 0x6, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, \
                       ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y) \
  LUMACART_ROW(X, 0x7, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, halt, ld_phl_a, \
                       ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y) \
  LUMACART_ROW(X, 0x8, add_a_x, add_a_x, add_a_x, add_a_x, add_a_x, add_a_x, add_a_x, add_a_x, \
                       adc_a_x, adc_a_x, adc_a_x, adc_a_x, adc_a_x, adc_a_x, adc_a_x, adc_a_x) \
  LUMACART_ROW(X, 0x9, sub_x, sub_x, sub_x, sub_x, sub_x, sub_x, sub_x, sub_x, \
                       sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x) \
  LUMACART_ROW(X, 0xA, and_x, and_x, and_x, and_x, and_x, and_x, and_x, and_x, \
                       xor_x, xor_x, xor_x, xor_x, xor_x, xor_x, xor_x, xor_x) \
  LUMACART_ROW(X, 0xB, or_x, or_x, or_x, or_x, or_x, or_x, or_x, or_x, \
                       cp_x, cp_x, cp_x, cp_x, cp_x, cp_x, cp_x, cp_x) \
  LUMACART_ROW(X, 0xC, ret_nz, pop_bc, jp_nz_aabb, jp_aabb, call_nz_aabb, push_bc, add_a_xx, rst_oo, \
                       ret_z, ret, jp_z_aabb, many_ops, call_z_aabb, call_aabb, adc_a_xx, rst_08) \
  LUMACART_ROW(X, 0xD, ret_nc, pop_de, jp_nc_aabb, unknown, call_nc_aabb, push_de, sub_xx, rst_10, \
                       ret_c, reti, jp_c_aabb, unknown, call_c_aabb, unknown, sbc_a_xx, rst_18) \
  LUMACART_ROW(X, 0xE, ld_xx_a, pop_hl, ld_c_a, unknown, unknown, push_hl, and_xx, rst_20, \
                       add_sp_xx, jp_hl, ld_aabb_a, unknown, unknown, unknown, xor_xx, rst_28) \
  LUMACART_ROW(X, 0xF, ldh_a_xx, pop_af, ld_a_c, di, unknown, push_af, or_xx, rst_30, \
                       ld_hl_sp, ld_sp_hl, ld_a_aabb, ei, unknown, unknown, cp_xx, rst_38)

// The low three bits of the second byte select the operand in the order B, C, D, E, H, L, (HL), A.
// Rows 0x0 to 0x3 name a separate handler for each operand. From row 0x4 on, one handler fills
// eight columns, so its name fixes the bit number and only the opcode it is passed tells the
// operands apart. Example: 0x7C is row 0x7, column C, hence bit_7_r; (0x7C >> 3) & 7 is 7, the
// bit, and 0x7C & 7 is 4, register H. The base grid leads here through many_ops at 0xCB.
#define LUMACART_CB_OPCODES(X) \
  LUMACART_ROW(X, 0x0, rlc_b, rlc_c, rlc_d, rlc_e, rlc_h, rlc_l, rlc_hl, rlc_a, \
                       rrc_b, rrc_c, rrc_d, rrc_e, rrc_h, rrc_l, rrc_hl, rrc_a) \
  LUMACART_ROW(X, 0x1, rl_b, rl_c, rl_d, rl_e, rl_h, rl_l, rl_hl, rl_a, \
                       rr_b, rr_c, rr_d, rr_e, rr_h, rr_l, rr_hl, rr_a) \
  LUMACART_ROW(X, 0x2, sla_b, sla_c, sla_d, sla_e, sla_h, sla_l, sla_hl, sla_a, \
                       sra_b, sra_c, sra_d, sra_e, sra_h, sra_l, sra_hl, sra_a) \
  LUMACART_ROW(X, 0x3, swap_b, swap_c, swap_d, swap_e, swap_h, swap_l, swap_hl, swap_a, \
                       srl_b, srl_c, srl_d, srl_e, srl_h, srl_l, srl_hl, srl_a) \
  LUMACART_ROW(X, 0x4, bit_0_r, bit_0_r, bit_0_r, bit_0_r, bit_0_r, bit_0_r, bit_0_r, bit_0_r, \
                       bit_1_r, bit_1_r, bit_1_r, bit_1_r, bit_1_r, bit_1_r, bit_1_r, bit_1_r) \
  LUMACART_ROW(X, 0x5, bit_2_r, bit_2_r, bit_2_r, bit_2_r, bit_2_r, bit_2_r, bit_2_r, bit_2_r, \
                       bit_3_r, bit_3_r, bit_3_r, bit_3_r, bit_3_r, bit_3_r, bit_3_r, bit_3_r) \
  LUMACART_ROW(X, 0x6, bit_4_r, bit_4_r, bit_4_r, bit_4_r, bit_4_r, bit_4_r, bit_4_r, bit_4_r, \
                       bit_5_r, bit_5_r, bit_5_r, bit_5_r, bit_5_r, bit_5_r, bit_5_r, bit_5_r) \
  LUMACART_ROW(X, 0x7, bit_6_r, bit_6_r, bit_6_r, bit_6_r, bit_6_r, bit_6_r, bit_6_r, bit_6_r, \
                       bit_7_r, bit_7_r, bit_7_r, bit_7_r, bit_7_r, bit_7_r, bit_7_r, bit_7_r) \
  LUMACART_ROW(X, 0x8, res_0_r, res_0_r, res_0_r, res_0_r, res_0_r, res_0_r, res_0_r, res_0_r, \
                       res_1_r, res_1_r, res_1_r, res_1_r, res_1_r, res_1_r, res_1_r, res_1_r) \
  LUMACART_ROW(X, 0x9, res_2_r, res_2_r, res_2_r, res_2_r, res_2_r, res_2_r, res_2_r, res_2_r, \
                       res_3_r, res_3_r, res_3_r, res_3_r, res_3_r, res_3_r, res_3_r, res_3_r) \
  LUMACART_ROW(X, 0xA, res_4_r, res_4_r, res_4_r, res_4_r, res_4_r, res_4_r, res_4_r, res_4_r, \
                       res_5_r, res_5_r, res_5_r, res_5_r, res_5_r, res_5_r, res_5_r, res_5_r) \
  LUMACART_ROW(X, 0xB, res_6_r, res_6_r, res_6_r, res_6_r, res_6_r, res_6_r, res_6_r, res_6_r, \
                       res_7_r, res_7_r, res_7_r, res_7_r, res_7_r, res_7_r, res_7_r, res_7_r) \
  LUMACART_ROW(X, 0xC, set_0_r, set_0_r, set_0_r, set_0_r, set_0_r, set_0_r, set_0_r, set_0_r, \
                       set_1_r, set_1_r, set_1_r, set_1_r, set_1_r, set_1_r, set_1_r, set_1_r) \
  LUMACART_ROW(X, 0xD, set_2_r, set_2_r, set_2_r, set_2_r, set_2_r, set_2_r, set_2_r, set_2_r, \
                       set_3_r, set_3_r, set_3_r, set_3_r, set_3_r, set_3_r, set_3_r, set_3_r) \
  LUMACART_ROW(X, 0xE, set_4_r, set_4_r, set_4_r, set_4_r, set_4_r, set_4_r, set_4_r, set_4_r, \
                       set_5_r, set_5_r, set_5_r, set_5_r, set_5_r, set_5_r, set_5_r, set_5_r) \
  LUMACART_ROW(X, 0xF, set_6_r, set_6_r, set_6_r, set_6_r, set_6_r, set_6_r, set_6_r, set_6_r, \
                       set_7_r, set_7_r, set_7_r, set_7_r, set_7_r, set_7_r, set_7_r, set_7_r)
// clang-format on

// Each grid holds the 256 opcodes in order: no row is missing, repeated or
// out of place.
namespace opcode_grid {
// Compares each value with its position, at compile time. The parameter is a reference to an array
// of exactly 256, so a longer list does not compile. A shorter one is filled up with zeros, which
// the comparison catches: with the last row left out, codes[240] is 0 instead of 240 and the
// result is false.
constexpr bool inOrder(const int (&codes)[256]) {
  for (int i = 0; i < 256; ++i)
    if (codes[i] != i) return false;
  return true;
}
// Keeps the opcode and drops the handler's name, so the grid turns into the plain list 0x00, 0x01
// and so on up to 0xFF. The names vanish before the compiler sees them, which is why this header
// needs no declaration of any handler. The comma after the last value is allowed in a braced list.
#define LUMACART_GRID_CODE(opcode, name) opcode,
// Guards the row prefixes only. If the rows 0x8 and 0x9 changed places, the value at index 128
// would be 0x90 and the build would stop. The handler names take no part, so two names exchanged
// within a row still pass; check an edited row column by column.
static_assert(inOrder({LUMACART_OPCODES(LUMACART_GRID_CODE)}));
// The CB grid starts again at 0x00 and is checked separately, as its codes are second bytes with a
// table of their own.
static_assert(inOrder({LUMACART_CB_OPCODES(LUMACART_GRID_CODE)}));
#undef LUMACART_GRID_CODE
}  // namespace opcode_grid
