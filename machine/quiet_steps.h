// Quiet steps, run at once: the frame loop's fast path.
//
// A step is quiet when its instruction writes none of the cells the timers,
// the interrupts and the LCD depend on (the I/O registers 0xFF00-0xFF7F but
// the scroll, palette and window ones, which only drawing reads, and IE),
// neither sets ime nor halts, and when its end brings neither the timer
// nor the divider to its period and leaves the LCD in its quiet stretch. Then
// FinishStep and UpdateGPU do nothing but add the step's cycles to the
// counters, so a run of quiet steps needs them only once, at its end.
//
// RunQuietSteps runs instructions from the current state, on its own copy of
// the register file, as long as each starts while CicleCounter <= last
// and the steps before it were quiet. The instruction whose step is not
// quiet, or after which no further step may start, is run too; its
// FinishStep and UpdateGPU are the caller's, exactly as a plain step would do
// them. The machine is left as the plain steps would leave it just before
// that FinishStep. The caller guarantees that the CPU is not halted and that
// nothing between the steps (a host's input check, say) would change anything.
#pragma once

#include <cstdint>

struct QuietRun {
  int64_t quietCycles;  // the quiet steps' cycles, already booked
  int64_t lastCycles;   // the cycles of the last instruction, for its FinishStep
  bool ran;             // false: no instruction could start (CicleCounter > last)
};

QuietRun RunQuietSteps(int64_t last);

// The same for a halted CPU, whose steps fetch nothing and take 4 cycles:
// runs the halted steps that start while CicleCounter <= last, up to the
// first whose end enters an interrupt, ends the halt, overflows the timer or
// finishes a frame, and leaves that one to the caller. Returns the steps run.
int64_t RunHaltedSteps(int64_t last);

// How the running loop dispatches its instructions: "computed goto", or
// "switch" where the compiler has no labels as values (or with
// LUMACART_SWITCH_DISPATCH). The two run the same steps.
extern const char* const kQuietDispatch;
