// The machine's clock: cycles of the 4194304 Hz master clock, and the
// counters every part of the machine reads. The CPU's step advances them
// (cpu/cpu.h says how); the timer's registers set the TIMA period.
#pragma once

#include <cstdint>

inline constexpr int64_t kClockRate = 4194304;  // cycles a second
// The frame loop's budget: kClockRate / 60, rounded down.
inline constexpr int64_t kFrameBudget = 69905;
// An LCD frame: 154 lines of 456 cycles (more when lines overshoot).
inline constexpr int64_t kLcdFrameCycles = 154 * 456;

extern int64_t CicleCounter;      // cycles run in the current frame
extern int64_t cicles_op;         // cycles of the instruction just executed
extern int64_t ciclesThisUpdate;  // cycles gathered towards the next TIMA step
extern int64_t ciclesToDiv;       // cycles gathered towards the next DIV step
extern int64_t tfreq;             // TIMA period in cycles; 0 = timer stopped
