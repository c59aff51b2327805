// Jumps, calls, returns, restarts and CPU control. No flag changes here.
#include "cpu/cpu.h"
#include "cpu/flags.h"
#include "cpu/ops.h"

namespace {

// The four conditions test F as earlier instructions left it. No handler in this group changes F.
bool nz() { return !flag(FLAG_Z); }
bool z() { return flag(FLAG_Z); }
bool nc() { return !flag(FLAG_C); }
bool cy() { return flag(FLAG_C); }

// The operand is consumed whether or not the jump is taken.
int64_t jp_if(bool taken) {
  const uint16_t nn = fetch16();
  if (!taken) return 12;
  regs.pc = nn;
  return 16;
}

// The offset counts from the next instruction, since pc is already past the operand: at 0x0150 an
// operand of 0xFE is -2, and 0x0152 - 2 jumps back to 0x0150.
int64_t jr_if(bool taken) {
  const int8_t e = static_cast<int8_t>(fetch8());
  if (!taken) return 8;
  regs.pc = static_cast<uint16_t>(regs.pc + e);
  return 12;
}

int64_t call_if(bool taken) {
  const uint16_t nn = fetch16();
  if (!taken) return 12;
  // pc is past the operand by now, so a CALL at 0x0200 pushes 0x0203. Pushing before fetch16 would
  // make the return land on the operand bytes.
  push16(regs.pc);
  regs.pc = nn;
  return 24;
}

int64_t ret_if(bool taken) {
  // A return not taken leaves the stack and pc as they are.
  if (!taken) return 8;
  regs.pc = pop16();
  return 20;
}

int64_t rst(uint16_t vector) {
  push16(regs.pc);
  regs.pc = vector;
  return 16;
}

}  // namespace

int64_t jp_aabb(uint8_t) { return jp_if(true); }
int64_t jp_nz_aabb(uint8_t) { return jp_if(nz()); }
int64_t jp_z_aabb(uint8_t) { return jp_if(z()); }
int64_t jp_nc_aabb(uint8_t) { return jp_if(nc()); }
int64_t jp_c_aabb(uint8_t) { return jp_if(cy()); }
// The target is the value of HL itself; no memory is read for it.
int64_t jp_hl(uint8_t) { regs.pc = HL(); return 4; }

int64_t jr_xx(uint8_t) { return jr_if(true); }
int64_t jr_nz_xx(uint8_t) { return jr_if(nz()); }
int64_t jr_z_xx(uint8_t) { return jr_if(z()); }
int64_t jr_nc_xx(uint8_t) { return jr_if(nc()); }
int64_t jr_c_xx(uint8_t) { return jr_if(cy()); }

int64_t call_aabb(uint8_t) { return call_if(true); }
int64_t call_nz_aabb(uint8_t) { return call_if(nz()); }
int64_t call_z_aabb(uint8_t) { return call_if(z()); }
int64_t call_nc_aabb(uint8_t) { return call_if(nc()); }
int64_t call_c_aabb(uint8_t) { return call_if(cy()); }

// Not ret_if(true), which would book 20 cycles: the return without a condition takes 16.
int64_t ret(uint8_t) { regs.pc = pop16(); return 16; }
int64_t ret_nz(uint8_t) { return ret_if(nz()); }
int64_t ret_z(uint8_t) { return ret_if(z()); }
int64_t ret_nc(uint8_t) { return ret_if(nc()); }
int64_t ret_c(uint8_t) { return ret_if(cy()); }
int64_t reti(uint8_t) { regs.pc = pop16(); ime = true; return 16; }

int64_t rst_oo(uint8_t) { return rst(0x0000); }
int64_t rst_08(uint8_t) { return rst(0x0008); }
int64_t rst_10(uint8_t) { return rst(0x0010); }
int64_t rst_18(uint8_t) { return rst(0x0018); }
int64_t rst_20(uint8_t) { return rst(0x0020); }
int64_t rst_28(uint8_t) { return rst(0x0028); }
int64_t rst_30(uint8_t) { return rst(0x0030); }
int64_t rst_38(uint8_t) { return rst(0x0038); }

int64_t nop(uint8_t) { return 4; }
// Only raises the flag. The waiting is done by Execute(), which fetches nothing until FinishStep()
// finds a pending interrupt.
int64_t halt(uint8_t) { halted = true; return 4; }
int64_t stop(uint8_t) { ++regs.pc; return 4; }  // skips the byte after STOP, whatever it holds
int64_t di(uint8_t) { ime = false; return 4; }
int64_t ei(uint8_t) { ime = true; return 4; }
// An opcode without an instruction: the fetch consumed it, and that is all.
int64_t unknown(uint8_t) { return 0; }
