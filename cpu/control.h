// Jumps, calls, returns, restarts and CPU control, once for every view of the
// machine (see cpu/access.h). No flag changes here.
#pragma once

#include "cpu/access.h"

namespace isa {

template <class M>
inline bool nz(M& m) {
  return !(m.r.f & FLAG_Z);
}
template <class M>
inline bool z(M& m) {
  // The masked value, 0x80 or 0, turns into true or false on return.
  return m.r.f & FLAG_Z;
}
template <class M>
inline bool nc(M& m) {
  return !(m.r.f & FLAG_C);
}
template <class M>
inline bool cy(M& m) {
  return m.r.f & FLAG_C;
}

// The operand is consumed whether or not the jump is taken.
template <class M>
inline int64_t jp_if(M& m, bool taken) {
  const uint16_t nn = fetch16(m);
  if (!taken) return 12;
  m.r.pc = nn;
  return 16;
}

// Both paths consume the offset byte, so a jump not taken goes on with the next instruction. The
// offset is signed and reaches from -128 to 127 bytes from there.
template <class M>
inline int64_t jr_if(M& m, bool taken) {
  const int8_t e = static_cast<int8_t>(fetch8(m));
  if (!taken) return 8;
  // The sum is an int cut back to 16 bits, so a jump wraps at either end of the address space: pc
  // 0x0002 with e = -3 gives 0xFFFF.
  m.r.pc = static_cast<uint16_t>(m.r.pc + e);
  return 12;
}

// The order is fixed: the target is fetched first, which moves pc to the return address, then that
// pc is pushed, and only then overwritten. A call not taken never touches the stack.
template <class M>
inline int64_t call_if(M& m, bool taken) {
  const uint16_t nn = fetch16(m);
  if (!taken) return 12;
  push16(m, m.r.pc);
  m.r.pc = nn;
  return 24;
}

template <class M>
inline int64_t ret_if(M& m, bool taken) {
  idle(m);  // the condition takes an M-cycle of its own
  if (!taken) return 8;
  m.r.pc = pop16(m);
  return 20;
}

// A one-byte call: the target follows from the opcode, so the pushed pc is the byte right after
// it. In the grid each restart's opcode is 0xC7 plus its vector, as in 0xC7 + 0x28 = 0xEF for
// rst_28.
template <class M>
inline int64_t rst(M& m, uint16_t vector) {
  push16(m, m.r.pc);
  m.r.pc = vector;
  return 16;
}

template <class M>
int64_t jp_aabb(M& m, uint8_t) {
  return jp_if(m, true);
}
// The condition is worked out before jp_if runs and passed as a plain bool, so the helper itself
// never looks at F. The jr, call and ret variants work the same way.
template <class M>
int64_t jp_nz_aabb(M& m, uint8_t) {
  return jp_if(m, nz(m));
}
template <class M>
int64_t jp_z_aabb(M& m, uint8_t) {
  return jp_if(m, z(m));
}
template <class M>
int64_t jp_nc_aabb(M& m, uint8_t) {
  return jp_if(m, nc(m));
}
template <class M>
int64_t jp_c_aabb(M& m, uint8_t) {
  return jp_if(m, cy(m));
}
template <class M>
int64_t jp_hl(M& m, uint8_t) {
  m.r.pc = hl(m);
  return 4;
}

template <class M>
int64_t jr_xx(M& m, uint8_t) {
  return jr_if(m, true);
}
template <class M>
int64_t jr_nz_xx(M& m, uint8_t) {
  return jr_if(m, nz(m));
}
template <class M>
int64_t jr_z_xx(M& m, uint8_t) {
  return jr_if(m, z(m));
}
template <class M>
int64_t jr_nc_xx(M& m, uint8_t) {
  return jr_if(m, nc(m));
}
template <class M>
int64_t jr_c_xx(M& m, uint8_t) {
  return jr_if(m, cy(m));
}

template <class M>
int64_t call_aabb(M& m, uint8_t) {
  return call_if(m, true);
}
template <class M>
int64_t call_nz_aabb(M& m, uint8_t) {
  return call_if(m, nz(m));
}
template <class M>
int64_t call_z_aabb(M& m, uint8_t) {
  return call_if(m, z(m));
}
template <class M>
int64_t call_nc_aabb(M& m, uint8_t) {
  return call_if(m, nc(m));
}
template <class M>
int64_t call_c_aabb(M& m, uint8_t) {
  return call_if(m, cy(m));
}

template <class M>
int64_t ret(M& m, uint8_t) {
  m.r.pc = pop16(m);
  return 16;
}
template <class M>
int64_t ret_nz(M& m, uint8_t) {
  return ret_if(m, nz(m));
}
template <class M>
int64_t ret_z(M& m, uint8_t) {
  return ret_if(m, z(m));
}
template <class M>
int64_t ret_nc(M& m, uint8_t) {
  return ret_if(m, nc(m));
}
template <class M>
int64_t ret_c(M& m, uint8_t) {
  return ret_if(m, cy(m));
}
template <class M>
int64_t reti(M& m, uint8_t) {
  m.r.pc = pop16(m);
  // Comes after the pop, so interrupts are enabled only once pc is back in the interrupted code.
  m.setIme(true);
  return 16;
}

template <class M>
int64_t rst_oo(M& m, uint8_t) {
  return rst(m, 0x0000);
}
template <class M>
int64_t rst_08(M& m, uint8_t) {
  return rst(m, 0x0008);
}
template <class M>
int64_t rst_10(M& m, uint8_t) {
  return rst(m, 0x0010);
}
template <class M>
int64_t rst_18(M& m, uint8_t) {
  return rst(m, 0x0018);
}
template <class M>
int64_t rst_20(M& m, uint8_t) {
  return rst(m, 0x0020);
}
template <class M>
int64_t rst_28(M& m, uint8_t) {
  return rst(m, 0x0028);
}
template <class M>
int64_t rst_30(M& m, uint8_t) {
  return rst(m, 0x0030);
}
template <class M>
int64_t rst_38(M& m, uint8_t) {
  return rst(m, 0x0038);
}

template <class M>
int64_t nop(M&, uint8_t) {
  return 4;
}
template <class M>
int64_t halt(M& m, uint8_t) {
  m.halt();
  return 4;
}
template <class M>
int64_t stop(M& m, uint8_t) {
  if constexpr (kTimed<M>)
    if (!m.stop()) return 4;  // a request pending: the byte after it is the next opcode
  ++m.r.pc;
  return 4;
}  // skips the byte after STOP, whatever it holds
template <class M>
int64_t di(M& m, uint8_t) {
  m.setIme(false);
  return 4;
}
template <class M>
int64_t ei(M& m, uint8_t) {
  if constexpr (kTimed<M>)
    m.setImeAfterNext();
  else
    m.setIme(true);
  return 4;
}
// An opcode without an instruction: the fetch consumed it, and that is all,
// but for the views that time the hardware, on which it locks the CPU up.
template <class M>
int64_t unknown([[maybe_unused]] M& m, uint8_t) {
  if constexpr (kTimed<M>) m.lock();
  return 0;
}

}  // namespace isa
