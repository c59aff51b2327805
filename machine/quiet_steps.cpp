#include "machine/quiet_steps.h"

#include <algorithm>

#include "cpu/alu.h"
#include "cpu/alu16.h"
#include "cpu/cb.h"
#include "cpu/control.h"
#include "cpu/cpu.h"
#include "cpu/loads.h"
#include "cpu/opcode_grid.h"
#include "memory/memory.h"
#include "video/video.h"

namespace {

constexpr int64_t kFar = int64_t{1} << 60;
constexpr int64_t kStop = -kFar;  // a budget that the next instruction's end reaches

// The fast steps' view of the machine: the register file is a copy in local
// variables, written back when the run ends; a write or a change of ime that
// an event depends on ends the run after its instruction.
struct FastCpu {
  registers r;
  int64_t budget;  // the run ends with the instruction whose end reaches this
  int64_t quiet;   // cycles of the quiet steps run and not yet booked
  bool lcdOn;      // the LCD takes the cycles too (when off and settled it keeps none)
  bool timerOn;    // the timer's accumulator takes them

  // Books the quiet steps' cycles, as their FinishStep and UpdateGPU would
  // have, before a write that their booking may meet (TAC's, say).
  void book() {
    CicleCounter += quiet;
    if (timerOn) ciclesThisUpdate += quiet;
    ciclesToDiv += quiet;
    if (lcdOn) ciclesVideo += quiet;
    quiet = 0;
  }

  static uint8_t read(uint16_t address) {
    if (address == 0xFF00) [[unlikely]]
      return joypadValue();
    return ram[address];
  }
  static uint8_t peek(uint16_t address) { return ram[address]; }
  void write(uint16_t address, uint8_t value) {
    if (address >= 0x8000 && address < 0xE000) [[likely]] {
      ram[address] = value;
      return;
    }
    if (address < 0xFF00) {
      writeMapped(address, value);  // bank registers, echo area, OAM: no event depends on them
      return;
    }
    if (address < 0xFF80 || address == 0xFFFF) {
      book();
      budget = kStop;
    }
    writeByte(address, value);
  }
  void setIme(bool on) {
    ime = on;
    if (on) budget = kStop;  // a pending interrupt is entered after this instruction
  }
  void halt() {
    halted = true;
    budget = kStop;
  }
  int64_t cb(uint8_t second) {
#define LUMACART_CASE(opcode, name) \
  case opcode: return isa::name(*this, opcode);
    switch (second) { LUMACART_CB_OPCODES(LUMACART_CASE) }
#undef LUMACART_CASE
    return 0;
  }
};

// Cycles from now until the LCD's next step that is not quiet; kFar while the
// LCD is off and settled, when every step leaves it as it is.
int64_t lcdBudget() {
  if (!(LcdControl & 0x80))
    return ciclesVideo == 0 && Ly == 0 && (LcdStatus & 0x03) == 0 && lcdQuietSpan == 0 ? kFar : 0;
  const uint64_t at = static_cast<uint64_t>(ciclesVideo) - lcdQuietFrom;
  if (at >= lcdQuietSpan || lcdWatchedCells() != lcdQuietCells) return 0;
  return static_cast<int64_t>(lcdQuietSpan - at);
}

}  // namespace

[[gnu::flatten]] QuietRun RunQuietSteps(int64_t last) {
  if (CicleCounter > last) return {0, 0, false};
  int64_t budget = std::min(last + 1 - CicleCounter, 256 - ciclesToDiv);
  if (tfreq != 0) budget = std::min(budget, tfreq - ciclesThisUpdate);
  const int64_t lcd = lcdBudget();
  budget = std::min(budget, lcd);
  if (ime && (InterruptEnable & InterruptFlag & 0x1F)) budget = kStop;

  FastCpu m{regs, budget, 0, lcd != kFar, tfreq != 0};
  const int64_t start = CicleCounter;
  int64_t cycles;
  for (;;) {
    const uint8_t opcode = m.read(m.r.pc++);
#define LUMACART_CASE(code, name) \
  case code: cycles = isa::name(m, code); break;
    switch (opcode) { LUMACART_OPCODES(LUMACART_CASE) }
#undef LUMACART_CASE
    if (m.quiet + cycles >= m.budget) [[unlikely]]
      break;
    m.quiet += cycles;
  }
  regs = m.r;
  m.book();
  return {CicleCounter - start, cycles, true};
}
