// The events of a run (machine/run_events.h) and the halted CPU's steps
// taken at once (RunHaltedSteps, machine/quiet_steps.h).
#include "machine/run_events.h"

#include <algorithm>

#include "audio/sound.h"
#include "audio/sound_bus.h"
#include "base/hardware.h"
#include "cpu/cpu.h"
#include "machine/quiet_steps.h"
#include "memory/memory.h"
#include "video/video.h"

namespace runs {

unsigned linesBeforePassing = 0;
bool passingOver = false;

int64_t event(Events& e, int64_t end) {
  if (end >= e.limit) return kHandedOver;
  const bool tima = end >= e.timaAt, lcd = end >= e.lcdAt;
  if (tima && ram[0xFF05] == 0xFF) return kHandedOver;  // the overflow requests an interrupt
  if (lcd && e.endsFrame(end)) return kHandedOver;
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

namespace {

// The first of the halted steps ending at end, end + 4, ... that ends at or past at.
int64_t firstEndFrom(int64_t end, int64_t at) {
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
      for (int64_t k = firstFrameSequencerStep(ram[0xFF04]); k <= steps; k += 32)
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

}  // namespace
}  // namespace runs

int64_t RunHaltedSteps(int64_t last) {
  using namespace runs;
  if (!halted || CicleCounter > last) return 0;
  Events events(last);
  int64_t budget = events.budget(), position = 0;
  while (budget != kEndOfRun) {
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
    if (next == kHandedOver) break;
    position += 4;
    budget = next;
  }
  if (position > 0) cicles_op = 4;
  events.book(position);
  if (passingOver) takePassedModeStep();
  return position / 4;
}
