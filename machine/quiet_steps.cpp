// The frame loop's fast path (machine/quiet_steps.h): steps taken many at a
// time, each run ending exactly where the plain steps (Execute, FinishStep,
// UpdateGPU, one instruction at a time) would have left the machine.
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
//   budget        the position of the next event; kStop when the end of the
//                 instruction under way is the caller's.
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
//   banked run    a run whose program selected a ROM bank: 0x4000-0x7FFF is
//                 read from the image in place, and copied into ram once, at
//                 the run's end or before a write that may read it.
#include "machine/quiet_steps.h"

#include <algorithm>
#include <array>

#include "cpu/alu.h"
#include "cpu/alu16.h"
#include "cpu/cb.h"
#include "cpu/control.h"
#include "cpu/cpu.h"
#include "cpu/loads.h"
#include "cpu/opcode_grid.h"
#include "memory/mappers.h"
#include "memory/memory.h"
#include "memory/rom.h"
#include "video/picture.h"
#include "video/video.h"

#if defined(__GNUC__) && !defined(LUMACART_SWITCH_DISPATCH)
#define LUMACART_COMPUTED_GOTO 1
#else
#define LUMACART_COMPUTED_GOTO 0
#endif

namespace {

constexpr int64_t kFar = int64_t{1} << 60;
constexpr int64_t kStop = -kFar;          // a budget that the next instruction's end reaches
constexpr int64_t kHandOver = kStop - 1;  // event(): the step is the caller's

// Cycles from now until the LCD's next step that is not quiet; kFar while the
// LCD is off and settled, when every step leaves it as it is. Right after a
// full step (kStepped) the cells are the ones it recorded, so they need no
// comparing.
template <bool kStepped = false>
int64_t lcdBudget() {
  if (!(LcdControl & 0x80))
    return ciclesVideo == 0 && Ly == 0 && (LcdStatus & 0x03) == 0 && lcdQuietSpan == 0 ? kFar : 0;
  const uint64_t at = static_cast<uint64_t>(ciclesVideo) - lcdQuietFrom;
  if (at >= lcdQuietSpan || (!kStepped && lcdWatchedCells() != lcdQuietCells)) return 0;
  return static_cast<int64_t>(lcdQuietSpan - at);
}

// The same, passing over the steps that only STAT's mode bits show: on a
// visible line the step into mode 3 (which requests no interrupt), and the
// one into mode 0 while STAT does not select its interrupt, change nothing
// but those bits and the quiet stretch's record. A halted CPU reads nothing;
// a running one sees them only by reading STAT, which shows the mode they
// would have set (statRead), or by writing an I/O register, before which the
// step due is taken (Events::catchUp); the run sets them at its end as those
// steps would have (takePassedModeStep). Those steps need not be taken one by one.
int64_t lcdPassingBudget(int64_t budget) {
  if (hardware.picture) return picturePassingBudget(budget);  // a halted CPU's runs only (lookAhead)
  if (budget == 0 || budget == kFar || Ly >= kVblankLine || (LcdStatus & 0x03) < 2) return budget;
  return ((LcdStatus & 0x08) ? kTransferEnd : kLineCycles) - ciclesVideo;
}

// After a run whose last look at the LCD was lcdPassingBudget's and
// passed over a step: that full step, as of now. With the LCD's cells as they
// were and no line ended since, it leaves STAT and the record as the steps
// passed over would have. (After a line's end the record is empty too, but
// then the next step is a full one of its own: nothing was passed over.)
void takePassedModeStep() {
  if (static_cast<uint64_t>(ciclesVideo) - lcdQuietFrom >= lcdQuietSpan) lcdStep();
}

// Lines to go before runs pass over steps again: a read of STAT while they
// did sets a frame's worth, as a program that reads it once mostly goes on
// doing so. Only a hint: it decides whether runs pass over steps, never what
// they compute.
constexpr unsigned kLinesAfterStatRead = 154;
unsigned linesBeforePassing = 0;

// The run under way passes over LCD steps: lcdAt lies beyond the LCD's next
// step (lcdPassingBudget), and STAT's mode bits in ram may lag behind.
bool passingOver = false;

// Where a run stands against the machine's events. Positions count the
// cycles run since the run began: each counter is its value at the run's
// start plus the position, less what its events took back (a counter set
// back to 0 at position p has base p), so booking them is the same whenever
// it is done.
struct Events {
  int64_t start = CicleCounter;                 // CicleCounter at position 0
  int64_t limit = 0;                            // the position from which no step may start
  int64_t timaAt = kFar, divAt = 0, lcdAt = 0;  // where each next takes its step
  // Where the plain steps take the LCD's next step; before lcdAt when passing over.
  int64_t lcdStepAt = 0;
  int64_t timaBase = -ciclesThisUpdate, divBase = -ciclesToDiv, videoBase = -ciclesVideo;
  bool lcdOn = lcdBudget() != kFar;  // when off and settled, the LCD keeps no cycles
  bool timerOn = tfreq != 0;
  bool haltedRun = halted;  // a requested interrupt ends the halt, whatever ime holds

