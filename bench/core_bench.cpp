// lumacart_bench: what one emulated frame costs, split into its parts.
//
//   lumacart_bench [benchmark flags] [--cart NAME PATH [--hold BUTTON:FROM:TO]... [--from N]]...
//
// For each cartridge the machine runs to frame FROM (default 600) with the
// buttons held as given, then ten frames are recorded and timed four ways:
//   frame       the frame loop as the headless runner has it: Execute and
//               UpdateGPU, and a halted CPU's quiet steps booked at once;
//   execute     Execute alone, with the LCD's stores to LY, STAT and IF replayed
//               from the recording, so the program takes the very same path;
//   lcd         UpdateGPU alone over the recorded cycle counts, with the
//               background and sprites switched off so that no line is drawn;
//   drawline    DrawLine for lines 0-143 on the scene the ten frames end with.
// Each case reports frame_time, the time per emulated frame. After the runs a
// table gives each case's median per frame and its share of the frame case.
// Without --cart the cartridges are the combined CPU test cartridge, the floor
// cartridge and the demo, those of them that exist.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/interrupts.h"
#include "memory/memory.h"
#include "memory/rom.h"
#include "tools/holds.h"
#include "tests/support/machine_state.h"
#include "video/video.h"

namespace {

constexpr int kRecordedFrames = 10;


struct Cartridge {
  std::string name, path;
  std::vector<Hold> holds;
  long from = 600;
};


// Every global a running machine changes.
struct Snapshot {
  std::vector<uint8_t> memory = std::vector<uint8_t>(sizeof ram);
  registers r{};
  int64_t counter = 0, op = 0, thisUpdate = 0, toDiv = 0, freq = 0, video = 0;
  bool interrupts = false, halt = false, lineWaiting = false;
  uint8_t joypad = 0xFF, lowBank = 0, highBank = 0;
  bool mode = false;
  std::vector<uint8_t> frame = std::vector<uint8_t>(sizeof framebuffer);
  std::vector<uint8_t> line0 = std::vector<uint8_t>(sizeof nextLine0);

