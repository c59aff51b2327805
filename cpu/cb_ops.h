// Handlers of the CB-prefixed table: rotates, shifts and swap on one named
// operand each (0x00-0x3F), then BIT, RES and SET, one handler per bit number
// serving eight second bytes (0x40-0xFF). Each follows the contract of
// operations in cpu/cpu.h.
#pragma once

#include <cstdint>

int64_t rlc_b(uint8_t opcode);
int64_t rlc_c(uint8_t opcode);
int64_t rlc_d(uint8_t opcode);
int64_t rlc_e(uint8_t opcode);
int64_t rlc_h(uint8_t opcode);
int64_t rlc_l(uint8_t opcode);
int64_t rlc_hl(uint8_t opcode);
int64_t rlc_a(uint8_t opcode);
int64_t rrc_b(uint8_t opcode);
int64_t rrc_c(uint8_t opcode);
int64_t rrc_d(uint8_t opcode);
int64_t rrc_e(uint8_t opcode);
int64_t rrc_h(uint8_t opcode);
int64_t rrc_l(uint8_t opcode);
int64_t rrc_hl(uint8_t opcode);
int64_t rrc_a(uint8_t opcode);
int64_t rl_b(uint8_t opcode);
int64_t rl_c(uint8_t opcode);
int64_t rl_d(uint8_t opcode);
int64_t rl_e(uint8_t opcode);
int64_t rl_h(uint8_t opcode);
int64_t rl_l(uint8_t opcode);
int64_t rl_hl(uint8_t opcode);
int64_t rl_a(uint8_t opcode);
int64_t rr_b(uint8_t opcode);
int64_t rr_c(uint8_t opcode);
int64_t rr_d(uint8_t opcode);
int64_t rr_e(uint8_t opcode);
int64_t rr_h(uint8_t opcode);
int64_t rr_l(uint8_t opcode);
int64_t rr_hl(uint8_t opcode);
int64_t rr_a(uint8_t opcode);
int64_t sla_b(uint8_t opcode);
int64_t sla_c(uint8_t opcode);
int64_t sla_d(uint8_t opcode);
int64_t sla_e(uint8_t opcode);
int64_t sla_h(uint8_t opcode);
int64_t sla_l(uint8_t opcode);
int64_t sla_hl(uint8_t opcode);
int64_t sla_a(uint8_t opcode);
int64_t sra_b(uint8_t opcode);
int64_t sra_c(uint8_t opcode);
int64_t sra_d(uint8_t opcode);
int64_t sra_e(uint8_t opcode);
int64_t sra_h(uint8_t opcode);
int64_t sra_l(uint8_t opcode);
int64_t sra_hl(uint8_t opcode);
int64_t sra_a(uint8_t opcode);
int64_t swap_b(uint8_t opcode);
int64_t swap_c(uint8_t opcode);
int64_t swap_d(uint8_t opcode);
int64_t swap_e(uint8_t opcode);
int64_t swap_h(uint8_t opcode);
int64_t swap_l(uint8_t opcode);
int64_t swap_hl(uint8_t opcode);
int64_t swap_a(uint8_t opcode);
int64_t srl_b(uint8_t opcode);
int64_t srl_c(uint8_t opcode);
int64_t srl_d(uint8_t opcode);
int64_t srl_e(uint8_t opcode);
int64_t srl_h(uint8_t opcode);
int64_t srl_l(uint8_t opcode);
int64_t srl_hl(uint8_t opcode);
int64_t srl_a(uint8_t opcode);

int64_t bit_0_r(uint8_t opcode);
int64_t bit_1_r(uint8_t opcode);
int64_t bit_2_r(uint8_t opcode);
int64_t bit_3_r(uint8_t opcode);
int64_t bit_4_r(uint8_t opcode);
int64_t bit_5_r(uint8_t opcode);
int64_t bit_6_r(uint8_t opcode);
int64_t bit_7_r(uint8_t opcode);
int64_t res_0_r(uint8_t opcode);
int64_t res_1_r(uint8_t opcode);
int64_t res_2_r(uint8_t opcode);
int64_t res_3_r(uint8_t opcode);
int64_t res_4_r(uint8_t opcode);
int64_t res_5_r(uint8_t opcode);
int64_t res_6_r(uint8_t opcode);
int64_t res_7_r(uint8_t opcode);
int64_t set_0_r(uint8_t opcode);
int64_t set_1_r(uint8_t opcode);
int64_t set_2_r(uint8_t opcode);
int64_t set_3_r(uint8_t opcode);
int64_t set_4_r(uint8_t opcode);
int64_t set_5_r(uint8_t opcode);
int64_t set_6_r(uint8_t opcode);
int64_t set_7_r(uint8_t opcode);

// The routines the rotate handlers share: each rewrites one byte and F.
void rlc(uint8_t& byte);
void rrc(uint8_t& byte);
void rl(uint8_t& byte);
void rr(uint8_t& byte);
void sra(uint8_t& byte);
