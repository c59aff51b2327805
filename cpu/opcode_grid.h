// The two opcode grids, 16 opcodes a row as the manual lays them out: the one
// list of the CPU's instructions. LUMACART_OPCODES(X) expands X(opcode,
// handler, mnemonic) for the 256 base opcodes, LUMACART_CB_OPCODES(X) for the
// 256 second bytes after 0xCB. A handler is a body in namespace isa
// (cpu/loads.h, control.h, alu.h, alu16.h, cb.h); the tables ops and cb_op
// (LUMACART_TABLE_ENTRY, cpu/access.h) and the fast loop's dispatch
// (machine/quiet_steps.cpp) are built from these lists and nothing else.
//
// The mnemonic is the manual's, and says what the handler's name leaves out:
// (BC), (HL), (nn), (C) and (n) are memory operands (the last two in
// 0xFF00-0xFFFF), (HL+) and (HL-) step HL after the access; n is an 8-bit
// immediate, nn a 16-bit one, e a signed 8-bit offset; "-" marks an opcode
// the CPU does not have. So ld_bc_a is LD (BC),A, inc_bhl INC (HL), ld_hl_xx
// LD (HL),n, ld_c_a LD (C),A, and rlc_hl RLC (HL).
#pragma once

#include <cstddef>
#include <string_view>

