// The frame loop's fast path for a running CPU (machine/quiet_steps.h):
// steps taken many at a time, each run ending exactly where the plain steps
// (Execute, FinishStep, UpdateGPU, one instruction at a time) would have left
// the machine. The events a run meets, and the halted CPU's steps, are in
// machine/run_events.h and run_events.cpp.
//
// Glossary
//   step          one turn of the frame loop: an instruction (4 idle cycles
//                 while halted), then FinishStep and UpdateGPU with its cycles.
//   quiet step    a step whose FinishStep and UpdateGPU only add its cycles
//                 to the counters: no timer, divider or LCD step falls due,
//                 no interrupt is entered, and the instruction neither wrote
//                 what those depend on nor set ime nor halted.
//   run           steps taken here one after another, on a copy of the
//                 register file, with the counters booked at its end (and
//                 before any write that reads them).
//   position      the cycles since the run began. Each counter is its value
//                 at the start plus the position, less its base: the position
//                 at which its own step last set it back.
//   event         a counter's step falling due: TIMA's, DIV's, or the LCD's
//                 next step that is not quiet. A run takes it itself, but for
//                 TIMA's overflow and the LCD step that finishes a frame,
//                 which it hands over.
//   budget        the position of the next event; kEndOfRun when the end of
//                 the instruction under way is the caller's.
//   hand over     a step the run leaves to the caller: the run ends, and the
//                 frame loop takes that step's FinishStep and UpdateGPU as a
//                 plain step would.
//   last          the last CicleCounter at which a step may start: the
//                 host's frame bound, or the end of its input horizon (the
//                 cycles over which its input check is sure to change nothing).
//   passing over  leaving untaken the LCD steps that only STAT's mode bits
//                 show (into mode 3, and into mode 0 when STAT selects no
//                 interrupt for it). A read of STAT then shows the mode those
//                 steps would have set, a write to an I/O register takes the
//                 step due first, and the run's end takes the one still due
//                 (takePassedModeStep): the machine is as if each was taken.
//   back-off      lines during which runs take every LCD step, after a
//                 program read STAT while a run passed over
//                 (linesBeforePassing); it decides speed, never results.
//   kind          what a run's reads must look at beyond ram (RunKind): each
//                 kind is a loop of its own.
//   banked run    a run whose program selected a ROM bank: 0x4000-0x7FFF is
//                 read from the image in place, and copied into ram once, at
//                 the run's end or before a write that may read it.
#include "machine/quiet_steps.h"

#include <algorithm>
#include <array>

#include "cartridge/mappers.h"
#include "cartridge/rom.h"
#include "cpu/alu.h"
#include "cpu/alu16.h"
#include "cpu/cb.h"
#include "cpu/control.h"
#include "cpu/cpu.h"
#include "cpu/loads.h"
#include "cpu/opcode_grid.h"
#include "cartridge/mappers.h"
#include "machine/run_events.h"
#include "memory/memory.h"
#include "video/video.h"

#if defined(__GNUC__) && !defined(LUMACART_SWITCH_DISPATCH)
#define LUMACART_COMPUTED_GOTO 1
#else
#define LUMACART_COMPUTED_GOTO 0
#endif

// Each kind's loop is one function with every handler and bus access inlined
// into it. The sanitizer builds (LUMACART_SANITIZE) keep the calls: the same
// steps, at a third of the compile time.
#if defined(__GNUC__) && !defined(LUMACART_KEEP_CALLS)
#define LUMACART_FLATTEN [[gnu::flatten]]
#else
#define LUMACART_FLATTEN
#endif

namespace runs {
namespace {

// The kinds of run. Each is the whole loop built for what its reads must
// look at, since those checks in every read are what a run spends its time
// on. A run starts as plain, passing or wave, as the machine stands, and may
// move on in its middle, with its state as it stands:
//   plain to passing, at an event after which the LCD's steps may be passed
//     over (kept plain, such a run takes every LCD step to its end: 10% more
//     instructions on the floor cartridge, 9% on cpu_instrs);
//   plain or passing to banked, at the write that selects a ROM bank (ending
//     the run there and copying the bank instead takes 2.4 times the
//     instructions on the bank-switching cartridge).
// A wave run does not move: a bank selected in it ends the run, and is copied
// at its end as the plain step copies it.
enum class RunKind {
  plain,    // reads ram, and STAT as it lies there: the run takes every LCD step
  passing,  // may pass over LCD steps, and reads of STAT show the mode they would have set
  wave,     // passing, and the wave channel plays: reads of wave RAM ask the sound
  banked,   // passing (or plain, as passingOver says), with a ROM bank read in place
};

// How the fast steps read memory. A bank the program selects is read in
// place, and copied into ram only when the run ends or before a write that
// may read it (sprite DMA). Until a run selects one, 0x4000-0x7FFF of ram is
// the selected bank, and the steps read ram alone.
template <RunKind kKind>
struct FastBus {
  const uint8_t* upper = &ram[0x4000];  // what 0x4000-0x7FFF reads

