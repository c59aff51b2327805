// lumacart-headless: runs a cartridge on the core without a window and
// without pacing. One frame is the frame loop's budget of 69905 cycles.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "machine/frame_loop.h"
#include "cpu/interrupts.h"
#include "memory/memory.h"
#include "memory/rom.h"
#include "tools/holds.h"
#include "video/png_writer.h"
#include "video/video.h"

namespace {

void usage() {
  std::fputs(
      "usage: lumacart-headless [options] ROM\n"
      "  --frames N     run at most N frames (default 600)\n"
      "  --serial       copy the bytes the cartridge sends through the serial port to stdout\n"
      "  --expect TEXT  stop with status 0 once the serial output contains TEXT, 1 if it never does\n"
      "  --stats        print frames, cycles, host seconds and frames per second at the end\n"
      "  --screenshot FILE\n"
      "                 write the last frame the LCD finished as a 160x144 PNG\n"
      "  --hold BUTTON:FROM:TO\n"
      "                 hold BUTTON (a, b, select, start, right, left, up, down) from frame\n"
      "                 FROM to frame TO, both included, counting frames from 1; repeatable\n"
      "  --dump-ram FILE\n"
      "                 write the 65536 bytes of the address space, as they are at the end\n",
      stderr);
}

bool parseCount(const char* text, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long long frames = 600;
  bool serial = false, stats = false;
  const char* expect = nullptr;
  const char* screenshot = nullptr;
  const char* dumpRam = nullptr;
  std::vector<Hold> holds;
  const char* romPath = nullptr;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lumacart-headless: %s needs a value\n", name);
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (!std::strcmp(arg, "--frames")) {
      if (!parseCount(value("--frames"), frames)) {
        std::fprintf(stderr, "lumacart-headless: --frames takes a whole number, not %s\n", argv[i]);
        return 2;
      }
    } else if (!std::strcmp(arg, "--serial")) {
      serial = true;
    } else if (!std::strcmp(arg, "--expect")) {
      expect = value("--expect");
    } else if (!std::strcmp(arg, "--stats")) {
      stats = true;
    } else if (!std::strcmp(arg, "--screenshot")) {
      screenshot = value("--screenshot");
    } else if (!std::strcmp(arg, "--dump-ram")) {
      dumpRam = value("--dump-ram");
    } else if (!std::strcmp(arg, "--hold")) {
      Hold hold;
      if (!ParseHold(value("--hold"), hold)) {
        std::fprintf(stderr,
                     "lumacart-headless: --hold takes BUTTON:FROM:TO with 1 <= FROM <= TO, "
                     "not %s\n",
                     argv[i]);
        usage();
        return 2;
      }
      holds.push_back(hold);
    } else if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
      usage();
      return 2;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      std::fprintf(stderr, "lumacart-headless: unknown option %s\n", arg);
      usage();
      return 2;
    } else if (romPath == nullptr) {
      romPath = arg;
    } else {
      std::fprintf(stderr, "lumacart-headless: more than one cartridge given (%s)\n", arg);
      usage();
      return 2;
    }
  }
  if (romPath == nullptr) {
    std::fputs("lumacart-headless: no cartridge given\n", stderr);
    usage();
    return 2;
  }

  const std::string error = Load_rom(romPath);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Reset();

  // The runner's side of the frame loop: the serial port after every
  // instruction, the finished frames for --screenshot. Buttons change only
  // between frames, so its input check is empty.
  struct Host : FrameHost {
    static constexpr bool executedWatchesIo() { return true; }  // the serial control register
    bool serial = false;
    const char* expect = nullptr;
    std::string received;
    bool found = false;
    std::vector<uint8_t>* lastFrame = nullptr;
    bool frameFinishedOnce = false;

    void executed() {
      if (ram[0xFF02] != 0x81) [[likely]]
        return;
      // What the end of a transfer would do: take SB and clear SC.
      const char byte = static_cast<char>(ram[0xFF01]);
      ram[0xFF02] = 0x00;
      if (serial) std::fputc(byte, stdout);
      if (expect) {
        received.push_back(byte);
        if (received.find(expect) != std::string::npos) {
          // Ends the frame after this instruction's LCD step.
          found = true;
          last = -1;
        }
      }
    }
    void frameFinished() {
      if (lastFrame == nullptr) return;
      std::memcpy(lastFrame->data(), framebuffer, sizeof framebuffer);
      frameFinishedOnce = true;
    }
  } host;
  host.serial = serial;
  host.expect = expect;
  std::vector<uint8_t> lastFrame;  // kept only for --screenshot
  if (screenshot) {
    lastFrame.resize(sizeof framebuffer);
    host.lastFrame = &lastFrame;
  }
  long long ran = 0;
  int64_t totalCycles = 0;
  const auto start = std::chrono::steady_clock::now();

  while (ran < frames && !host.found) {
    if (!holds.empty()) ApplyHolds(holds, ran + 1);  // input changes only between frames
    RunFrame(host);
    totalCycles += CicleCounter;
    ++ran;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (serial) std::fflush(stdout);
  if (stats)
    std::printf("frames=%lld cycles=%lld seconds=%.6f fps=%.1f\n", ran,
                static_cast<long long>(totalCycles), seconds, seconds > 0 ? ran / seconds : 0.0);
  if (screenshot) {
    if (!host.frameFinishedOnce) {
      std::fprintf(stderr, "lumacart-headless: the LCD finished no frame; %s not written\n",
                   screenshot);
      return 2;
    }
    const std::string pngError = WritePng(screenshot, lastFrame.data());
    if (!pngError.empty()) {
      std::fprintf(stderr, "lumacart-headless: %s\n", pngError.c_str());
      return 2;
    }
  }
  if (dumpRam) {
    FILE* out = std::fopen(dumpRam, "wb");
    const bool written = out != nullptr && std::fwrite(ram, 1, sizeof ram, out) == sizeof ram;
    if (out == nullptr || std::fclose(out) != 0 || !written) {
      std::fprintf(stderr, "lumacart-headless: cannot write %s: %s\n", dumpRam,
                   std::strerror(errno));
      return 2;
    }
  }
  if (expect) return host.found ? 0 : 1;
  return 0;
}
