#include "cpu/cpu.h"

#include "cpu/interrupts.h"
#include "cpu/ops.h"
#include "memory/memory.h"

int64_t CicleCounter = 0;
int64_t cicles_op = 0;
int64_t ciclesThisUpdate = 0;
int64_t ciclesToDiv = 0;
int64_t tfreq = 0;
int64_t debugcount = 0;
bool ime = false;
bool halted = false;

constexpr std::array<operations, 256> ops = {
    // 0x
    nop, ld_bc_aabb, ld_bc_a, inc_bc, inc_b, dec_b, ld_b_xx, rlca,
    ld_aabb_sp, add_hl_bc, ld_a_bc, dec_bc, inc_c, dec_c, ld_c_xx, rrca,
    // 1x
    stop, ld_de_aabb, ld_de_a, inc_de, inc_d, dec_d, ld_d_xx, rla,
    jr_xx, add_hl_de, ld_a_de, dec_de, inc_e, dec_e, ld_e_xx, rra,
    // 2x
    jr_nz_xx, ld_hl_aabb, ld_hli_a, inc_hl, inc_h, dec_h, ld_h_xx, daa,
    jr_z_xx, add_hl_hl, ld_a_hli, dec_hl, inc_l, dec_l, ld_l_xx, cpl,
    // 3x
    jr_nc_xx, ld_sp_aabb, ld_hld_a, inc_sp, inc_bhl, dec_bhl, ld_hl_xx, scf,
    jr_c_xx, add_hl_sp, ld_a_hld, dec_sp, inc_a, dec_a, ld_a_xx, ccf,
    // 4x
    ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y,
    ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y,
    // 5x
    ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y,
    ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y,
    // 6x
    ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y,
    ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y,
    // 7x
    ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, halt, ld_phl_a,
    ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y, ld_x_y,
    // 8x
    add_a_x, add_a_x, add_a_x, add_a_x, add_a_x, add_a_x, add_a_x, add_a_x,
    adc_a_x, adc_a_x, adc_a_x, adc_a_x, adc_a_x, adc_a_x, adc_a_x, adc_a_x,
    // 9x
    sub_x, sub_x, sub_x, sub_x, sub_x, sub_x, sub_x, sub_x,
    sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x, sbc_a_x,
    // Ax
    and_x, and_x, and_x, and_x, and_x, and_x, and_x, and_x,
    xor_x, xor_x, xor_x, xor_x, xor_x, xor_x, xor_x, xor_x,
    // Bx
    or_x, or_x, or_x, or_x, or_x, or_x, or_x, or_x,
    cp_x, cp_x, cp_x, cp_x, cp_x, cp_x, cp_x, cp_x,
    // Cx
    ret_nz, pop_bc, jp_nz_aabb, jp_aabb, call_nz_aabb, push_bc, add_a_xx, rst_oo,
    ret_z, ret, jp_z_aabb, many_ops, call_z_aabb, call_aabb, adc_a_xx, rst_08,
    // Dx
    ret_nc, pop_de, jp_nc_aabb, unknown, call_nc_aabb, push_de, sub_xx, rst_10,
    ret_c, reti, jp_c_aabb, unknown, call_c_aabb, unknown, sbc_a_xx, rst_18,
    // Ex
    ld_xx_a, pop_hl, ld_c_a, unknown, unknown, push_hl, and_xx, rst_20,
    add_sp_xx, jp_hl, ld_aabb_a, unknown, unknown, unknown, xor_xx, rst_28,
    // Fx
    ldh_a_xx, pop_af, ld_a_c, di, unknown, push_af, or_xx, rst_30,
    ld_hl_sp, ld_sp_hl, ld_a_aabb, ei, unknown, unknown, cp_xx, rst_38,
};
int64_t many_ops(uint8_t) {
  const uint8_t second = fetch8();
  return cb_op[second](second);
}

void Reset() {
  CicleCounter = 0;
  cicles_op = 0;
  ime = true;
  halted = false;
  regs = registers{0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xFFFE, 0x0100};
  // The I/O state the boot program leaves behind, written as a program would.
  static constexpr struct { uint16_t address; uint8_t value; } kPowerOn[] = {
      {0xFF04, 0xAB}, {0xFF05, 0x00}, {0xFF06, 0x00}, {0xFF07, 0x00}, {0xFF10, 0x80},
      {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF14, 0xBF}, {0xFF16, 0x3F}, {0xFF17, 0x00},
      {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF}, {0xFF1C, 0x9F}, {0xFF1E, 0xBF},
      {0xFF20, 0xFF}, {0xFF21, 0x00}, {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x77},
      {0xFF25, 0xF3}, {0xFF26, 0xF1}, {0xFF40, 0x91}, {0xFF42, 0x00}, {0xFF43, 0x00},
      {0xFF45, 0x00}, {0xFF47, 0xFC}, {0xFF48, 0xFF}, {0xFF49, 0xFF}, {0xFF4A, 0x00},
      {0xFF4B, 0x00}, {0xFFFF, 0x00},
  };
  for (const auto& w : kPowerOn) writeByte(w.address, w.value);
}

void stepTima() {
  ciclesThisUpdate = 0;
  uint8_t& tima = ram[0xFF05];
  if (tima == 0xFF) {
    tima = ram[0xFF06];  // TIMA overflows into TMA's value and requests the timer interrupt
    InterruptFlag |= INT_TIMER;
  } else {
    ++tima;
  }
}