  uint8_t peek(uint16_t address) const {
    if constexpr (kKind == RunKind::banked)
      if ((address & 0xC000) == 0x4000) return upper[address & 0x3FFF];
    return ram[address];
  }
  uint8_t read(uint16_t address) const {
    if (address == 0xFF00) [[unlikely]]
      return joypadValue();
    return peek(address);
  }
};

// A read of STAT at position: while steps are passed over, with the mode
// they would have set by then. It also puts off passing over steps for a
// while (linesBeforePassing).
[[gnu::noinline]] uint8_t statRead(int64_t position, const Events& events) {
  const uint8_t value = ram[0xFF41];
  linesBeforePassing = kLinesAfterStatRead;
  if (!passingOver) return value;
  const uint8_t mode = lcdModeAt(Ly, position - events.videoBase);  // ciclesVideo, as booked then
  return static_cast<uint8_t>((value & 0xFC) | mode);
}

// A read of wave RAM at position while the wave channel plays. What it reads
// depends on the cycle (the channel's own fetch of a byte shows through), so
// the counters are booked up to the instruction's position first, the LCD
// step passed over included, and the sound answers as of that cycle: the
// plain step's read, at the same CicleCounter.
[[gnu::noinline]] uint8_t waveRead(uint16_t address, int64_t position, Events& events) {
  events.catchUp(position);
  events.book(position);
  return WaveRamRead(address);
}

// The instruction's view of the machine during a run (cpu/access.h): its own
// register file, and the bus of its kind. The wave channel starts only on a
// write to a sound register, which ends a run: a run that starts without it
// never needs the wave kind.
template <RunKind kKind>
struct FastCpu : FastBus<kKind> {
  static constexpr bool kBanked = kKind == RunKind::banked;
  static constexpr bool kPassing = kKind != RunKind::plain;
  static constexpr bool kWave = kKind == RunKind::wave;
  registers r;
  int64_t budget;    // the position of the next event; kEndOfRun: after this instruction
  int64_t position;  // the position after the steps run so far
  Events* events;
  bool bankToCopy = false;    // upper is a bank in place, not yet copied into ram
  bool bankSelected = false;  // a bank was selected: the run goes on as a banked one
  int64_t budgetBefore = 0;   // the budget before that selection ended this loop

  // While the run passes over LCD steps, STAT (0xFF41) shows the mode the
  // plain steps would have set, and wave RAM, while the wave channel plays,
  // what the sound has on the instruction's cycle.
  uint8_t read(uint16_t address) {
    if constexpr (!kPassing) return FastBus<kKind>::read(address);
    if (address >= 0xFF00) [[unlikely]] {
      if (address == 0xFF00) return joypadValue();
      if (address == 0xFF41) [[unlikely]]
        return readStat();
      if constexpr (kWave)
        if ((address & 0xFFF0) == 0xFF30) [[unlikely]]
          return readWave(address);
      return ram[address];
    }
    return FastBus<kKind>::peek(address);
  }
  // The run ends after the instruction.
  uint8_t readWave(uint16_t address) {
    budget = budgetBefore = kEndOfRun;
    return waveRead(address, position, *events);
  }
  // 16-bit immediates and pops read ram straight, STAT's mode included.
  uint8_t peek(uint16_t address) {
    if (kPassing && address == 0xFF41) [[unlikely]]
      return readStat();
    return FastBus<kKind>::peek(address);
  }
  // The run ends after the instruction: passing over steps is put off, and
  // the runs that follow read STAT as it lies in ram.
  uint8_t readStat() {
    budget = budgetBefore = kEndOfRun;
    return statRead(position, *events);
  }

