// The frame loop, one for every host.
//
// A step of the machine is the same whatever runs it: the host's input check,
// one instruction (Execute, or the host's own step around it, such as the
// debug console's), the host's look at what the instruction did (the serial
// port, say), UpdateGPU with the instruction's cycles, the host's hand-over
// of a frame the LCD finished in that call, and the host's bookkeeping of
// the cycles. RunSteps runs such steps while CicleCounter <= host.last; a
// host ends a run early by lowering last from one of its hooks.
//
// Two kinds of frame stand on it. The system's frame (RunFrame) runs steps
// while CicleCounter <= kFrameBudget, or < kFrameBudget in the debug loop,
// and is what the window paces to sixty a second. The LCD's frame
// (RunLcdFrame) runs until the LCD finishes one, about 70224 cycles, which is
// what the libretro core, the web page and the Python module hand over.
//
// Shortcuts live here, inside the loop, and nowhere else: each leaves the
// machine exactly as the plain steps would. A halted CPU's steps run at once
// (machine/quiet_steps.h), the timer's, the divider's and the LCD's steps on
// the way included, up to the one that ends the halt or finishes a frame, but
// never past the host's input horizon: the cycles of steps over which the
// host's input check is sure to change nothing. Within the same horizon a
// running CPU's steps run at once up to the next that enters an interrupt,
// for a host that keeps the plain Execute and whose executed() watches
// nothing, or only the I/O registers (kExecutedWatches). A host whose
// kShortcuts is false runs the plain steps only, the reference that tests
// and fuzzers compare the shortcuts with.
//
// The host's contract is checked when it is compiled: a host that hides
// executed() says what it watches, one that says so has an executed(), and
// one that hides input() says how far it looks (inputHorizon).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "audio/sound.h"
#include "cartridge/mappers.h"
#include "cpu/cpu.h"
#include "machine/quiet_steps.h"
#include "machine/timed.h"
#include "memory/memory.h"
#include "video/video.h"

static_assert(kLcdFrameCycles == (kLastLine + 1) * kLineCycles);

inline constexpr int64_t kNoHorizon = std::numeric_limits<int64_t>::max();

// What a host's executed() looks at after an instruction. Halted steps run
// no instruction: executed() is not called for the ones run at once.
enum class Watches {
  nothing,  // the host has no executed() of its own
  // Only I/O registers (0xFF00-0xFF7F) that instructions write, other than
  // the ones only the drawing of lines reads (SCY, SCX, BGP, OBP0, OBP1, WY,
  // WX), and it does nothing after an instruction that wrote none: the loop
  // calls it only after the instructions that may have.
  ioRegisters,
  everything,  // anything, after every instruction: a running CPU takes the plain steps
};

// What a host adapts. A host derives from this and hides the hooks it needs;
// the loop calls them on the host's own type, so each is inlined.
struct FrameHost {
  static constexpr bool kShortcuts = true;
  static constexpr Watches kExecutedWatches = Watches::nothing;
  int64_t last = kFrameBudget;  // a step starts only while CicleCounter <= last
  int64_t framesFinished = 0;   // frames the LCD finished under this host
  bool endAtFrame = false;      // end the run with the step that finishes a frame
  bool keepsLastFrame = false;  // the host reads LastFrame() (video/video.h) after its runs
  // The host may change video memory or OAM through a raw view of ram between
  // runs; each run then starts by looking for such changes. A host without
  // such a view says false and spares that look.
  static constexpr bool kWritesBehindBus = true;

  void input() {}
  // Cycles of steps from now over which input() will change nothing.
  int64_t inputHorizon() const { return kNoHorizon; }
  void execute() { Execute(); }
  void executed() {}
  void frameFinished() {}
  void stepped(int64_t /*cycles*/) {}
};

// Which hooks a host hides, from the type of its member: FrameHost's own, or not.
template <class Host>
inline constexpr bool kOwnInput =
    !std::is_same_v<decltype(&Host::input), decltype(&FrameHost::input)>;
template <class Host>
inline constexpr bool kOwnInputHorizon =
    !std::is_same_v<decltype(&Host::inputHorizon), decltype(&FrameHost::inputHorizon)>;
template <class Host>
inline constexpr bool kOwnExecute =
    !std::is_same_v<decltype(&Host::execute), decltype(&FrameHost::execute)>;
template <class Host>
inline constexpr bool kOwnExecuted =
    !std::is_same_v<decltype(&Host::executed), decltype(&FrameHost::executed)>;

template <class Host>
constexpr void checkHostContract() {
  static_assert(std::is_base_of_v<FrameHost, Host>,
                "a host of the frame loop derives from FrameHost");
  static_assert(!kOwnExecuted<Host> || Host::kExecutedWatches != Watches::nothing,
                "this host hides executed() without saying what it watches: declare "
                "kExecutedWatches = Watches::ioRegisters (it looks only at I/O registers "
                "instructions write, and the fast loop is kept) or Watches::everything (the "
                "running CPU takes the plain steps)");
  static_assert(kOwnExecuted<Host> || Host::kExecutedWatches == Watches::nothing,
                "this host declares what executed() watches but has no executed() of its own "
                "(a misspelt hook?)");
  static_assert(!kOwnInput<Host> || kOwnInputHorizon<Host>,
                "this host hides input() without inputHorizon(): say over how many cycles of "
                "steps input() is sure to change nothing (0: any step)");
}

