// The CB-prefixed instructions on the machine's globals: the cb_op table, from
// the grid, and the rotate routines. The bodies are in cpu/cb.h.
#include "cpu/cb_ops.h"

#include "cpu/cb.h"
#include "cpu/cpu.h"
#include "cpu/opcode_grid.h"

void rlc(uint8_t& v) {
  GlobalCpu m;
  v = isa::rlc(m, v);
}
void rrc(uint8_t& v) {
  GlobalCpu m;
  v = isa::rrc(m, v);
}
void rl(uint8_t& v) {
  GlobalCpu m;
  v = isa::rl(m, v);
}
void rr(uint8_t& v) {
  GlobalCpu m;
  v = isa::rr(m, v);
}
void sra(uint8_t& v) {
  GlobalCpu m;
  v = isa::sra(m, v);
}

constexpr std::array<operations, 256> cb_op = {LUMACART_CB_OPCODES(LUMACART_TABLE_ENTRY)};