  // The cartridge's clock reads CicleCounter: it is set to where the run stands.
  void clockAt() {
    if (mbc.hasClock) [[unlikely]]
      CicleCounter = events->start + position;
  }
  void copyBank() {
    if (!bankToCopy) return;
    mapRomBank();
    this->upper = &ram[0x4000];
    bankToCopy = false;
  }
  // A write that an event depends on (an I/O register or IE) ends the run
  // after its instruction; the steps before it are booked first, as they
  // would have been (a write to TAC may set the timer's accumulator back).
  void write(uint16_t address, uint8_t value) {
    if (address >= 0x8000 && address < 0xE000) [[likely]] {
      if (address < plainWritesFrom) [[unlikely]] {
        if (address < 0xA000) {
          storeVideoByte(address, value);  // the renderer counts video memory's changes
        } else {
          clockAt();
          writeCartridgeArea(address, value);
        }
      } else {
        ram[address] = value;
      }
      return;
    }
    if (address < 0x8000) {
      clockAt();
      if (writeBankRegister(address, value)) {
        this->upper = selectedRomBank();
        bankToCopy = true;
        if constexpr (kKind == RunKind::wave) {
          budget = budgetBefore = kEndOfRun;
        } else if (!kBanked && !bankSelected) {  // the loop ends here, the run goes on banked
          bankSelected = true;
          budgetBefore = budget;
          budget = kEndOfRun;
        }
      }
      return;
    }
    if (address < 0xFF00) {
      writeMapped(address, value);  // echo area, OAM: no event depends on them
      return;
    }
    if (address < 0xFF80 || address == 0xFFFF) {
      if (drawnOnly(address)) {  // no step depends on them: the run goes on
        ram[address] = value;
        return;
      }
      events->catchUp(position);  // a write to STAT keeps its mode bits; sprite DMA may copy them
      events->book(position);
      copyBank();
      budget = budgetBefore = kEndOfRun;
      writeByte(address, value);
      events->timerWritten(position);
      return;
    }
    writeByte(address, value);
  }
  void setIme(bool on) {
    ime = on;
    if (on)
      budget = budgetBefore = kEndOfRun;  // a pending interrupt is entered after this instruction
  }
  void halt() {
    halted = true;
    budget = budgetBefore = kEndOfRun;
  }
  int64_t cb(uint8_t second) {
#define LUMACART_CASE(opcode, name, mnemonic) \
  case opcode:                                \
    return isa::name(*this, opcode);
    switch (second) { LUMACART_CB_OPCODES(LUMACART_CASE) }
#undef LUMACART_CASE
    return 0;
  }
};

// The run's loop, for one kind. A run that moves to the banked kind enters
// it with the end of the instruction that selected the bank still to check:
// its cycles in pending (otherwise kNothingPending).
constexpr int64_t kNothingPending = -1;

template <RunKind kKind>
LUMACART_FLATTEN QuietRun runSteps(registers r, int64_t budget, int64_t position, Events& events,
                                   const uint8_t* upper, int64_t pending) {
  FastCpu<kKind> m;
  m.r = r, m.budget = budget, m.position = position, m.events = &events;
  m.upper = upper;
  m.bankToCopy = upper != &ram[0x4000];
  int64_t cycles = pending;
  // Each instruction ends with the budget check and the next dispatch.
#if LUMACART_COMPUTED_GOTO
#define LUMACART_LABEL(code, name, mnemonic) &&op_##code,
  static const void* const kHandlers[256] = {LUMACART_OPCODES(LUMACART_LABEL)};
#undef LUMACART_LABEL
#define LUMACART_NEXT goto* kHandlers[m.read(m.r.pc++)]
#define LUMACART_OP(code) op_##code
#else
#define LUMACART_NEXT goto dispatch
#define LUMACART_OP(code) case code
#endif
  if (pending != kNothingPending) goto check;
  LUMACART_NEXT;
#if !LUMACART_COMPUTED_GOTO
dispatch:
  switch (m.read(m.r.pc++)) {
#endif
#define LUMACART_CASE(code, name, mnemonic)         \
  LUMACART_OP(code) : cycles = isa::name(m, code);  \
  if (m.position + cycles >= m.budget) [[unlikely]] \
    goto event;                                     \
  m.position += cycles;                             \
  LUMACART_NEXT;
    LUMACART_OPCODES(LUMACART_CASE)
#undef LUMACART_CASE
#undef LUMACART_OP
#if !LUMACART_COMPUTED_GOTO
  }
#endif
check:
  if (m.position + cycles >= m.budget) goto event;
  m.position += cycles;
  LUMACART_NEXT;
event:
  if constexpr (kKind != RunKind::banked) {
    if (m.bankSelected)
      return runSteps<RunKind::banked>(m.r, m.budgetBefore, m.position, events, m.upper, cycles);
  }
  if (m.budget != kEndOfRun) {
    // The divider's step alone, the commonest: taken here. It requests
    // nothing, and a write to IE or IF would have ended the run.
    if (const int64_t end = m.position + cycles; events.dividerAloneAt(end)) {
      events.stepDivider(end);
      m.budget = events.nextAt();
      m.position = end;
      LUMACART_NEXT;
    }
    const int64_t next = event(events, m.position + cycles);
    if (next != kHandedOver) {
      m.budget = next;  // kEndOfRun when the next instruction's step enters an interrupt
      m.position += cycles;
      if constexpr (kKind == RunKind::plain) {
        if (passingOver)
          return runSteps<RunKind::passing>(m.r, m.budget, m.position, events, m.upper,
                                            kNothingPending);
      }
      LUMACART_NEXT;
    }
  }
#undef LUMACART_NEXT
  regs = m.r;
  events.book(m.position);
  if (passingOver) takePassedModeStep();
  m.copyBank();
  return {m.position, cycles, true};
}

}  // namespace
}  // namespace runs

const char* const kQuietDispatch = LUMACART_COMPUTED_GOTO ? "computed goto" : "switch";

QuietRun RunQuietSteps(int64_t last) {
  using namespace runs;
  // The full LCD keeps VRAM and OAM from the CPU by its mode, and takes its
  // registers' writes at their dot: a running CPU's steps under it are the plain ones.
  if (CicleCounter > last || hardware.picture) return {0, 0, false};
  Events events(last);
  const int64_t budget = events.budget();
  if (waveRamPlaying) [[unlikely]]
    return runSteps<RunKind::wave>(regs, budget, 0, events, &ram[0x4000], kNothingPending);
  if (passingOver)
    return runSteps<RunKind::passing>(regs, budget, 0, events, &ram[0x4000], kNothingPending);
  return runSteps<RunKind::plain>(regs, budget, 0, events, &ram[0x4000], kNothingPending);
}
