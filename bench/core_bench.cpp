// lumacart_bench: what one emulated frame costs, split into its parts.
//
//   lumacart_bench [benchmark flags] [--cart NAME PATH [--hold BUTTON:FROM:TO]... [--from N]]...
//
// For each cartridge the machine runs to frame FROM (default 600) with the
// buttons held as given, then ten frames are recorded and timed five ways:
//   frame       the core's frame loop as the headless runner has it, every
//               shortcut on (RunFrame with a host that ends serial transfers);
//   plain       the same frames through the plain steps, no shortcut;
//   execute     Execute alone, with the LCD's stores to LY, STAT and IF replayed
//               from the recording, so the program takes the very same path;
//   lcd         UpdateGPU alone over the recorded cycle counts, with the
//               background and sprites switched off so that no line is drawn;
//   drawline    DrawLine for lines 0-143 on the scene the ten frames end with,
//               every row drawn (none reused).
// Besides, state/save_and_load_8MiB times SaveState and LoadState of one
// state on an 8 MiB cartridge.
// Each case reports frame_time, the time per emulated frame. After the runs a
// table gives each case's median per frame and its share of the frame case.
// Every case starts from the recording's save state, loaded on the
// cartridge's own image. Without --cart the cartridges are the combined CPU
// test cartridge, the floor, busy-polling and bank-switching cartridges and
// the demo, those of them that exist.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "machine/serial.h"
#include "memory/memory.h"
#include "tools/holds.h"
#include "video/video.h"

namespace {

constexpr int kRecordedFrames = 10;

struct Cartridge {
  std::string name, path;
  std::vector<Hold> holds;
  long from = 600;
};

// The headless runner's side of the frame loop: a serial transfer ends at once.
template <bool Shortcuts>
struct BenchHost : FrameHost {
  static constexpr bool kShortcuts = Shortcuts;
  static constexpr Watches kExecutedWatches = Watches::ioRegisters;
  void executed() { EndSerialTransfer(); }
};

// One plain step: what UpdateGPU then stored in the cells the CPU can see.
struct Step {
  int64_t cycles;  // the step's cicles_op
  uint8_t ly, stat, requests;
};

// The plain steps, recorded.
struct RecordingHost : BenchHost<false> {
  std::vector<Step>* steps = nullptr;
  uint8_t before = 0;
  void executed() {
    BenchHost<false>::executed();
    before = InterruptFlag;
  }
  void stepped(int64_t cycles) {
    steps->push_back({cycles, Ly, LcdStatus, static_cast<uint8_t>(InterruptFlag & ~before)});
  }
};

struct Recording {
  std::vector<uint8_t> image;  // the cartridge, loaded again before every restore
  std::vector<uint8_t> start = std::vector<uint8_t>(kStateSize),
                       end = std::vector<uint8_t>(kStateSize);
  std::vector<Step> steps;

  // The machine as the recording starts, on this cartridge: a state holds no image.
  void restore(const std::vector<uint8_t>& state) const {
    StartMachine(image, "bench");
    LoadState(state.data(), state.size());
  }
};

std::string prepare(const Cartridge& cart, Recording& rec) {
  std::ifstream in(cart.path, std::ios::binary);
  if (!in) return "cannot read " + cart.path;
  rec.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (const std::string error = StartMachine(rec.image, cart.path); !error.empty()) return error;
  BenchHost<true> host;
  for (long f = 1; f < cart.from; ++f) {
    ApplyHolds(cart.holds, f);
    RunFrame(host);
  }
  // The frame's input is applied before the state of each frame's start is
  // taken, so the replays below begin every frame as the recording did.
  ApplyHolds(cart.holds, cart.from);
  SaveState(rec.start.data(), rec.start.size());
  RecordingHost recorder;
  recorder.steps = &rec.steps;
  for (int f = 0; f < kRecordedFrames; ++f) {
    if (f > 0) ApplyHolds(cart.holds, cart.from + f);
    RunFrame(recorder);
  }
  SaveState(rec.end.data(), rec.end.size());
  return "";
}

// The recorded frames again, with the CPU alone: after each step the LCD's
// stores are put back as the recording has them. Not a frame loop: it
// measures Execute without UpdateGPU.
void replayExecute(const Cartridge& cart, const Recording& rec) {
  size_t i = 0;
  for (int f = 0; f < kRecordedFrames; ++f) {
    if (f > 0) ApplyHolds(cart.holds, cart.from + f);
    CicleCounter = 0;
    while (CicleCounter <= kFrameBudget) {
      const Step& step = rec.steps[i++];
      Execute();
      EndSerialTransfer();
      Ly = step.ly;
      LcdStatus = step.stat;
      InterruptFlag |= step.requests;
    }
  }
}

// What the CPU-only replay must end with: the registers, the address space,
// the timer's counters and ime/halted as the recording ended.
struct CpuState {
  registers r;
  std::vector<uint8_t> memory;
  int64_t thisUpdate, toDiv;
  bool interrupts, halt;

