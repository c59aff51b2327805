// The full hardware's step, one M-cycle (4 clock cycles) at a time.
//
// Timing contract. Under hardware.timing, Execute() runs ExecuteTimed(): every
// bus access of an instruction (the opcode fetch, its operands, the reads and
// writes of memory and of the stack) and every internal cycle is an M-cycle
// of its own, which first moves CicleCounter and timedNow on by 4 and then
// makes its access. The sprite DMA moves one byte an M-cycle while it runs.
// Everything else runs behind: the system counter with DIV, TIMA, the serial
// clock and the sound's frame steps, and the LCD are brought up to the moment
// (TimedCatchUp) before any access to 0xFE00-0xFF7F, before a write to video
// memory once a line may have started (lcdChangeAt), at the end of a step
// that reached nextEventAt (the first moment at which one of them may change
// IF, or the LCD finishes a frame) and at the end of every run, so nothing
// ever sees them behind; the fast run (RunTimedSteps) reads the I/O
// registers a catch-up would leave as they are (all but DIV, TIMA and the
// sound's, short of lcdChangeAt and nextEventAt) without one. At the end of
// an instruction EI's pending ime takes effect (one instruction late); then,
// with ime set, an enabled request is entered in 5 M-cycles. A halted CPU passes one M-cycle a step and wakes at the end of
// the M-cycle in which a request becomes pending, the dispatch following at
// once. A stopped CPU's step passes 4 cycles that no component sees, up to
// the one that finds a selected joypad line low; a locked one is halted for
// good. cicles_op is the step's cycles; the frame loop takes a frame the LCD
// finished on the way from TakeFinishedFrame().
#pragma once

#include <cstdint>

// The 16-bit system counter: DIV is its upper byte, TIMA counts on the
// falling edges of the bit TAC selects, the serial clock on those of bit 8.
extern uint16_t systemCounter;

// TIMA's overflow: in the M-cycle it overflows TIMA reads 0 (overflowed); in
// the next it takes TMA and requests the timer interrupt (reloading).
enum class TimaReload : uint8_t { none, overflowed, reloading };
extern TimaReload timaReload;

extern bool eiPending;  // EI ran: ime goes on at the end of the next instruction
extern bool haltBug;    // HALT ran with ime clear and a request pending: the next fetch
                        // leaves pc where it is
extern bool cpuStopped;  // STOP: every clock stands still until a selected joypad line goes low
extern bool cpuLocked;   // an undefined opcode ran: the CPU stays halted and takes no
                         // interrupt until a reset, while the clocks and the LCD go on

// The sprite DMA: startIn M-cycles before a requested transfer starts (0: none
// waiting) from page nextPage, and the transfer under way: index bytes of 160
// copied from source while active.
struct SpriteDma {
  bool active = false;
  uint8_t startIn = 0;
  uint8_t nextPage = 0;
  uint16_t source = 0;
  uint8_t index = 0;
};
extern SpriteDma spriteDma;

extern uint8_t serialBitsLeft;  // bits of a transfer on the internal clock still to shift

// The M-cycle clock (cycles, never set back), the moments up to which the
// timer (with the serial port and the sound's frame steps) and the LCD have
// been brought, the first moment at which one of them may change what an
// instruction's end must see (IF, a finished frame), and the first at which
// the LCD does more than count (a mode or line edge, which only the accesses
// that catch up see).
extern int64_t timedNow;
extern int64_t timerSyncedAt;
extern int64_t lcdSyncedAt;
extern int64_t nextEventAt;
extern int64_t lcdChangeAt;
// Whether a catch-up finished a frame that the frame loop has not taken.
extern bool lcdFrameWaiting;
// Every M-cycle brings everything up to date at once: the reference steps.
extern bool timedEager;

// Gives the LCD its cycles behind, in pieces that end where its modes and
// lines do, so it takes every step there as one M-cycle at a time would.
void lcdCatchUp();

// Brings the timer and the LCD up to timedNow and plans the next event.
void TimedCatchUp();

// Halted steps at once: those that start while CicleCounter <= last and end
// before the next event, each of 4 cycles. Returns the steps run.
int64_t RunTimedHaltedSteps(int64_t last);

// Running steps at once, for a host that looks at nothing after a step, or
// only at the I/O registers (untilIoWrite): the steps that start while
// CicleCounter <= last, up to the first that halts, finishes a frame or (with
// untilIoWrite) writes an I/O register, which is the last. Returns their
// cycles; 0 when none could run (halted, or the reference's eager steps).
int64_t RunTimedSteps(int64_t last, bool untilIoWrite);

// The reference's eager steps for a scope (the frame loop's plain host).
struct TimedEagerScope {
  bool saved;
  explicit TimedEagerScope(bool eager) : saved(timedEager) { timedEager = eager; }
  ~TimedEagerScope() { timedEager = saved; }
  TimedEagerScope(const TimedEagerScope&) = delete;
  TimedEagerScope& operator=(const TimedEagerScope&) = delete;
};

// A stopped CPU's LCD, when on, shows the line it stands on black
// (LcdStoppedOnLine, video/video.h): at the STOP, and again after a state
// load. Returns whether it does.
bool ShowStoppedLcdLine();

// Whether the step just run finished an LCD frame; clears it.
inline bool TakeFinishedFrame() {
  const bool finished = lcdFrameWaiting;
  lcdFrameWaiting = false;
  return finished;
}

// The timed state as a fresh machine has it (ClearMachine), and as the boot
// program leaves it on a monochrome unit (Reset, under hardware.timing).
void ClearTimed();
void TimedPowerUp();

// What a CPU read or write at this moment does, without passing a cycle:
// the tests' and tools' view of the timed bus.
uint8_t timedBusRead(uint16_t address);
void timedBusWrite(uint16_t address, uint8_t value);
