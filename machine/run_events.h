// Where a run of steps taken at once (machine/quiet_steps.h) stands against
// the machine's events, shared by the running CPU's loop (quiet_steps.cpp)
// and the halted steps (run_events.cpp). The terms are those of the
// glossary at the top of quiet_steps.cpp.
//
// A run counts positions: the cycles run since it began. Each counter
// (CicleCounter, the timer's and the divider's accumulators, the LCD's
// ciclesVideo) is its value at the run's start plus the position, less its
// base, the position at which its own step last set it back; so booking them
// gives the same values whenever it is done. Events holds the position of
// each counter's next step and books the counters on demand; event() takes
// the step that falls due at an instruction's end, or says it is the caller's.
#pragma once

#include <algorithm>
#include <cstdint>

#include "audio/sound.h"
#include "cpu/cpu.h"
#include "memory/memory.h"
#include "video/picture.h"
#include "video/video.h"

namespace runs {

// A position no run reaches: the next step of a counter that takes none
// (the timer while stopped, the LCD while off and settled).
inline constexpr int64_t kNever = int64_t{1} << 60;
// A budget below every position: the run ends with the instruction under
// way, whose FinishStep and UpdateGPU are the caller's.
inline constexpr int64_t kEndOfRun = -kNever;
// event()'s answer when the step at hand is the caller's.
inline constexpr int64_t kHandedOver = kEndOfRun - 1;

// SCY, SCX, BGP, OBP0, OBP1, WY and WX: I/O registers that only the drawing
// of the lines to come reads, and a write stores as it is.
constexpr bool drawnOnly(uint16_t address) {
  const unsigned at = address - 0xFF42u;
  return at < 10 && ((0x3E3u >> at) & 1);
}
static_assert(drawnOnly(0xFF42) && drawnOnly(0xFF43) && !drawnOnly(0xFF44) && !drawnOnly(0xFF46) &&
              drawnOnly(0xFF47) && drawnOnly(0xFF4B) && !drawnOnly(0xFF4C) && !drawnOnly(0xFF41));

// Cycles from now until the LCD's next step that is not quiet; kNever while
// the LCD is off and settled, when every step leaves it as it is. Right after
// a full step (kStepped) the cells are the ones it recorded, so they need no
// comparing.
template <bool kStepped = false>
int64_t lcdBudget() {
  if (!(LcdControl & 0x80))
    return ciclesVideo == 0 && Ly == 0 && (LcdStatus & 0x03) == 0 && lcdQuietSpan == 0 ? kNever : 0;
  const uint64_t at = static_cast<uint64_t>(ciclesVideo) - lcdQuietFrom;
  if (at >= lcdQuietSpan || (!kStepped && lcdWatchedCells() != lcdQuietCells)) return 0;
  return static_cast<int64_t>(lcdQuietSpan - at);
}

// The same, passing over the steps that only STAT's mode bits show: on a
// visible line the step into mode 3 (which requests no interrupt), and the
// one into mode 0 while STAT does not select its interrupt, change nothing
// but those bits and the quiet stretch's record. A halted CPU reads nothing;
// a running one sees them only by reading STAT, which shows the mode they
// would have set, or by writing an I/O register, before which the step due
// is taken (Events::catchUp); the run sets them at its end as those steps
// would have (takePassedModeStep). Those steps need not be taken one by one.
inline int64_t basicPassingBudget(int64_t budget) {
  if (budget == 0 || budget == kNever || Ly >= kVblankLine || (LcdStatus & 0x03) < 2) return budget;
  return ((LcdStatus & 0x08) ? kTransferEnd : kLineCycles) - ciclesVideo;
}
inline int64_t lcdPassingBudget(int64_t budget) {
  if (hardware.picture) return picturePassingBudget(budget);  // halted runs only (lookAhead)
  return basicPassingBudget(budget);
}

// After a run whose last look at the LCD was lcdPassingBudget's and passed
// over a step: that full step, as of now. With the LCD's cells as they were
// and no line ended since, it leaves STAT and the record as the steps passed
// over would have. (After a line's end the record is empty too, but then the
// next step is a full one of its own: nothing was passed over.)
inline void takePassedModeStep() {
  if (static_cast<uint64_t>(ciclesVideo) - lcdQuietFrom >= lcdQuietSpan) lcdStep();
}

// Lines to go before runs pass over steps again (the back-off): a read of
// STAT while they did sets a frame's worth, as a program that reads it once
// mostly goes on doing so. Only a hint: it decides whether runs pass over
// steps, never what they compute.
inline constexpr unsigned kLinesAfterStatRead = 154;
extern unsigned linesBeforePassing;

// The run under way passes over LCD steps: lcdAt lies beyond the LCD's next
// step (lcdStepAt), and STAT's mode bits in ram may lag behind.
extern bool passingOver;

struct Events {
  int64_t start = CicleCounter;                   // CicleCounter at position 0
  int64_t limit = 0;                              // the position from which no step may start
  int64_t timaAt = kNever, divAt = 0, lcdAt = 0;  // where each next takes its step
  // Where the plain steps take the LCD's next step; before lcdAt when passing over.
  int64_t lcdStepAt = 0;
  int64_t timaBase = -ciclesThisUpdate, divBase = -ciclesToDiv, videoBase = -ciclesVideo;
  bool lcdOn = lcdBudget() != kNever;  // when off and settled, the LCD keeps no cycles
  bool timerOn = tfreq != 0;
  bool haltedRun = halted;  // a requested interrupt ends the halt, whatever ime holds

  explicit Events(int64_t last) {
    limit = last + 1 - CicleCounter;
    if (timerOn) timaAt = tfreq - ciclesThisUpdate;
    divAt = 256 - ciclesToDiv;
    lcdAt = lcdStepAt = kNever;
    passingOver = false;
    if (lcdOn) lookAhead(0);
  }

  // The LCD's next steps from position, where ciclesVideo stands as booked.
  template <bool kStepped = false>
  void lookAhead(int64_t position) {
    const int64_t plain = lcdBudget<kStepped>();
    // The full hardware's LCD is passed over by a halted CPU only: a running
    // one's reads of STAT would have to see its modes, and its runs are the
    // plain steps (RunQuietSteps), so a running run's LCD is the basic one.
    const int64_t ahead = haltedRun                 ? lcdPassingBudget(plain)
                          : linesBeforePassing == 0 ? basicPassingBudget(plain)
                                                    : plain;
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

  // The budget: the next position at which something happens; kEndOfRun
  // when the next step's end enters an interrupt or ends the halt.
  int64_t budget() const {
    if ((ime || haltedRun) && (InterruptEnable & InterruptFlag & 0x1F)) return kEndOfRun;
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

  // The divider's step at end; each drops the cycles it overshoots, but
  // for the exact divider.
  void stepDivider(int64_t end) {
    ++ram[0xFF04];
    divBase = hardware.exactDivider ? divAt : end;
    divAt = divBase + 256;
    dividerStepped(start + end);
  }
};

// The end of an instruction, at position end, at which something happens.
// Does what FinishStep and UpdateGPU would, in their order, when that is a
// timer or divider step or an LCD step that finishes no frame, and returns
// the next budget; returns kHandedOver, with nothing done, when the step is
// the caller's.
int64_t event(Events& e, int64_t end);

}  // namespace runs