// Whether the host's steps may run as quiet runs: it keeps the plain Execute
// and has no look after each instruction that a run would skip.
template <class Host>
inline constexpr bool kQuietRuns =
    Host::kShortcuts && !kOwnExecute<Host> && Host::kExecutedWatches != Watches::everything;

// The last cycle count at which a step may start unseen by the host's input check.
template <class Host>
inline int64_t unseenUntil(const Host& host) {
  int64_t last = host.last;
  if (const int64_t horizon = host.inputHorizon(); horizon != kNoHorizon)
    last = std::min(last, CicleCounter + horizon - 4);
  return last;
}

// The full hardware's components caught up before the run's end is seen.
inline void endTimedRun() {
  if (hardware.timing) TimedCatchUp();
}

// A step's LCD part, and the host's hand-over of a frame it finishes.
template <class Host>
inline void lcdStepOf(Host& host, int64_t cycles) {
  // The full hardware's steps bring the LCD along themselves.
  if (hardware.timing ? TakeFinishedFrame() : UpdateGPU(cycles)) [[unlikely]] {
    ++host.framesFinished;
    host.frameFinished();
    if (host.endAtFrame) host.last = -1;
  }
}

template <class Host>
inline void RunSteps(Host& host) {
  checkHostContract<Host>();
  const RowReuseScope reuse(Host::kShortcuts);  // the plain steps draw every row
  const TimedEagerScope eager(!Host::kShortcuts);  // and take every M-cycle as it comes
  KeepLastFrame(host.keepsLastFrame);
  while (CicleCounter <= host.last) {
    if constexpr (Host::kShortcuts) {
      if (hardware.timing) [[unlikely]] {
        if (halted) {
          if (const int64_t steps = RunTimedHaltedSteps(unseenUntil(host)); steps > 0) {
            host.stepped(4 * steps);
            continue;
          }
        } else if constexpr (kQuietRuns<Host>) {
          if (const int64_t cycles = RunTimedSteps(
                  unseenUntil(host), Host::kExecutedWatches == Watches::ioRegisters);
              cycles > 0) {
            host.executed();
            lcdStepOf(host, 0);
            host.stepped(cycles);
            continue;
          }
        }
      } else if (halted) [[unlikely]] {
        if (const int64_t steps = RunHaltedSteps(unseenUntil(host)); steps > 0) {
          host.stepped(4 * steps);
          continue;
        }
      } else if constexpr (kQuietRuns<Host>) {
        if (const QuietRun run = RunQuietSteps(unseenUntil(host)); run.ran) {
          FinishStep(run.lastCycles);
          host.executed();
          lcdStepOf(host, run.lastCycles);
          host.stepped(run.quietCycles + run.lastCycles);
          continue;
        }
      }
    }
    host.input();
    host.execute();
    host.executed();
    lcdStepOf(host, cicles_op);
    host.stepped(cicles_op);
  }
}

// The system's frame: from CicleCounter 0 while it is <= kFrameBudget, or
// < kFrameBudget when below is set (the debug loop's bound).
template <class Host>
inline void RunFrame(Host& host, bool below = false) {
  if constexpr (Host::kWritesBehindBus) noticeWritesBehindBus();  // the host's, since the last run
  cycleCountRestarts();
  soundNewRun();
  CicleCounter = 0;
  host.last = below ? kFrameBudget - 1 : kFrameBudget;
  RunSteps(host);
  endTimedRun();
  soundCatchUp();
}

// One LCD frame, from CicleCounter 0: runs until the LCD finishes a frame and
// returns true. While the LCD is off, or stands still under a stopped CPU,
// no frame finishes; the run then ends after kLcdFrameCycles and returns
// false, the last frame still in framebuffer. A frame the LCD is drawing
// when kLcdFrameCycles have passed is run to its end, at most another
// kLcdFrameCycles, unless a hook of the host ended the run.
template <class Host>
inline bool RunLcdFrame(Host& host) {
  if constexpr (Host::kWritesBehindBus) noticeWritesBehindBus();
  const int64_t before = host.framesFinished;
  host.endAtFrame = true;
  cycleCountRestarts();
  soundNewRun();
  CicleCounter = 0;
  host.last = kLcdFrameCycles - 1;
  RunSteps(host);
  if (host.framesFinished == before && host.last >= 0 && (LcdControl & 0x80) &&
      !(hardware.timing && cpuStopped)) {
    host.last = 2 * kLcdFrameCycles - 1;
    RunSteps(host);
  }
  host.endAtFrame = false;
  endTimedRun();
  soundCatchUp();
  return host.framesFinished != before;
}

// Runs steps from CicleCounter 0 while it is below cycles; returns the cycles run.
template <class Host>
inline int64_t RunCycles(Host& host, int64_t cycles) {
  if constexpr (Host::kWritesBehindBus) noticeWritesBehindBus();
  cycleCountRestarts();
  soundNewRun();
  CicleCounter = 0;
  host.last = cycles - 1;
  RunSteps(host);
  endTimedRun();
  soundCatchUp();
  return CicleCounter;
}