  explicit Events(int64_t last) {
    limit = last + 1 - CicleCounter;
    if (timerOn) timaAt = tfreq - ciclesThisUpdate;
    divAt = 256 - ciclesToDiv;
    lcdAt = lcdStepAt = kFar;
    passingOver = false;
    if (lcdOn) lookAhead(0);
  }

  // The LCD's next steps from position, where ciclesVideo stands as booked.
  template <bool kStepped = false>
  void lookAhead(int64_t position) {
    const int64_t plain = lcdBudget<kStepped>();
    // The full hardware's LCD is passed over by a halted CPU only: a running
    // one's reads of STAT would have to see its modes.
    const int64_t ahead =
        haltedRun || (linesBeforePassing == 0 && !hardware.picture) ? lcdPassingBudget(plain) : plain;
    passingOver = ahead != plain;
    lcdStepAt = position + plain;
    lcdAt = position + ahead;
  }

  // Before a write to an I/O register at position (to STAT, or a sprite DMA
  // that copies it): the step passed over that is due by then, as the plain
  // steps took it; it requests nothing.
  void catchUp(int64_t position) {
    if (passingOver && position >= lcdStepAt) takeStepDue(position);
  }
  [[gnu::noinline]] void takeStepDue(int64_t position) {
    book(position);
    lcdStep();
    lookAhead<true>(position);
  }

  // The LCD's full step at position, with ciclesVideo booked.
  void takeLcdStep(int64_t position) {
    const uint8_t line = Ly;
    lcdStep();
    if (Ly != line && linesBeforePassing > 0) --linesBeforePassing;
    videoBase = position - ciclesVideo;
    lookAhead<true>(position);
  }

  // After a write at position that may have set the timer going, stopped it
  // or set its accumulator back (TAC): the run books the timer from there.
  void timerWritten(int64_t position) {
    timerOn = tfreq != 0;
    timaBase = position - ciclesThisUpdate;
  }

  void book(int64_t position) const {
    CicleCounter = start + position;
    if (timerOn) ciclesThisUpdate = position - timaBase;
    ciclesToDiv = position - divBase;
    if (lcdOn) ciclesVideo = position - videoBase;
  }

  // The next position at which something happens; kStop when the next
  // step's end enters an interrupt or ends the halt.
  int64_t budget() const {
    if ((ime || haltedRun) && (InterruptEnable & InterruptFlag & 0x1F)) return kStop;
    return nextAt();
  }
  int64_t nextAt() const { return std::min({limit, timaAt, divAt, lcdAt}); }

  // Whether the step ending at end is the divider's alone, or the LCD's alone
  // and not the frame's end: no limit, and no other counter's step there.
  bool dividerAloneAt(int64_t end) const {
    return end >= divAt && end < std::min({limit, timaAt, lcdAt});
  }
  bool lcdAloneAt(int64_t end) const {
    return end >= lcdAt && end < std::min({limit, timaAt, divAt}) && !endsFrame(end);
  }
  // An LCD step at end ends the frame, which is the host's (LY past 153 only
  // from a loaded state, but it ends one too).
  bool endsFrame(int64_t end) const {
    return (Ly >= kLastLine || lcdOnLastLine) && end - videoBase >= kLineCycles;
  }

  // The divider's step at end; each drops the cycles it overshoots.
  void stepDivider(int64_t end) {
    ++ram[0xFF04];
    divBase = end;
    divAt = end + 256;
    dividerStepped(start + end);
  }
};

// The end of an instruction, at position end, at which something happens.
// Does what FinishStep and UpdateGPU would, in their order, when that is a
// timer or divider step or an LCD step that finishes no frame, and returns
// the next budget; returns kHandOver, with nothing done, when the step is
// the caller's.
[[gnu::noinline]] int64_t event(Events& e, int64_t end) {
  if (end >= e.limit) return kHandOver;
  const bool tima = end >= e.timaAt, lcd = end >= e.lcdAt;
  if (tima && ram[0xFF05] == 0xFF) return kHandOver;  // the overflow requests an interrupt
  if (lcd && e.endsFrame(end)) return kHandOver;
  if (tima) {
    ++ram[0xFF05];
    e.timaBase = end;
    e.timaAt = end + tfreq;
  }
  if (end >= e.divAt) e.stepDivider(end);
  if (lcd) {
    e.book(end);
    e.takeLcdStep(end);
  }
  return e.budget();
}

// How the fast steps read memory. A bank the program selects is read in
// place, and copied into ram only when the run ends or before a write that
// may read it (sprite DMA). Until a run selects one, 0x4000-0x7FFF of ram is
// the selected bank, and the steps read ram alone (kBanked false).
template <bool kBanked>
struct FastBus {
  const uint8_t* upper = &ram[0x4000];  // what 0x4000-0x7FFF reads