  void save() {
    std::memcpy(memory.data(), ram, sizeof ram);
    r = regs;
    counter = CicleCounter, op = cicles_op, thisUpdate = ciclesThisUpdate, toDiv = ciclesToDiv;
    freq = tfreq, video = ciclesVideo;
    interrupts = ime, halt = halted, lineWaiting = nextLine0Waiting;
    joypad = keys, lowBank = romBank, highBank = ramBank, mode = bankMode;
    std::memcpy(frame.data(), framebuffer, sizeof framebuffer);
    std::memcpy(line0.data(), nextLine0, sizeof nextLine0);
  }
  void restore() const {
    std::memcpy(ram, memory.data(), sizeof ram);
    regs = r;
    CicleCounter = counter, cicles_op = op, ciclesThisUpdate = thisUpdate, ciclesToDiv = toDiv;
    tfreq = freq, ciclesVideo = video;
    ime = interrupts, halted = halt, nextLine0Waiting = lineWaiting;
    keys = joypad, romBank = lowBank, ramBank = highBank, bankMode = mode;
    std::memcpy(framebuffer, frame.data(), sizeof framebuffer);
    std::memcpy(nextLine0, line0.data(), sizeof nextLine0);
    p_pixels = framebuffer;
  }
};

// One round of the frame loop: an instruction, with what UpdateGPU then stored
// in the cells the CPU can see, or a run of halted steps booked at once.
struct Step {
  int64_t cycles;   // the instruction's cicles_op, or the run's steps
  bool skipped;     // a run of halted steps
  uint8_t ly, stat, requests;
};

struct Recording {
  Snapshot start, end;
  std::vector<Step> steps;
};

// The headless runner's frame loop.
void runFrame() {
  CicleCounter = 0;
  while (CicleCounter <= kFrameBudget) {
    if (halted && skipHaltedSteps(kFrameBudget) > 0) continue;
    Execute();
    if (ram[0xFF02] == 0x81) ram[0xFF02] = 0x00;  // a serial transfer ends at once
    benchmark::DoNotOptimize(UpdateGPU(cicles_op));
  }
}

std::string prepare(const Cartridge& cart, Recording& rec) {
  ClearMachine();
  if (const std::string error = Load_rom(cart.path); !error.empty()) return error;
  Reset();
  for (long f = 1; f < cart.from; ++f) {
    ApplyHolds(cart.holds, f);
    runFrame();
  }
  // The frame's input is applied before the snapshot of each frame's start, so
  // the replays below begin every frame as the recording did.
  ApplyHolds(cart.holds, cart.from);
  rec.start.save();
  for (int f = 0; f < kRecordedFrames; ++f) {
    if (f > 0) ApplyHolds(cart.holds, cart.from + f);
    CicleCounter = 0;
    while (CicleCounter <= kFrameBudget) {
      if (halted) {
        if (const int64_t n = skipHaltedSteps(kFrameBudget); n > 0) {
          rec.steps.push_back({n, true, 0, 0, 0});
          continue;
        }
      }
      Execute();
      if (ram[0xFF02] == 0x81) ram[0xFF02] = 0x00;
      const uint8_t before = InterruptFlag;
      UpdateGPU(cicles_op);
      rec.steps.push_back(
          {cicles_op, false, Ly, LcdStatus, static_cast<uint8_t>(InterruptFlag & ~before)});
    }
  }
  rec.end.save();
  return "";
}

// The recorded frames again, with the CPU alone: after each instruction the
// LCD's stores are put back as the recording has them, and the runs of halted
// steps are booked as skipHaltedSteps booked them, less the LCD's part.
void replayExecute(const Cartridge& cart, const Recording& rec) {
  size_t i = 0;
  for (int f = 0; f < kRecordedFrames; ++f) {
    if (f > 0) ApplyHolds(cart.holds, cart.from + f);
    CicleCounter = 0;
    while (CicleCounter <= kFrameBudget) {
      const Step& step = rec.steps[i++];
      if (step.skipped) {
        const int64_t cycles = 4 * step.cycles;
        cicles_op = 4;
        CicleCounter += cycles;
        if (tfreq != 0) ciclesThisUpdate += cycles;
        ciclesToDiv += cycles;
        continue;
      }
      Execute();
      if (ram[0xFF02] == 0x81) ram[0xFF02] = 0x00;
      Ly = step.ly;
      LcdStatus = step.stat;
      InterruptFlag |= step.requests;
    }
  }
}

bool sameMachine(const Snapshot& a) {
  Snapshot now;
  now.save();
  const registers& x = now.r;
  const registers& y = a.r;
  return now.memory == a.memory && x.a == y.a && x.f == y.f && x.b == y.b && x.c == y.c &&
         x.d == y.d && x.e == y.e && x.h == y.h && x.l == y.l && x.sp == y.sp && x.pc == y.pc &&
         now.toDiv == a.toDiv && now.thisUpdate == a.thisUpdate && now.halt == a.halt &&
         now.interrupts == a.interrupts;
}

void setFrameCounter(benchmark::State& state) {
  state.counters["frame_time"] = benchmark::Counter(
      kRecordedFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerCartridge(const Cartridge& cart) {
  auto rec = std::make_shared<Recording>();
  const std::string error = prepare(cart, *rec);
  if (!error.empty()) {
    std::fprintf(stderr, "lumacart_bench: %s: %s\n", cart.name.c_str(), error.c_str());
    return;
  }
  // The CPU-only replay must retrace the recording exactly, or it measures another program.
  rec->start.restore();
  replayExecute(cart, *rec);
  const bool replayExact = sameMachine(rec->end);

  benchmark::RegisterBenchmark(("frame/" + cart.name).c_str(), [cart, rec](benchmark::State& state) {
    for (auto _ : state) {
      state.PauseTiming();
      rec->start.restore();
      state.ResumeTiming();
      for (int f = 0; f < kRecordedFrames; ++f) {
        if (f > 0) ApplyHolds(cart.holds, cart.from + f);
        runFrame();
      }
    }
    setFrameCounter(state);
  })->Unit(benchmark::kMicrosecond);

  benchmark::RegisterBenchmark(
      ("execute/" + cart.name).c_str(), [cart, rec, replayExact](benchmark::State& state) {
        if (!replayExact) {
          state.SkipWithError("the CPU-only replay left the recording's path");
          return;
        }
        for (auto _ : state) {
          state.PauseTiming();
          rec->start.restore();
          state.ResumeTiming();
          replayExecute(cart, *rec);
        }
        setFrameCounter(state);
      })->Unit(benchmark::kMicrosecond);

  benchmark::RegisterBenchmark(("lcd/" + cart.name).c_str(), [rec](benchmark::State& state) {
    for (auto _ : state) {
      state.PauseTiming();
      rec->start.restore();
      LcdControl &= 0xFC;  // no background, window or sprites: DrawLine draws nothing
      state.ResumeTiming();
      for (const Step& step : rec->steps) {
        if (step.skipped)
          ciclesVideo += 4 * step.cycles;
        else
          benchmark::DoNotOptimize(UpdateGPU(step.cycles));
      }
    }
    setFrameCounter(state);
  })->Unit(benchmark::kMicrosecond);

  benchmark::RegisterBenchmark(("drawline/" + cart.name).c_str(), [rec](benchmark::State& state) {
    rec->end.restore();
    const uint8_t ly = Ly;
    for (auto _ : state) {
      for (int f = 0; f < kRecordedFrames; ++f)
        for (int y = 0; y < kScreenHeight; ++y) {
          Ly = static_cast<uint8_t>(y);
          DrawLine();
        }
      benchmark::ClobberMemory();
    }
    Ly = ly;
    setFrameCounter(state);
  })->Unit(benchmark::kMicrosecond);
}


// Collects the median of each case to print the split at the end.
class SplitReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<std::string, double>> medians;  // cartridge -> case -> s/frame
  std::vector<std::string> order;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const std::string name = run.run_name.function_name;
      const size_t slash = name.find('/');
      const auto counter = run.counters.find("frame_time");
      if (slash == std::string::npos || counter == run.counters.end()) continue;
      const std::string cart = name.substr(slash + 1);
      if (!medians.count(cart)) order.push_back(cart);
      medians[cart][name.substr(0, slash)] = counter->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printSplit() const {
    if (order.empty()) return;
    std::printf("\nCost per emulated frame (median):\n");
    std::printf("%-12s %12s %12s %12s %12s\n", "cartridge", "frame", "execute", "lcd", "drawline");
    for (const std::string& cart : order) {
      const auto& m = medians.at(cart);
      const double frame = m.count("frame") ? m.at("frame") : 0;
      std::printf("%-12s", cart.c_str());
      for (const char* part : {"frame", "execute", "lcd", "drawline"}) {
        if (!m.count(part)) {
          std::printf(" %12s", "-");
          continue;
        }
        char cell[32];
        if (frame > 0 && std::string(part) != "frame")
          std::snprintf(cell, sizeof cell, "%.1fus %3.0f%%", m.at(part) * 1e6, 100 * m.at(part) / frame);
        else
          std::snprintf(cell, sizeof cell, "%.1fus", m.at(part) * 1e6);
        std::printf(" %12s", cell);
      }
      std::printf("\n");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<Cartridge> carts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cart" && i + 2 < argc) {
      carts.push_back({argv[i + 1], argv[i + 2], {}});
      i += 2;
    } else if (arg == "--hold" && i + 1 < argc && !carts.empty()) {
      Hold hold;
      if (!ParseHold(argv[++i], hold)) {
        std::fprintf(stderr, "lumacart_bench: --hold takes BUTTON:FROM:TO, not %s\n", argv[i]);
        return 2;
      }
      carts.back().holds.push_back(hold);
    } else if (arg == "--from" && i + 1 < argc && !carts.empty()) {
      carts.back().from = std::max(1L, std::atol(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: lumacart_bench [benchmark flags] "
                   "[--cart NAME PATH [--hold BUTTON:FROM:TO]... [--from N]]...\n");
      return 2;
    }
  }
  if (carts.empty()) {
    for (const Cartridge& c : {Cartridge{"cpu_instrs", LUMACART_CPU_INSTRS_ROM, {}},
                               Cartridge{"floor", LUMACART_FLOOR_ROM, {}},
                               Cartridge{"demo", LUMACART_DEMO_ROM, {}}})
      if (std::filesystem::exists(c.path)) carts.push_back(c);
  }
  for (const Cartridge& cart : carts) registerCartridge(cart);

  SplitReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSplit();
  benchmark::Shutdown();
  ClearMachine();
}
