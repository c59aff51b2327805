// Silence as long as the sound would be: for a host that gives samples every
// frame when the machine makes none (the basic hardware, whose sound never
// runs). The samples up to the machine's time t number
// floor(t * rate / kClockRate), as the sound's own output counts them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/clock.h"

struct SilenceCount {
  int64_t cycles = 0;   // the machine's time counted, less the whole seconds
  int64_t samples = 0;  // samples given for it
};

// The samples of silence for cycles more of the machine's time at rate.
inline size_t SilentSamples(SilenceCount& count, int64_t cycles, int rate) {
  count.cycles += cycles;
  const int64_t due = count.cycles * rate / kClockRate;
  const size_t n = static_cast<size_t>(due - count.samples);
  count.samples = due;
  if (count.cycles >= kClockRate) {  // a whole second: rate samples exactly
    count.cycles -= kClockRate;
    count.samples -= rate;
  }
  return n;
}