  uint8_t peek(uint16_t address) const {
    if constexpr (kBanked)
      if ((address & 0xC000) == 0x4000) return upper[address & 0x3FFF];
    return ram[address];
  }
  // As readByte: the full hardware's LCD keeps VRAM and OAM in modes 2 and 3.
  uint8_t read(uint16_t address) const {
    if (videoBlocked) [[unlikely]]
      if (blockedFromCpu(address)) return 0xFF;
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

// A read of wave RAM at position while the wave channel plays: the sound
// answers at the instruction's cycle, with the events booked up to it as
// for a write to a sound register. Out of line, and given the position as
// a value, so that the loop keeps its registers where they are.
[[gnu::noinline]] uint8_t waveRead(uint16_t address, int64_t position, Events& events) {
  events.catchUp(position);
  events.book(position);
  return WaveRamRead(address);
}

// SCY, SCX, BGP, OBP0, OBP1, WY and WX: I/O registers that only the drawing
// of the lines to come reads, and a write stores as it is.
constexpr bool drawnOnly(uint16_t address) {
  const unsigned at = address - 0xFF42u;
  return at < 10 && ((0x3E3u >> at) & 1);
}
static_assert(drawnOnly(0xFF42) && drawnOnly(0xFF43) && !drawnOnly(0xFF44) && !drawnOnly(0xFF46) &&
              drawnOnly(0xFF47) && drawnOnly(0xFF4B) && !drawnOnly(0xFF4C) && !drawnOnly(0xFF41));

// kPassing: the run may pass over LCD steps, and its reads of STAT show the
// mode as the plain steps would have set it. A run without starts one with
// when an event leaves the LCD passing over steps. kWave: the run started
// with the wave channel playing (it starts only on a write, which ends a
// run), and its reads of wave RAM ask the sound; such runs are of the
// passing kind, whose reads of I/O registers already take a closer look.
template <bool kBanked, bool kPassing, bool kWave>
struct FastCpu : FastBus<kBanked> {
  static_assert(kPassing || !kWave);
  registers r;
  int64_t budget;  // the position at which something happens; kStop: after this instruction
  int64_t quiet;   // the position after the quiet steps run so far
  Events* events;
  bool bankToCopy = false;
  bool bankSelected = false;  // kBanked false: a bank was selected, the rest runs with kBanked
  int64_t budgetBefore = 0;   // the budget before that selection ended this loop

  // While the run passes over LCD steps, STAT (0xFF41) shows the mode the
  // plain steps would have set, and wave RAM, while the wave channel plays,
  // what the sound has on the instruction's cycle.
  uint8_t read(uint16_t address) {
    if constexpr (!kPassing) return FastBus<kBanked>::read(address);
    if (address >= 0xFF00) [[unlikely]] {
      if (address == 0xFF00) return joypadValue();
      if (address == 0xFF41) [[unlikely]]
        return readStat();
      if constexpr (kWave)
        if ((address & 0xFFF0) == 0xFF30) [[unlikely]]
          return readWave(address);
      return ram[address];
    }
    if (videoBlocked) [[unlikely]]
      if (blockedFromCpu(address)) return 0xFF;
    return FastBus<kBanked>::peek(address);
  }
  // The run ends after the instruction.
  uint8_t readWave(uint16_t address) {
    budget = budgetBefore = kStop;
    return waveRead(address, quiet, *events);
  }
  // 16-bit immediates and pops read ram straight, STAT's mode included.
  uint8_t peek(uint16_t address) {
    if (kPassing && address == 0xFF41) [[unlikely]]
      return readStat();
    return FastBus<kBanked>::peek(address);
  }
  // The run ends after the instruction: passing over steps is put off, and
  // the runs that follow read STAT as it lies in ram.
  uint8_t readStat() {
    budget = budgetBefore = kStop;
    return statRead(quiet, *events);
  }

  // The cartridge's clock reads CicleCounter: it is set to where the run stands.
  void clockAt() {
    if (mbc.hasClock) [[unlikely]]
      CicleCounter = events->start + quiet;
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
      if (address < cartridgeAreaEnd) [[unlikely]] {
        if (address < 0xA000) {
          if (!(videoBlocked & 0x01)) storeVideoByte(address, value);  // the renderer counts video memory's changes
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
        if (!kBanked && !bankSelected) {
          bankSelected = true;
          budgetBefore = budget;
          budget = kStop;
        }
      }
      return;
    }
    if (address < 0xFF00) {
      writeMapped(address, value);  // echo area, OAM: no event depends on them
      return;
    }
    if (address < 0xFF80 || address == 0xFFFF) {
      // No step depends on them: the run goes on; the full hardware's LCD
      // takes them at their moment.
      if (drawnOnly(address) && !hardware.picture) {
        ram[address] = value;
        return;
      }
      events->catchUp(quiet);  // a write to STAT keeps its mode bits; sprite DMA may copy them
      events->book(quiet);
      copyBank();
      budget = budgetBefore = kStop;
      writeByte(address, value);
      events->timerWritten(quiet);
      return;
    }
    writeByte(address, value);
  }
  void setIme(bool on) {
    ime = on;
    if (on) budget = budgetBefore = kStop;  // a pending interrupt is entered after this instruction
  }
  void halt() {
    halted = true;
    budget = budgetBefore = kStop;
  }
  int64_t cb(uint8_t second) {
#define LUMACART_CASE(opcode, name) \
  case opcode:                      \
    return isa::name(*this, opcode);
    switch (second) { LUMACART_CB_OPCODES(LUMACART_CASE) }
#undef LUMACART_CASE
    return 0;
  }
};

// The run's loop. Entered with a bank selected (kBanked) from the loop
// without, with the end of the instruction that selected it still to check:
// its cycles in pending (otherwise -1).
template <bool kBanked, bool kPassing, bool kWave>
[[gnu::flatten]] QuietRun runQuiet(registers r, int64_t budget, int64_t quiet, Events& events,
                                   const uint8_t* upper, int64_t pending) {
  FastCpu<kBanked, kPassing, kWave> m;
  m.r = r, m.budget = budget, m.quiet = quiet, m.events = &events;
  m.upper = upper;
  m.bankToCopy = upper != &ram[0x4000];
  int64_t cycles = pending;
  // Each instruction ends with the budget check and the next dispatch.
#if LUMACART_COMPUTED_GOTO
#define LUMACART_LABEL(code, name) &&op_##code,
  static const void* const kHandlers[256] = {LUMACART_OPCODES(LUMACART_LABEL)};
#undef LUMACART_LABEL
#define LUMACART_NEXT goto* kHandlers[m.read(m.r.pc++)]
#define LUMACART_OP(code) op_##code
#else
#define LUMACART_NEXT goto dispatch
#define LUMACART_OP(code) case code
#endif
  if (pending >= 0) goto check;
  LUMACART_NEXT;
#if !LUMACART_COMPUTED_GOTO
dispatch:
  switch (m.read(m.r.pc++)) {
#endif
#define LUMACART_CASE(code, name)                  \
  LUMACART_OP(code) : cycles = isa::name(m, code); \
  if (m.quiet + cycles >= m.budget) [[unlikely]]   \
    goto event;                                    \
  m.quiet += cycles;                               \
  LUMACART_NEXT;
    LUMACART_OPCODES(LUMACART_CASE)
#undef LUMACART_CASE
#undef LUMACART_OP
#if !LUMACART_COMPUTED_GOTO
  }
#endif
check:
  if (m.quiet + cycles >= m.budget) goto event;
  m.quiet += cycles;
  LUMACART_NEXT;
event:
  if constexpr (!kBanked) {
    if (m.bankSelected)
      return runQuiet<true, kPassing, kWave>(m.r, m.budgetBefore, m.quiet, events, m.upper, cycles);
  }
  if (m.budget != kStop) {
    // The divider's step alone, the commonest: taken here. It requests
    // nothing, and a write to IE or IF would have ended the run.
    if (const int64_t end = m.quiet + cycles; events.dividerAloneAt(end)) {
      events.stepDivider(end);
      m.budget = events.nextAt();
      m.quiet = end;
      LUMACART_NEXT;
    }
    const int64_t next = event(events, m.quiet + cycles);
    if (next != kHandOver) {
      m.budget = next;  // kStop when the next instruction's step enters an interrupt
      m.quiet += cycles;
      if constexpr (!kPassing) {
        if (passingOver)  // a selected bank stays where it is read, to be copied at the end
          return runQuiet<kBanked, true, false>(m.r, m.budget, m.quiet, events, m.upper, -1);
      }
      LUMACART_NEXT;
    }
  }
#undef LUMACART_NEXT
  regs = m.r;
  events.book(m.quiet);
  if (passingOver) takePassedModeStep();
  m.copyBank();
  return {m.quiet, cycles, true};
}

}  // namespace

const char* const kQuietDispatch = LUMACART_COMPUTED_GOTO ? "computed goto" : "switch";

QuietRun RunQuietSteps(int64_t last) {
  if (CicleCounter > last) return {0, 0, false};
  Events events(last);
  const int64_t budget = events.budget();
  if (waveRamPlaying) [[unlikely]]
    return runQuiet<false, true, true>(regs, budget, 0, events, &ram[0x4000], -1);
  if (passingOver) return runQuiet<false, true, false>(regs, budget, 0, events, &ram[0x4000], -1);
  return runQuiet<false, false, false>(regs, budget, 0, events, &ram[0x4000], -1);
}

// The first of the halted steps ending at end, end + 4, ... that ends at or past at.
inline int64_t firstEndFrom(int64_t end, int64_t at) {
  return at <= end ? end : end + 4 * ((at - end + 3) / 4);
}

// With the step ending at end taken by the divider or the timer: the end
// before which their steps alone fall, the LCD's next step, the run's limit
// and TIMA's overflow left out; end itself when there is none.
int64_t haltedCountersUntil(const Events& e, int64_t end) {
  if (end < e.divAt && end < e.timaAt) return end;
  int64_t until = std::min(e.limit, e.lcdAt);
  if (e.timerOn)  // the step that finds TIMA at 0xFF overflows it and requests an interrupt
    until = std::min(until, firstEndFrom(end, e.timaAt) + tfreq * (0xFF - ram[0xFF05]));
  return until;
}

// Books the divider's and the timer's steps among those ending from end to
// before until, and returns the end of the last of them.
int64_t bookCounters(Events& e, int64_t end, int64_t until) {
  int64_t last = end;
  if (const int64_t first = firstEndFrom(end, e.divAt); first < until) {
    const int64_t steps = (until - 1 - first) / 256 + 1;
    if (hardware.sound) {  // the frame sequencer's clocks among them, in their order
      for (int64_t k = 32 - (ram[0xFF04] & 0x1F); k <= steps; k += 32)
        SoundFrameStep(e.start + first + 256 * (k - 1));
    }
    ram[0xFF04] = static_cast<uint8_t>(ram[0xFF04] + steps);
    e.divBase = first + 256 * (steps - 1);
    e.divAt = e.divBase + 256;
    last = e.divBase;
  }
  if (const int64_t first = firstEndFrom(end, e.timaAt); e.timerOn && first < until) {
    const int64_t steps = (until - 1 - first) / tfreq + 1;
    ram[0xFF05] = static_cast<uint8_t>(ram[0xFF05] + steps);
    e.timaBase = first + tfreq * (steps - 1);
    e.timaAt = e.timaBase + tfreq;
    last = std::max(last, e.timaBase);
  }
  return last;
}

int64_t RunHaltedSteps(int64_t last) {
  if (!halted || CicleCounter > last) return 0;
  Events events(last);
  int64_t budget = events.budget(), position = 0;
  while (budget != kStop) {
    // The steps that end before the budget change nothing but the counters...
    if (budget - position > 4) position += 4 * ((budget - position - 1) / 4);
    // ...and the next one ends at or past it. While it is the divider's or
    // the timer's, and TIMA does not overflow, so are all of theirs up to the
    // LCD's next step: a halted CPU reads nothing, so they are booked at once.
    const int64_t end = position + 4;
    if (events.lcdAloneAt(end)) {  // the LCD's alone, as mostly: only its cycles are booked
      ciclesVideo = end - events.videoBase;
      events.takeLcdStep(end);
      position = end;
      budget = events.budget();
      continue;
    }
    if (const int64_t until = haltedCountersUntil(events, end); end < until) {
      position = bookCounters(events, end, until);
      budget = events.budget();
      continue;
    }
    const int64_t next = event(events, end);
    if (next == kHandOver) break;
    position += 4;
    budget = next;
  }
  if (position > 0) cicles_op = 4;
  events.book(position);
  if (passingOver) takePassedModeStep();
  return position / 4;
}
