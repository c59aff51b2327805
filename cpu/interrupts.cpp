/*
 * Enters the pending interrupt with the lowest bit, clearing ime and its request bit so that it is
 * not entered again at the next step.
 */
#include "cpu/interrupts.h"

#include <cstdio>

#include "cpu/access.h"
#include "cpu/cpu.h"
#include "memory/memory.h"

std::FILE* joypadStream = stdout;

void InterruptExec() {
  if (!ime) return;
  const uint8_t pending = InterruptEnable & InterruptFlag & 0x1F;
  if (pending == 0) return;
  const int bit = __builtin_ctz(pending);  // bit 0 has the highest priority
  if (bit == 4 && joypadStream != nullptr) std::fputs("JOYPAD\n", joypadStream);
  ime = false;
  InterruptFlag &= static_cast<uint8_t>(~(1u << bit));
  GlobalCpu m;
  isa::push16(m, regs.pc);
  // The vectors lie 8 bytes apart: the timer, bit 2, gives 0x40 + 16 = 0x50.
  regs.pc = static_cast<uint16_t>(0x40 + 8 * bit);
}
