// lumacart_sound_bench: what the full hardware's sound costs a frame.
//
//   lumacart_sound_bench [benchmark flags] NAME=PATH...
//   lumacart_sound_bench --once quiet|channels|samples PATH FRAMES
//
// Each cartridge runs from its frame 300 on, one frame an iteration, three ways:
//   quiet     the full hardware with its sound switch off (a custom setting:
//             the sound registers plain cells, nothing of the sound runs);
//   channels  the full hardware without samples (SetSoundSamples(false)), as
//             the headless runner without --wav;
//   samples   the full hardware, its samples taken after every frame.
// Each case reports frame_time; a table after the runs gives the medians,
// the channels' cost over quiet and the samples' over the channels. --once
// runs FRAMES frames one way and nothing else, for callgrind's counts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/serial.h"

namespace {

// The full hardware but for its sound switch.
constexpr Hardware kQuietHardware = [] {
  Hardware h = kFullHardware;
  h.sound = false;
  return h;
}();
const char* const kModes[] = {"quiet", "channels", "samples"};

struct Host : FrameHost {
  static constexpr Watches kExecutedWatches = Watches::ioRegisters;
  void executed() { EndSerialTransfer(); }
};

int16_t taken[2 * 8192];

bool start(const std::vector<uint8_t>& image, const std::string& mode) {
  SetSoundSamples(mode == "samples");
  return StartMachine(image, "bench", mode == "quiet" ? kQuietHardware : kFullHardware).empty();
}

void frame(Host& host) {
  RunFrame(host);
  while (TakeSound(taken, 8192) > 0) {
  }
}

void runCase(benchmark::State& state, const std::vector<uint8_t>& image, const std::string& mode) {
  if (!start(image, mode)) {
    state.SkipWithError("the cartridge does not start");
    return;
  }
  Host host;
  for (int f = 0; f < 300; ++f) frame(host);
  for (auto _ : state) frame(host);
  state.counters["frame_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  ClearMachine();
  SetSoundSamples(true);
}

class ShareReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<std::string, double>> medians;  // cartridge -> mode -> s/frame
  std::vector<std::string> order;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const auto counter = run.counters.find("frame_time");
      const std::string name = run.run_name.function_name;
      const size_t slash = name.find('/');
      if ((!median && !single) || counter == run.counters.end() || slash == std::string::npos)
        continue;
      const std::string cart = name.substr(slash + 1);
      if (!medians.count(cart)) order.push_back(cart);
      medians[cart][name.substr(0, slash)] = counter->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printShares() const {
    std::printf("\nThe sound's cost per emulated frame (median, microseconds):\n");
    std::printf("%-12s %10s %10s %10s %14s %14s\n", "cartridge", "quiet", "channels", "samples",
                "channels/quiet", "samples/chan.");
    for (const std::string& cart : order) {
      const auto& m = medians.at(cart);
      const auto us = [&](const char* k) { return m.count(k) ? m.at(k) * 1e6 : 0.0; };
      const auto share = [&](const char* a, const char* b) {
        return us(b) > 0 ? us(a) / us(b) : 0.0;
      };
      std::printf("%-12s %10.1f %10.1f %10.1f %14.3f %14.3f\n", cart.c_str(), us("quiet"),
                  us("channels"), us("samples"), share("channels", "quiet"),
                  share("samples", "channels"));
    }
  }
};

std::vector<uint8_t> read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--once") == 0) {
    const std::vector<uint8_t> image = read(argv[3]);
    if (image.empty() || !start(image, argv[2])) {
      std::fprintf(stderr, "lumacart_sound_bench: cannot start %s\n", argv[3]);
      return 2;
    }
    Host host;
    for (long f = std::atol(argv[4]); f > 0; --f) frame(host);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> carts;
  for (int i = 1; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr) {
      std::fprintf(stderr, "lumacart_sound_bench: %s is not NAME=PATH\n", argv[i]);
      return 2;
    }
    std::vector<uint8_t> image = read(eq + 1);
    if (image.empty()) {
      std::fprintf(stderr, "lumacart_sound_bench: cannot read %s\n", eq + 1);
      return 2;
    }
    carts.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])), std::move(image));
  }
  for (const auto& [name, image] : carts)
    for (const char* mode : kModes)
      benchmark::RegisterBenchmark(
          (std::string(mode) + "/" + name).c_str(),
          [&image = image, mode](benchmark::State& s) { runCase(s, image, mode); })
          ->Unit(benchmark::kMicrosecond);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printShares();
  benchmark::Shutdown();
  return 0;
}