// clang-format off
// A cell is (handler, "MNEMONIC").
#define LUMACART_ROW(X, r, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, aA, aB, aC, aD, aE, aF)    \
  LUMACART_CELL(X, r##0, a0) LUMACART_CELL(X, r##1, a1) LUMACART_CELL(X, r##2, a2)            \
  LUMACART_CELL(X, r##3, a3) LUMACART_CELL(X, r##4, a4) LUMACART_CELL(X, r##5, a5)            \
  LUMACART_CELL(X, r##6, a6) LUMACART_CELL(X, r##7, a7) LUMACART_CELL(X, r##8, a8)            \
  LUMACART_CELL(X, r##9, a9) LUMACART_CELL(X, r##A, aA) LUMACART_CELL(X, r##B, aB)            \
  LUMACART_CELL(X, r##C, aC) LUMACART_CELL(X, r##D, aD) LUMACART_CELL(X, r##E, aE)            \
  LUMACART_CELL(X, r##F, aF)
// Placing LUMACART_UNPACK directly before a parenthesised cell turns the cell into that macro's
// argument list. The call is expanded while it is an argument of LUMACART_APPLY, so (nop, "NOP")
// has lost its parentheses before X is reached.
#define LUMACART_CELL(X, code, cell) LUMACART_APPLY(X, code, LUMACART_UNPACK cell)
// Commas inside a mnemonic such as "LD BC,nn" do no harm, since a string literal is a single
// token; only the comma between handler and mnemonic separates arguments.
#define LUMACART_UNPACK(handler, mnemonic) handler, mnemonic
// This extra level is needed so that X is called after the cell has become two arguments. Called
// straight from LUMACART_CELL, X would count the unexpanded cell as one argument and receive two
// instead of three.
#define LUMACART_APPLY(X, code, ...) X(code, __VA_ARGS__)

// The row's prefix is pasted to the column digit, so row 0x4 and column 6 give the opcode 0x46.
// Nothing is put between the expansions, so X has to supply its own separator. The table ops is an
// array initialised from this list, which makes the order of cells matter. One handler can fill
// many cells when it decodes the opcode byte itself, as ld_x_y does; 0x76 is HALT in the midst of
// them. Eleven cells hold unknown.
#define LUMACART_OPCODES(X) \
  LUMACART_ROW(X, 0x0, (nop, "NOP"), (ld_bc_aabb, "LD BC,nn"), (ld_bc_a, "LD (BC),A"), (inc_bc, "INC BC"),                \
                       (inc_b, "INC B"), (dec_b, "DEC B"), (ld_b_xx, "LD B,n"), (rlca, "RLCA"),                           \
                       (ld_aabb_sp, "LD (nn),SP"), (add_hl_bc, "ADD HL,BC"), (ld_a_bc, "LD A,(BC)"), (dec_bc, "DEC BC"),  \
                       (inc_c, "INC C"), (dec_c, "DEC C"), (ld_c_xx, "LD C,n"), (rrca, "RRCA"))                           \
  LUMACART_ROW(X, 0x1, (stop, "STOP"), (ld_de_aabb, "LD DE,nn"), (ld_de_a, "LD (DE),A"), (inc_de, "INC DE"),              \
                       (inc_d, "INC D"), (dec_d, "DEC D"), (ld_d_xx, "LD D,n"), (rla, "RLA"),                             \
                       (jr_xx, "JR e"), (add_hl_de, "ADD HL,DE"), (ld_a_de, "LD A,(DE)"), (dec_de, "DEC DE"),             \
                       (inc_e, "INC E"), (dec_e, "DEC E"), (ld_e_xx, "LD E,n"), (rra, "RRA"))                             \
  LUMACART_ROW(X, 0x2, (jr_nz_xx, "JR NZ,e"), (ld_hl_aabb, "LD HL,nn"), (ld_hli_a, "LD (HL+),A"), (inc_hl, "INC HL"),     \
                       (inc_h, "INC H"), (dec_h, "DEC H"), (ld_h_xx, "LD H,n"), (daa, "DAA"),                             \
                       (jr_z_xx, "JR Z,e"), (add_hl_hl, "ADD HL,HL"), (ld_a_hli, "LD A,(HL+)"), (dec_hl, "DEC HL"),       \
                       (inc_l, "INC L"), (dec_l, "DEC L"), (ld_l_xx, "LD L,n"), (cpl, "CPL"))                             \
  LUMACART_ROW(X, 0x3, (jr_nc_xx, "JR NC,e"), (ld_sp_aabb, "LD SP,nn"), (ld_hld_a, "LD (HL-),A"), (inc_sp, "INC SP"),     \
                       (inc_bhl, "INC (HL)"), (dec_bhl, "DEC (HL)"), (ld_hl_xx, "LD (HL),n"), (scf, "SCF"),               \
                       (jr_c_xx, "JR C,e"), (add_hl_sp, "ADD HL,SP"), (ld_a_hld, "LD A,(HL-)"), (dec_sp, "DEC SP"),       \
                       (inc_a, "INC A"), (dec_a, "DEC A"), (ld_a_xx, "LD A,n"), (ccf, "CCF"))                             \
  LUMACART_ROW(X, 0x4, (ld_x_y, "LD B,B"), (ld_x_y, "LD B,C"), (ld_x_y, "LD B,D"), (ld_x_y, "LD B,E"),                    \
                       (ld_x_y, "LD B,H"), (ld_x_y, "LD B,L"), (ld_x_y, "LD B,(HL)"), (ld_x_y, "LD B,A"),                 \
                       (ld_x_y, "LD C,B"), (ld_x_y, "LD C,C"), (ld_x_y, "LD C,D"), (ld_x_y, "LD C,E"),                    \
                       (ld_x_y, "LD C,H"), (ld_x_y, "LD C,L"), (ld_x_y, "LD C,(HL)"), (ld_x_y, "LD C,A"))                 \
  LUMACART_ROW(X, 0x5, (ld_x_y, "LD D,B"), (ld_x_y, "LD D,C"), (ld_x_y, "LD D,D"), (ld_x_y, "LD D,E"),                    \
                       (ld_x_y, "LD D,H"), (ld_x_y, "LD D,L"), (ld_x_y, "LD D,(HL)"), (ld_x_y, "LD D,A"),                 \
                       (ld_x_y, "LD E,B"), (ld_x_y, "LD E,C"), (ld_x_y, "LD E,D"), (ld_x_y, "LD E,E"),                    \
                       (ld_x_y, "LD E,H"), (ld_x_y, "LD E,L"), (ld_x_y, "LD E,(HL)"), (ld_x_y, "LD E,A"))                 \
  LUMACART_ROW(X, 0x6, (ld_x_y, "LD H,B"), (ld_x_y, "LD H,C"), (ld_x_y, "LD H,D"), (ld_x_y, "LD H,E"),                    \
                       (ld_x_y, "LD H,H"), (ld_x_y, "LD H,L"), (ld_x_y, "LD H,(HL)"), (ld_x_y, "LD H,A"),                 \
                       (ld_x_y, "LD L,B"), (ld_x_y, "LD L,C"), (ld_x_y, "LD L,D"), (ld_x_y, "LD L,E"),                    \
                       (ld_x_y, "LD L,H"), (ld_x_y, "LD L,L"), (ld_x_y, "LD L,(HL)"), (ld_x_y, "LD L,A"))                 \
  LUMACART_ROW(X, 0x7, (ld_x_y, "LD (HL),B"), (ld_x_y, "LD (HL),C"), (ld_x_y, "LD (HL),D"), (ld_x_y, "LD (HL),E"),        \
                       (ld_x_y, "LD (HL),H"), (ld_x_y, "LD (HL),L"), (halt, "HALT"), (ld_phl_a, "LD (HL),A"),             \
                       (ld_x_y, "LD A,B"), (ld_x_y, "LD A,C"), (ld_x_y, "LD A,D"), (ld_x_y, "LD A,E"),                    \
                       (ld_x_y, "LD A,H"), (ld_x_y, "LD A,L"), (ld_x_y, "LD A,(HL)"), (ld_x_y, "LD A,A"))                 \
  LUMACART_ROW(X, 0x8, (add_a_x, "ADD A,B"), (add_a_x, "ADD A,C"), (add_a_x, "ADD A,D"), (add_a_x, "ADD A,E"),            \
                       (add_a_x, "ADD A,H"), (add_a_x, "ADD A,L"), (add_a_x, "ADD A,(HL)"), (add_a_x, "ADD A,A"),         \
                       (adc_a_x, "ADC A,B"), (adc_a_x, "ADC A,C"), (adc_a_x, "ADC A,D"), (adc_a_x, "ADC A,E"),            \
                       (adc_a_x, "ADC A,H"), (adc_a_x, "ADC A,L"), (adc_a_x, "ADC A,(HL)"), (adc_a_x, "ADC A,A"))         \
  LUMACART_ROW(X, 0x9, (sub_x, "SUB B"), (sub_x, "SUB C"), (sub_x, "SUB D"), (sub_x, "SUB E"),                            \
                       (sub_x, "SUB H"), (sub_x, "SUB L"), (sub_x, "SUB (HL)"), (sub_x, "SUB A"),                         \
                       (sbc_a_x, "SBC A,B"), (sbc_a_x, "SBC A,C"), (sbc_a_x, "SBC A,D"), (sbc_a_x, "SBC A,E"),            \
                       (sbc_a_x, "SBC A,H"), (sbc_a_x, "SBC A,L"), (sbc_a_x, "SBC A,(HL)"), (sbc_a_x, "SBC A,A"))         \
  LUMACART_ROW(X, 0xA, (and_x, "AND B"), (and_x, "AND C"), (and_x, "AND D"), (and_x, "AND E"),                            \
                       (and_x, "AND H"), (and_x, "AND L"), (and_x, "AND (HL)"), (and_x, "AND A"),                         \
                       (xor_x, "XOR B"), (xor_x, "XOR C"), (xor_x, "XOR D"), (xor_x, "XOR E"),                            \
                       (xor_x, "XOR H"), (xor_x, "XOR L"), (xor_x, "XOR (HL)"), (xor_x, "XOR A"))                         \
  LUMACART_ROW(X, 0xB, (or_x, "OR B"), (or_x, "OR C"), (or_x, "OR D"), (or_x, "OR E"),                                    \
                       (or_x, "OR H"), (or_x, "OR L"), (or_x, "OR (HL)"), (or_x, "OR A"),                                 \
                       (cp_x, "CP B"), (cp_x, "CP C"), (cp_x, "CP D"), (cp_x, "CP E"),                                    \
                       (cp_x, "CP H"), (cp_x, "CP L"), (cp_x, "CP (HL)"), (cp_x, "CP A"))                                 \
  LUMACART_ROW(X, 0xC, (ret_nz, "RET NZ"), (pop_bc, "POP BC"), (jp_nz_aabb, "JP NZ,nn"), (jp_aabb, "JP nn"),              \
                       (call_nz_aabb, "CALL NZ,nn"), (push_bc, "PUSH BC"), (add_a_xx, "ADD A,n"), (rst_oo, "RST 00H"),    \
                       (ret_z, "RET Z"), (ret, "RET"), (jp_z_aabb, "JP Z,nn"), (many_ops, "PREFIX CB"),                   \
                       (call_z_aabb, "CALL Z,nn"), (call_aabb, "CALL nn"), (adc_a_xx, "ADC A,n"), (rst_08, "RST 08H"))    \
  LUMACART_ROW(X, 0xD, (ret_nc, "RET NC"), (pop_de, "POP DE"), (jp_nc_aabb, "JP NC,nn"), (unknown, "-"),                  \
                       (call_nc_aabb, "CALL NC,nn"), (push_de, "PUSH DE"), (sub_xx, "SUB n"), (rst_10, "RST 10H"),        \
                       (ret_c, "RET C"), (reti, "RETI"), (jp_c_aabb, "JP C,nn"), (unknown, "-"),                          \
                       (call_c_aabb, "CALL C,nn"), (unknown, "-"), (sbc_a_xx, "SBC A,n"), (rst_18, "RST 18H"))            \
  LUMACART_ROW(X, 0xE, (ld_xx_a, "LDH (n),A"), (pop_hl, "POP HL"), (ld_c_a, "LD (C),A"), (unknown, "-"),                  \
                       (unknown, "-"), (push_hl, "PUSH HL"), (and_xx, "AND n"), (rst_20, "RST 20H"),                      \
                       (add_sp_xx, "ADD SP,e"), (jp_hl, "JP HL"), (ld_aabb_a, "LD (nn),A"), (unknown, "-"),               \
                       (unknown, "-"), (unknown, "-"), (xor_xx, "XOR n"), (rst_28, "RST 28H"))                            \
  LUMACART_ROW(X, 0xF, (ldh_a_xx, "LDH A,(n)"), (pop_af, "POP AF"), (ld_a_c, "LD A,(C)"), (di, "DI"),                     \
                       (unknown, "-"), (push_af, "PUSH AF"), (or_xx, "OR n"), (rst_30, "RST 30H"),                        \
                       (ld_hl_sp, "LD HL,SP+e"), (ld_sp_hl, "LD SP,HL"), (ld_a_aabb, "LD A,(nn)"), (ei, "EI"),            \
                       (unknown, "-"), (unknown, "-"), (cp_xx, "CP n"), (rst_38, "RST 38H"))

// The rotates, shifts and swap have one handler per operand, made by LUMACART_CB_ROW in cpu/cb.h.
// BIT, RES and SET have one per bit number, repeated over eight cells, because those handlers take
// the operand from the second byte. All 256 bytes are instructions here, so unknown does not
// occur.
#define LUMACART_CB_OPCODES(X) \
  LUMACART_ROW(X, 0x0, (rlc_b, "RLC B"), (rlc_c, "RLC C"), (rlc_d, "RLC D"), (rlc_e, "RLC E"),                     \
                       (rlc_h, "RLC H"), (rlc_l, "RLC L"), (rlc_hl, "RLC (HL)"), (rlc_a, "RLC A"),                 \
                       (rrc_b, "RRC B"), (rrc_c, "RRC C"), (rrc_d, "RRC D"), (rrc_e, "RRC E"),                     \
                       (rrc_h, "RRC H"), (rrc_l, "RRC L"), (rrc_hl, "RRC (HL)"), (rrc_a, "RRC A"))                 \
  LUMACART_ROW(X, 0x1, (rl_b, "RL B"), (rl_c, "RL C"), (rl_d, "RL D"), (rl_e, "RL E"),                             \
                       (rl_h, "RL H"), (rl_l, "RL L"), (rl_hl, "RL (HL)"), (rl_a, "RL A"),                         \
                       (rr_b, "RR B"), (rr_c, "RR C"), (rr_d, "RR D"), (rr_e, "RR E"),                             \
                       (rr_h, "RR H"), (rr_l, "RR L"), (rr_hl, "RR (HL)"), (rr_a, "RR A"))                         \
  LUMACART_ROW(X, 0x2, (sla_b, "SLA B"), (sla_c, "SLA C"), (sla_d, "SLA D"), (sla_e, "SLA E"),                     \
                       (sla_h, "SLA H"), (sla_l, "SLA L"), (sla_hl, "SLA (HL)"), (sla_a, "SLA A"),                 \
                       (sra_b, "SRA B"), (sra_c, "SRA C"), (sra_d, "SRA D"), (sra_e, "SRA E"),                     \
                       (sra_h, "SRA H"), (sra_l, "SRA L"), (sra_hl, "SRA (HL)"), (sra_a, "SRA A"))                 \
  LUMACART_ROW(X, 0x3, (swap_b, "SWAP B"), (swap_c, "SWAP C"), (swap_d, "SWAP D"), (swap_e, "SWAP E"),             \
                       (swap_h, "SWAP H"), (swap_l, "SWAP L"), (swap_hl, "SWAP (HL)"), (swap_a, "SWAP A"),         \
                       (srl_b, "SRL B"), (srl_c, "SRL C"), (srl_d, "SRL D"), (srl_e, "SRL E"),                     \
                       (srl_h, "SRL H"), (srl_l, "SRL L"), (srl_hl, "SRL (HL)"), (srl_a, "SRL A"))                 \
  LUMACART_ROW(X, 0x4, (bit_0_r, "BIT 0,B"), (bit_0_r, "BIT 0,C"), (bit_0_r, "BIT 0,D"), (bit_0_r, "BIT 0,E"),     \
                       (bit_0_r, "BIT 0,H"), (bit_0_r, "BIT 0,L"), (bit_0_r, "BIT 0,(HL)"), (bit_0_r, "BIT 0,A"),  \
                       (bit_1_r, "BIT 1,B"), (bit_1_r, "BIT 1,C"), (bit_1_r, "BIT 1,D"), (bit_1_r, "BIT 1,E"),     \
                       (bit_1_r, "BIT 1,H"), (bit_1_r, "BIT 1,L"), (bit_1_r, "BIT 1,(HL)"), (bit_1_r, "BIT 1,A"))  \
  LUMACART_ROW(X, 0x5, (bit_2_r, "BIT 2,B"), (bit_2_r, "BIT 2,C"), (bit_2_r, "BIT 2,D"), (bit_2_r, "BIT 2,E"),     \
                       (bit_2_r, "BIT 2,H"), (bit_2_r, "BIT 2,L"), (bit_2_r, "BIT 2,(HL)"), (bit_2_r, "BIT 2,A"),  \
                       (bit_3_r, "BIT 3,B"), (bit_3_r, "BIT 3,C"), (bit_3_r, "BIT 3,D"), (bit_3_r, "BIT 3,E"),     \
                       (bit_3_r, "BIT 3,H"), (bit_3_r, "BIT 3,L"), (bit_3_r, "BIT 3,(HL)"), (bit_3_r, "BIT 3,A"))  \
  LUMACART_ROW(X, 0x6, (bit_4_r, "BIT 4,B"), (bit_4_r, "BIT 4,C"), (bit_4_r, "BIT 4,D"), (bit_4_r, "BIT 4,E"),     \
                       (bit_4_r, "BIT 4,H"), (bit_4_r, "BIT 4,L"), (bit_4_r, "BIT 4,(HL)"), (bit_4_r, "BIT 4,A"),  \
                       (bit_5_r, "BIT 5,B"), (bit_5_r, "BIT 5,C"), (bit_5_r, "BIT 5,D"), (bit_5_r, "BIT 5,E"),     \
                       (bit_5_r, "BIT 5,H"), (bit_5_r, "BIT 5,L"), (bit_5_r, "BIT 5,(HL)"), (bit_5_r, "BIT 5,A"))  \
  LUMACART_ROW(X, 0x7, (bit_6_r, "BIT 6,B"), (bit_6_r, "BIT 6,C"), (bit_6_r, "BIT 6,D"), (bit_6_r, "BIT 6,E"),     \
                       (bit_6_r, "BIT 6,H"), (bit_6_r, "BIT 6,L"), (bit_6_r, "BIT 6,(HL)"), (bit_6_r, "BIT 6,A"),  \
                       (bit_7_r, "BIT 7,B"), (bit_7_r, "BIT 7,C"), (bit_7_r, "BIT 7,D"), (bit_7_r, "BIT 7,E"),     \
                       (bit_7_r, "BIT 7,H"), (bit_7_r, "BIT 7,L"), (bit_7_r, "BIT 7,(HL)"), (bit_7_r, "BIT 7,A"))  \
  LUMACART_ROW(X, 0x8, (res_0_r, "RES 0,B"), (res_0_r, "RES 0,C"), (res_0_r, "RES 0,D"), (res_0_r, "RES 0,E"),     \
                       (res_0_r, "RES 0,H"), (res_0_r, "RES 0,L"), (res_0_r, "RES 0,(HL)"), (res_0_r, "RES 0,A"),  \
                       (res_1_r, "RES 1,B"), (res_1_r, "RES 1,C"), (res_1_r, "RES 1,D"), (res_1_r, "RES 1,E"),     \
                       (res_1_r, "RES 1,H"), (res_1_r, "RES 1,L"), (res_1_r, "RES 1,(HL)"), (res_1_r, "RES 1,A"))  \
  LUMACART_ROW(X, 0x9, (res_2_r, "RES 2,B"), (res_2_r, "RES 2,C"), (res_2_r, "RES 2,D"), (res_2_r, "RES 2,E"),     \
                       (res_2_r, "RES 2,H"), (res_2_r, "RES 2,L"), (res_2_r, "RES 2,(HL)"), (res_2_r, "RES 2,A"),  \
                       (res_3_r, "RES 3,B"), (res_3_r, "RES 3,C"), (res_3_r, "RES 3,D"), (res_3_r, "RES 3,E"),     \
                       (res_3_r, "RES 3,H"), (res_3_r, "RES 3,L"), (res_3_r, "RES 3,(HL)"), (res_3_r, "RES 3,A"))  \
  LUMACART_ROW(X, 0xA, (res_4_r, "RES 4,B"), (res_4_r, "RES 4,C"), (res_4_r, "RES 4,D"), (res_4_r, "RES 4,E"),     \
                       (res_4_r, "RES 4,H"), (res_4_r, "RES 4,L"), (res_4_r, "RES 4,(HL)"), (res_4_r, "RES 4,A"),  \
                       (res_5_r, "RES 5,B"), (res_5_r, "RES 5,C"), (res_5_r, "RES 5,D"), (res_5_r, "RES 5,E"),     \
                       (res_5_r, "RES 5,H"), (res_5_r, "RES 5,L"), (res_5_r, "RES 5,(HL)"), (res_5_r, "RES 5,A"))  \
  LUMACART_ROW(X, 0xB, (res_6_r, "RES 6,B"), (res_6_r, "RES 6,C"), (res_6_r, "RES 6,D"), (res_6_r, "RES 6,E"),     \
                       (res_6_r, "RES 6,H"), (res_6_r, "RES 6,L"), (res_6_r, "RES 6,(HL)"), (res_6_r, "RES 6,A"),  \
                       (res_7_r, "RES 7,B"), (res_7_r, "RES 7,C"), (res_7_r, "RES 7,D"), (res_7_r, "RES 7,E"),     \
                       (res_7_r, "RES 7,H"), (res_7_r, "RES 7,L"), (res_7_r, "RES 7,(HL)"), (res_7_r, "RES 7,A"))  \
  LUMACART_ROW(X, 0xC, (set_0_r, "SET 0,B"), (set_0_r, "SET 0,C"), (set_0_r, "SET 0,D"), (set_0_r, "SET 0,E"),     \
                       (set_0_r, "SET 0,H"), (set_0_r, "SET 0,L"), (set_0_r, "SET 0,(HL)"), (set_0_r, "SET 0,A"),  \
                       (set_1_r, "SET 1,B"), (set_1_r, "SET 1,C"), (set_1_r, "SET 1,D"), (set_1_r, "SET 1,E"),     \
                       (set_1_r, "SET 1,H"), (set_1_r, "SET 1,L"), (set_1_r, "SET 1,(HL)"), (set_1_r, "SET 1,A"))  \
  LUMACART_ROW(X, 0xD, (set_2_r, "SET 2,B"), (set_2_r, "SET 2,C"), (set_2_r, "SET 2,D"), (set_2_r, "SET 2,E"),     \
                       (set_2_r, "SET 2,H"), (set_2_r, "SET 2,L"), (set_2_r, "SET 2,(HL)"), (set_2_r, "SET 2,A"),  \
                       (set_3_r, "SET 3,B"), (set_3_r, "SET 3,C"), (set_3_r, "SET 3,D"), (set_3_r, "SET 3,E"),     \
                       (set_3_r, "SET 3,H"), (set_3_r, "SET 3,L"), (set_3_r, "SET 3,(HL)"), (set_3_r, "SET 3,A"))  \
  LUMACART_ROW(X, 0xE, (set_4_r, "SET 4,B"), (set_4_r, "SET 4,C"), (set_4_r, "SET 4,D"), (set_4_r, "SET 4,E"),     \
                       (set_4_r, "SET 4,H"), (set_4_r, "SET 4,L"), (set_4_r, "SET 4,(HL)"), (set_4_r, "SET 4,A"),  \
                       (set_5_r, "SET 5,B"), (set_5_r, "SET 5,C"), (set_5_r, "SET 5,D"), (set_5_r, "SET 5,E"),     \
                       (set_5_r, "SET 5,H"), (set_5_r, "SET 5,L"), (set_5_r, "SET 5,(HL)"), (set_5_r, "SET 5,A"))  \
  LUMACART_ROW(X, 0xF, (set_6_r, "SET 6,B"), (set_6_r, "SET 6,C"), (set_6_r, "SET 6,D"), (set_6_r, "SET 6,E"),     \
                       (set_6_r, "SET 6,H"), (set_6_r, "SET 6,L"), (set_6_r, "SET 6,(HL)"), (set_6_r, "SET 6,A"),  \
                       (set_7_r, "SET 7,B"), (set_7_r, "SET 7,C"), (set_7_r, "SET 7,D"), (set_7_r, "SET 7,E"),     \
                       (set_7_r, "SET 7,H"), (set_7_r, "SET 7,L"), (set_7_r, "SET 7,(HL)"), (set_7_r, "SET 7,A"))
// clang-format on

// Each grid holds the 256 opcodes in order, and each cell's mnemonic is the
// one the opcode's bit fields give (the handler unknown exactly where there
// is none): no row is missing, repeated or out of place, and no cell of one
// stands where another's belongs.
namespace opcode_grid {

// One grid cell as data for the compile-time checks below. The handler is kept as its spelled
// name, not as a function, so the checks need no declaration of the handlers.
struct Cell {
  int opcode;
  // Both views point at string literals, which live as long as the program, so nothing has to own
  // the text.
  std::string_view handler, mnemonic;
};

// A mnemonic put together at compile time.
struct Text {
  // The longest mnemonic, such as "CALL NZ,nn" or "LD (HL+),A", has 10 characters. A longer text
  // than 16 would write past the array, which constant evaluation rejects as a compile error. No
  // terminating zero is relied on, since size gives the length.
  char chars[16] = {};
  // Serves as the next write position while the parts are joined and as the length afterwards.
  int size = 0;
  // Parts can be a mix of literals and string_views, each converted to a string_view. At least one
  // is required, because an empty braced list gives the loop no type to deduce.
  template <class... Parts>
  constexpr explicit Text(Parts... parts) {
    // The parts are appended in argument order with nothing between them, so spaces and commas
    // must be part of the arguments: "LD ", "B", "," and "C" become "LD B,C" with size 6.
    for (std::string_view part : {std::string_view(parts)...})
      for (char c : part) chars[size++] = c;
  }
  // Length and characters both have to agree, so "RET" does not match "RETI".
  constexpr bool operator==(std::string_view other) const {
    return std::string_view(chars, size) == other;
  }
};

// Compared by content, so the "-" literals in the grid's cells match it. The decoder returns it
// for the opcodes without an instruction.
inline constexpr std::string_view kNone = "-";
// Indexed by a three-bit operand field. Place 6 is the byte in memory at HL and A comes last, the
// order in which the grid's columns run.
inline constexpr std::string_view kR[] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
// Indexed by the two-bit field p for LD rr,nn, INC rr, DEC rr and ADD HL,rr.
inline constexpr std::string_view kRp[] = {"BC", "DE", "HL", "SP"};
// PUSH and POP use the same two-bit field, but its last value means AF instead of SP, which is why
// they need a table of their own.
inline constexpr std::string_view kRp2[] = {"BC", "DE", "HL", "AF"};
// The conditions of JR, JP, CALL and RET; the "C" here is the carry condition, not the register.
// JP, CALL and RET index it with y, while JR has its conditions at y = 4 to 7 and subtracts 4.
inline constexpr std::string_view kCc[] = {"NZ", "Z", "NC", "C"};
// Each entry ends where the operand begins, so that a register name or "n" can be appended
// directly. ADD, ADC and SBC name A as their destination and the other five do not, as in the
// grid's mnemonics.
inline constexpr std::string_view kAlu[] = {"ADD A,", "ADC A,", "SUB ", "SBC A,",
                                            "AND ",   "XOR ",   "OR ",  "CP "};
// Text joins only strings, so the bit number of BIT, RES and SET needs a textual form.
inline constexpr std::string_view kDigit[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
// The restart addresses in hexadecimal, y times 8: y = 3 gives 24, which is "18".
inline constexpr std::string_view kRst[] = {"00", "08", "10", "18", "20", "28", "30", "38"};

// The base opcode xx yyy zzz (yyy = pp q).
constexpr Text decoded(int op) {
  // For 0xCA, binary 11 001 010, this gives x = 3, y = 1, z = 2, p = 0 and q = 1, which ends in
  // "JP Z,nn" below. The argument must lie in 0 to 255, or x would leave the range 0 to 3 that the
  // branches cover.
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
  // The quarter 0x40-0x7F is all register loads, 0x41 being "LD B,C". The one exception is tested
  // first, because y = 6 and z = 6 would otherwise spell "LD (HL),(HL)".
  if (x == 1) return op == 0x76 ? Text("HALT") : Text("LD ", kR[y], ",", kR[z]);
  // The quarter 0x80-0xBF: y selects the operation and z the operand. 0x9E has y = 3 and z = 6 and
  // gives "SBC A,(HL)".
  if (x == 2) return Text(kAlu[y], kR[z]);
  if (x == 0) {
    // Indexed by p like kRp, but its last two places are both HL, once stepping up and once
    // stepping down, and SP does not occur.
    constexpr std::string_view kIndirect[] = {"(BC)", "(DE)", "(HL+)", "(HL-)"};
    // Indexed by y for the column z = 7: 0x07 is RLCA, 0x27 is DAA and 0x3F is CCF.
    constexpr std::string_view kOnA[] = {"RLCA", "RRCA", "RLA", "RRA", "DAA", "CPL", "SCF", "CCF"};
    switch (z) {
      case 0: {
        constexpr std::string_view kFirst[] = {"NOP", "LD (nn),SP", "STOP", "JR e"};
        // The first four values of y, opcodes 0x00, 0x08, 0x10 and 0x18, have nothing in common
        // and come from the list. From y = 4 on it is a conditional JR: 0x28 has y = 5 and takes
        // condition 1, "JR Z,e".
        return y < 4 ? Text(kFirst[y]) : Text("JR ", kCc[y - 4], ",e");
      }
      case 1:
        // Bit 3 of the opcode is q and separates the load from the addition: 0x21 is "LD HL,nn"
        // and 0x29, with the same p = 2, is "ADD HL,HL".
        return q == 0 ? Text("LD ", kRp[p], ",nn") : Text("ADD HL,", kRp[p]);
      case 2:
        // Here q gives the direction, a store of A when 0 and a load of A when 1: 0x32 is "LD
        // (HL-),A" and 0x3A is "LD A,(HL-)".
        return q == 0 ? Text("LD ", kIndirect[p], ",A") : Text("LD A,", kIndirect[p]);
      case 3:
        // These are the 16-bit steps: 0x33 is "INC SP" and 0x3B is "DEC SP". The 8-bit ones are
        // the next two cases and index by y instead of p.
        return Text(q == 0 ? "INC " : "DEC ", kRp[p]);
      case 4:
        // Value y = 6 means memory here too, so 0x34 comes out as "INC (HL)", the cell of inc_bhl.
        return Text("INC ", kR[y]);
      case 5:
        return Text("DEC ", kR[y]);
      case 6:
        // With y = 6 this is 0x36, "LD (HL),n", the one in this column that writes memory.
        return Text("LD ", kR[y], ",n");
      default:
        // Only z = 7 is left. A default label is used so that every path through the switch
        // returns.
        return Text(kOnA[y]);
    }
  }
  // The other three values of x have returned by now, so this is the quarter 0xC0-0xFF, the least
  // regular one.
  switch (z) {
    case 0: {
      constexpr std::string_view kHigh[] = {"LDH (n),A", "ADD SP,e", "LDH A,(n)", "LD HL,SP+e"};
      // From y = 4 the conditional returns give way to 0xE0, 0xE8, 0xF0 and 0xF8, which the list
      // holds in that order.
      return y < 4 ? Text("RET ", kCc[y]) : Text(kHigh[y - 4]);
    }
    case 1: {
      constexpr std::string_view kOthers[] = {"RET", "RETI", "JP HL", "LD SP,HL"};
      // With q = 0 this is POP, where p = 3 is AF (0xF1). With q = 1 the opcodes 0xC9, 0xD9, 0xE9
      // and 0xF9 share no pattern and are listed.
      return q == 0 ? Text("POP ", kRp2[p]) : Text(kOthers[p]);
    }
    case 2: {
      constexpr std::string_view kHigh[] = {"LD (C),A", "LD (nn),A", "LD A,(C)", "LD A,(nn)"};
      // After the four conditional jumps come the stores and loads of A: 0xE2, 0xEA, 0xF2 and
      // 0xFA.
      return y < 4 ? Text("JP ", kCc[y], ",nn") : Text(kHigh[y - 4]);
    }
    case 3: {
      // Indexed by y in steps of 8 from 0xC3. The four empty places are 0xD3, 0xDB, 0xE3 and 0xEB,
      // and the entry after "JP nn" is the prefix 0xCB itself.
      constexpr std::string_view kOthers[] = {"JP nn", "PREFIX CB", kNone, kNone,
                                              kNone,   kNone,       "DI",  "EI"};
      return Text(kOthers[y]);
    }
    case 4:
      // There are only four conditions, so 0xE4, 0xEC, 0xF4 and 0xFC have no instruction.
      return y < 4 ? Text("CALL ", kCc[y], ",nn") : Text(kNone);
    case 5:
      // With q = 1 only 0xCD is an instruction; 0xDD, 0xED and 0xFD are not. With the four empty
      // opcodes each of columns 3 and 4 this accounts for the eleven unknown cells of the base
      // grid.
      return q == 0 ? Text("PUSH ", kRp2[p]) : Text(p == 0 ? "CALL nn" : kNone);
    case 6:
      // The same eight operations as in 0x80-0xBF, with an immediate in place of the register:
      // 0xDE has y = 3 and gives "SBC A,n".
      return Text(kAlu[y], "n");
    default:
      // 0xDF has y = 3 and gives "RST 18H".
      return Text("RST ", kRst[y], "H");
  }
}

// The second byte xx yyy zzz after 0xCB.
constexpr Text decodedCb(int op) {
  // Chosen by y when x is 0: 0x37, binary 00 110 111, is "SWAP A".
  constexpr std::string_view kShifts[] = {"RLC ", "RRC ", "RL ",   "RR ",
                                          "SLA ", "SRA ", "SWAP ", "SRL "};
  // Holds the operations for x = 1 to 3, hence the index x - 1 below.
  constexpr std::string_view kBits[] = {"BIT ", "RES ", "SET "};
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
  // For BIT, RES and SET the field y is the bit number and z the operand: 0x7E has x = 1, y = 7
  // and z = 6 and gives "BIT 7,(HL)".
  return x == 0 ? Text(kShifts[y], kR[z]) : Text(kBits[x - 1], kDigit[y], ",", kR[z]);
}

// The parameter takes an array of exactly 256 cells. A grid with a row too few or too many has
// another type and fails to compile at the call, before any cell is compared.
constexpr bool inOrder(const Cell (&cells)[256]) {
  // Each cell must stand at the index its opcode names. If rows 0x4 and 0x5 changed places, cell
  // 64 would hold opcode 0x50 and end the loop with false.
  for (int i = 0; i < 256; ++i)
    if (cells[i].opcode != i) return false;
  return true;
}
// Decode is decoded or decodedCb, so one loop serves both grids. It goes by the opcode stored in
// the cell, not by the position, which inOrder ties together.
template <class Decode>
constexpr bool mnemonicsDecode(const Cell (&cells)[256], Decode decode) {
  for (const Cell& cell : cells)
    if (!(decode(cell.opcode) == cell.mnemonic)) return false;
  return true;
}
// The handler's name begins with the mnemonic's operation (ld_xx_a is LDH
// (n),A; many_ops is the CB prefix).
constexpr bool sameOperation(std::string_view handler, std::string_view mnemonic) {
  // The name is cut at its first underscore: inc_bhl gives "inc". For a name without one, such as
  // nop, find returns npos and substr takes the whole name. What follows the underscore, the
  // operands, is not compared.
  const std::string_view stem = handler.substr(0, handler.find('_'));
  // Cut at the first space in the same way: "JR NZ,e" gives "JR", and "RLCA" stays whole.
  const std::string_view operation = mnemonic.substr(0, mnemonic.find(' '));
  if (handler == "many_ops") return operation == "PREFIX";
  // Needed for ld_xx_a only. Its counterpart ldh_a_xx has the stem "ldh" and passes the ordinary
  // comparison.
  if (stem == "ld" && operation == "LDH") return true;
  // Keeps a mere prefix from passing, such as ret in the cell of "RETI", and keeps the index into
  // operation within its length in the loop.
  if (stem.size() != operation.size()) return false;
  // Raises each lower-case letter of the stem to its capital by the fixed distance between the
  // two, then compares. Stems are therefore expected to be lower-case letters.
  for (std::size_t i = 0; i < stem.size(); ++i)
    if (stem[i] - 'a' + 'A' != operation[i]) return false;
  return true;
}
// Cells without an instruction are left out, as "-" names no operation that a handler could match;
// unknownWhereNone covers those.
constexpr bool handlersFit(const Cell (&cells)[256]) {
  for (const Cell& cell : cells)
    if (cell.mnemonic != kNone && !sameOperation(cell.handler, cell.mnemonic)) return false;
  return true;
}
// The two conditions must agree in every cell, so this fails both for unknown on a real
// instruction and for another handler on an opcode marked "-".
constexpr bool unknownWhereNone(const Cell (&cells)[256]) {
  for (const Cell& cell : cells)
    if ((cell.handler == "unknown") != (cell.mnemonic == kNone)) return false;
  return true;
}

// The # turns the handler's name into a string instead of naming the function. The comma at the
// end separates the cells, since the grid puts nothing between them.
#define LUMACART_GRID_CELL(opcode, handler, mnemonic) Cell{opcode, #handler, mnemonic},
// The size is left to the initialiser on purpose: a given 256 would fill a missing row with empty
// cells, while this way the array's type shows the true count.
inline constexpr Cell kBase[] = {LUMACART_OPCODES(LUMACART_GRID_CELL)};
// The opcode of these cells is the second byte, so the index again runs from 0 to 255.
inline constexpr Cell kCb[] = {LUMACART_CB_OPCODES(LUMACART_GRID_CELL)};
#undef LUMACART_GRID_CELL
// These checks run whenever the header is compiled, so a wrong edit to a grid stops the build.
// This one ties position to opcode, on which tables initialised in list order depend.
static_assert(inOrder(kBase) && inOrder(kCb), "an opcode grid is missing a row, or has one twice");
// Compares each mnemonic with one derived from the opcode alone, so two cells swapped within a row
// are found: "INC B" at 0x0C would not match the decoded "INC C".
static_assert(mnemonicsDecode(kBase, decoded), "a base opcode's cell is not its own");
static_assert(mnemonicsDecode(kCb, decodedCb), "a CB opcode's cell is not its own");
// The mnemonics are already tied to the opcodes, so comparing handlers with mnemonics ties the
// handlers' operations to the opcodes as well.
static_assert(handlersFit(kBase) && handlersFit(kCb),
              "a handler stands in the cell of another operation");
// The CB grid has no "-" cell, so for it this means that unknown must not appear at all.
static_assert(unknownWhereNone(kBase) && unknownWhereNone(kCb),
              "the handler unknown belongs exactly to the opcodes the CPU does not have");

}  // namespace opcode_grid