  static CpuState now() {
    return {regs,  std::vector<uint8_t>(ram, ram + sizeof ram), ciclesThisUpdate, ciclesToDiv, ime,
            halted};
  }
  bool operator==(const CpuState& o) const {
    return std::memcmp(&r, &o.r, sizeof r) == 0 && memory == o.memory &&
           thisUpdate == o.thisUpdate && toDiv == o.toDiv && interrupts == o.interrupts &&
           halt == o.halt;
  }
};

void setFrameCounter(benchmark::State& state) {
  state.counters["frame_time"] = benchmark::Counter(
      kRecordedFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The recorded frames through the frame loop, on a host with or without shortcuts.
template <bool Shortcuts>
void registerFrames(const char* kind, const Cartridge& cart,
                    const std::shared_ptr<Recording>& rec) {
  benchmark::RegisterBenchmark((std::string(kind) + "/" + cart.name).c_str(),
                               [cart, rec](benchmark::State& state) {
                                 BenchHost<Shortcuts> host;
                                 for (auto _ : state) {
                                   state.PauseTiming();
                                   rec->restore(rec->start);
                                   state.ResumeTiming();
                                   for (int f = 0; f < kRecordedFrames; ++f) {
                                     if (f > 0) ApplyHolds(cart.holds, cart.from + f);
                                     RunFrame(host);
                                   }
                                 }
                                 setFrameCounter(state);
                               })
      ->Unit(benchmark::kMicrosecond);
}

void registerCartridge(const Cartridge& cart) {
  auto rec = std::make_shared<Recording>();
  const std::string error = prepare(cart, *rec);
  if (!error.empty()) {
    std::fprintf(stderr, "lumacart_bench: %s: %s\n", cart.name.c_str(), error.c_str());
    return;
  }
  // The CPU-only replay must retrace the recording exactly, or it measures another program.
  const CpuState recorded = CpuState::now();
  rec->restore(rec->start);
  replayExecute(cart, *rec);
  const bool replayExact = CpuState::now() == recorded;

  registerFrames<true>("frame", cart, rec);
  registerFrames<false>("plain", cart, rec);

  benchmark::RegisterBenchmark(("execute/" + cart.name).c_str(), [cart, rec, replayExact](
                                                                     benchmark::State& state) {
    if (!replayExact) {
      state.SkipWithError("the CPU-only replay left the recording's path");
      return;
    }
    for (auto _ : state) {
      state.PauseTiming();
      rec->restore(rec->start);
      state.ResumeTiming();
      replayExecute(cart, *rec);
    }
    setFrameCounter(state);
  })->Unit(benchmark::kMicrosecond);

  benchmark::RegisterBenchmark(("lcd/" + cart.name).c_str(), [rec](benchmark::State& state) {
    for (auto _ : state) {
      state.PauseTiming();
      rec->restore(rec->start);
      LcdControl &= 0xFC;  // no background, window or sprites: DrawLine draws nothing
      state.ResumeTiming();
      for (const Step& step : rec->steps) benchmark::DoNotOptimize(UpdateGPU(step.cycles));
    }
    setFrameCounter(state);
  })->Unit(benchmark::kMicrosecond);

  benchmark::RegisterBenchmark(("drawline/" + cart.name).c_str(), [rec](benchmark::State& state) {
    rec->restore(rec->end);
    const RowReuseScope drawEveryRow(false);  // the same lines again would all be reused
    for (auto _ : state) {
      for (int f = 0; f < kRecordedFrames; ++f)
        for (int y = 0; y < kScreenHeight; ++y) {
          Ly = static_cast<uint8_t>(y);
          DrawLine();
        }
      benchmark::ClobberMemory();
    }
    setFrameCounter(state);
  })->Unit(benchmark::kMicrosecond);
}

// A save state taken and loaded again on a cartridge of the largest size, as
// a frontend's rewind and run-ahead do every frame.
void registerSaveAndLoad() {
  benchmark::RegisterBenchmark("state/save_and_load_8MiB", [](benchmark::State& state) {
    std::vector<uint8_t> image(kMaxImageSize, 0x00);
    image[0x0147] = 0x01;  // banked
    if (const std::string error = StartMachine(image, "8 MiB"); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::vector<uint8_t> saved(kStateSize);
    for (auto _ : state) {
      SaveState(saved.data(), saved.size());
      if (!LoadState(saved.data(), saved.size()).empty()) {
        state.SkipWithError("the state was refused");
        break;
      }
    }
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
    std::printf("%-12s %12s %12s %12s %12s %12s\n", "cartridge", "frame", "plain", "execute", "lcd",
                "drawline");
    for (const std::string& cart : order) {
      const auto& m = medians.at(cart);
      const double frame = m.count("frame") ? m.at("frame") : 0;
      std::printf("%-12s", cart.c_str());
      for (const char* part : {"frame", "plain", "execute", "lcd", "drawline"}) {
        if (!m.count(part)) {
          std::printf(" %12s", "-");
          continue;
        }
        char cell[32];
        if (frame > 0 && std::string(part) != "frame")
          std::snprintf(cell, sizeof cell, "%.1fus %3.0f%%", m.at(part) * 1e6,
                        100 * m.at(part) / frame);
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
    for (const Cartridge& c :
         {Cartridge{"cpu_instrs", LUMACART_CPU_INSTRS_ROM, {}},
          Cartridge{"floor", LUMACART_FLOOR_ROM, {}}, Cartridge{"poll", LUMACART_POLL_ROM, {}},
          Cartridge{"banks", LUMACART_BANKS_ROM, {}}, Cartridge{"demo", LUMACART_DEMO_ROM, {}}})
      if (std::filesystem::exists(c.path)) carts.push_back(c);
  }
  for (const Cartridge& cart : carts) registerCartridge(cart);
  registerSaveAndLoad();

  SplitReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSplit();
  benchmark::Shutdown();
  ClearMachine();
}
