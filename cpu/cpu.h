// The instruction cycle, the power-on state and the machine's counters.
//
// Timing contract. Execute() is one step of the machine: fetch the opcode with
// readByte(pc), advance pc, run ops[opcode](opcode), which returns the
// instruction's clock cycles (4194304 Hz; a NOP is 4, an undefined opcode 0),
// store them in cicles_op and add them to CicleCounter, then advance the timer
// and the divider by them and let InterruptExec() enter at most one interrupt.
// The two accumulators are set back to 0 when they reach their period, not
// reduced by it: the cycles an instruction overshoots are dropped, so TIMA and
// DIV take at most one step per instruction (the exact divider of the full
// hardware keeps DIV's overshoot, so DIV steps every 256 cycles). Entering an interrupt costs no
// cycles. While the CPU is halted nothing is fetched: each step books 4 cycles
// (so DIV, TIMA and the LCD go on), and the halt ends as soon as any of the five
// interrupts is both enabled in IE and requested in IF, whatever ime holds.
#pragma once

#include <array>
#include <cstdint>

#include "audio/sound_bus.h"
#include "base/clock.h"
#include "cpu/interrupts.h"
#include "cpu/registers.h"
#include "base/hardware.h"
#include "memory/memory.h"

// An opcode handler: called with the opcode byte that selected it (for the CB
// table, the byte after 0xCB) with pc already past it; returns its cycles.
using operations = int64_t (*)(uint8_t opcode);

extern int64_t debugcount;        // instructions before the next debug prompt; -1 = never
extern bool ime;                  // interrupt master enable
extern bool halted;               // set by HALT, cleared when an interrupt is pending

extern const std::array<operations, 256> ops;    // base opcodes
extern const std::array<operations, 256> cb_op;  // opcodes after the 0xCB prefix

void Reset();

// TIMA's step once ciclesThisUpdate has reached tfreq.
void stepTima();

// What a step does after its instruction: books the cycles, advances the
// timer and the divider, ends a halt and enters an interrupt.
inline void FinishStep(int64_t cycles) {
  cicles_op = cycles;
  CicleCounter += cycles;

  if (tfreq != 0) {
    ciclesThisUpdate += cycles;
    if (ciclesThisUpdate >= tfreq) [[unlikely]]
      stepTima();
  }
  ciclesToDiv += cycles;
  if (ciclesToDiv >= 256) [[unlikely]] {
    ++ram[0xFF04];
    ciclesToDiv = hardware.exactDivider ? ciclesToDiv - 256 : 0;
    dividerStepped(CicleCounter);
  }

  // Only a pending interrupt can end a halt or be entered.
  if (InterruptEnable & InterruptFlag & 0x1F) [[unlikely]] {
    halted = false;
    if (ime) InterruptExec();
  }
}

// The full hardware's step, every M-cycle timed (machine/timed.h).
void ExecuteTimed();

// Runs once per instruction, so it lives here to be inlined into the frame loops.
inline void Execute() {
  if (hardware.timing) [[unlikely]] {
    ExecuteTimed();
    return;
  }
  int64_t cycles = 4;  // a halted CPU lets time pass in steps of 4
  if (!halted) [[likely]] {
    const uint8_t opcode = readByte(regs.pc++);
    cycles = ops[opcode](opcode);
  }
  FinishStep(cycles);
}
