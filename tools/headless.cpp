// lumacart-headless: runs a cartridge on the core without a window and
// without pacing. One frame is the frame loop's budget of 69905 cycles.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/interrupts.h"
#include "machine/frame_loop.h"
#include "machine/version.h"
#include "memory/memory.h"
#include "memory/rom.h"
#include "tools/holds.h"
#include "tools/standard_streams.h"
#include "video/png_writer.h"
#include "video/video.h"

namespace {

constexpr char kProgram[] = "lumacart-headless";

void usage(std::FILE* to) {
  std::fputs(
      "usage: lumacart-headless [options] ROM\n"
      "  --frames N     run at most N frames (default 600)\n"
      "  --serial       copy the bytes the cartridge sends through the serial port to stdout\n"
      "  --expect TEXT  stop with status 0 once the serial output contains TEXT, 1 if it never "
      "does\n"
      "  --stats        print frames, cycles, host seconds and frames per second at the end\n"
      "  --screenshot FILE\n"
      "                 write the last frame the LCD finished as a 160x144 PNG\n"
      "  --hold BUTTON:FROM:TO\n"
      "                 hold BUTTON (a, b, select, start, right, left, up, down) from frame\n"
      "                 FROM to frame TO, both included, counting frames from 1; repeatable\n"
      "  --dump-ram FILE\n"
      "                 write the 65536 bytes of the address space, as they are at the end\n"
      "  -h, --help     print this and end\n"
      "  --version      print the version and end\n"
      "Every option with a value also takes the form --name=value; -- ends the options.\n",
      to);
}

// An error in the command line: the reason, then the usage, status 2.
[[noreturn]] void refuse(const std::string& reason) {
  if (!reason.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
  usage(stderr);
  std::exit(2);
}

bool parseCount(const char* text, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

// A file the run writes at its end, opened before the run so that a bad path
// fails at once. A file that was already there keeps its contents until it
// is written; one created here is removed again if the run writes nothing.
struct OutputFile {
  const char* path = nullptr;
  std::FILE* file = nullptr;
  bool created = false;

  bool wanted() const { return path != nullptr; }

  std::string open() {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || (file = fdopen(fd, "wb")) == nullptr) {
      const std::string reason = std::strerror(errno);
      if (fd >= 0) close(fd);
      discard();
      return std::string("cannot write ") + path + ": " + reason;
    }
    return "";
  }

  // Before the write: an existing regular file loses its old contents.
  bool truncate() {
    struct stat st;
    return fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fileno(file), 0) == 0;
  }

  // After the write (written: it went well so far): empty, or why the file
  // could not be written, the system's reason where it gave one, else what.
  std::string finish(bool written, const std::string& what = "") {
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (written && closed) return "";
    const int reason = written ? errno : writeErrno;
    discard();
    if (reason == 0 && !what.empty()) return what;
    return std::string("cannot write ") + path + ": " + std::strerror(reason);
  }

  void discard() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    if (created) unlink(path);
    created = false;
  }
};

// What the runner's side of the frame loop keeps for --screenshot.
struct FrameCopy {
  std::vector<uint8_t>* lastFrame = nullptr;  // the last finished frame, when wanted
  bool finishedOnce = false;

  void take() {
    if (lastFrame == nullptr) return;
    std::memcpy(lastFrame->data(), framebuffer, sizeof framebuffer);
    finishedOnce = true;
  }
};

// The runner's side of the frame loop without the serial port: the finished
// frames for --screenshot. Buttons change only between frames, so its input
// check is empty.
struct PlainHost : FrameHost {
  FrameCopy* copy = nullptr;
  void frameFinished() { copy->take(); }
};

// With --serial or --expect, the serial port as well, looked at after every
// instruction: a transfer that starts (SC written 0x81) ends at once, as if
// a partner took the byte, so the cartridge's next send is not held up.
struct SerialHost : PlainHost {
  static constexpr bool executedWatchesIo() { return true; }  // the serial control register
  bool serial = false;
  const char* expect = nullptr;
  std::string received;
  bool found = false;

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
};

struct RunTotals {
  long long frames = 0;
  int64_t cycles = 0;
  bool found = false;  // --expect: the text came
  int writeErrno = 0;  // standard output failed with this
};

template <class Host>
RunTotals runFrames(Host& host, long long frames, const std::vector<Hold>& holds) {
  RunTotals totals;
  while (totals.frames < frames) {
    if (!holds.empty()) ApplyHolds(holds, totals.frames + 1);  // input changes only between frames
    RunFrame(host);
    totals.cycles += CicleCounter;
    ++totals.frames;
    if constexpr (requires { host.found; }) {
      if (host.found) {
        totals.found = true;
        break;
      }
      // What the cartridge sends would be lost: the run ends here.
      if (std::ferror(stdout)) [[unlikely]] {
        totals.writeErrno = errno;
        break;
      }
    }
  }
  return totals;
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();

  long long frames = 600;
  bool serial = false, stats = false;
  const char* expect = nullptr;
  OutputFile screenshot, dumpRam;
  std::vector<Hold> holds;

  // getopt_long names the program as argv[0] in its messages; these say
  // lumacart-headless however the program was started.
  enum { kFrames = 256, kSerial, kExpect, kStats, kScreenshot, kHold, kDumpRam, kVersion };
  static const option kOptions[] = {
      {"frames", required_argument, nullptr, kFrames},
      {"serial", no_argument, nullptr, kSerial},
      {"expect", required_argument, nullptr, kExpect},
      {"stats", no_argument, nullptr, kStats},
      {"screenshot", required_argument, nullptr, kScreenshot},
      {"hold", required_argument, nullptr, kHold},
      {"dump-ram", required_argument, nullptr, kDumpRam},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(kProgram);
  args.push_back(nullptr);
  for (int option; (option = getopt_long(argc, args.data(), "h", kOptions, nullptr)) != -1;) {
    switch (option) {
      case kFrames:
        if (!parseCount(optarg, frames))
          refuse(std::string("--frames takes a whole number, not ") + optarg);
        break;
      case kSerial:
        serial = true;
        break;
      case kExpect:
        expect = optarg;
        break;
      case kStats:
        stats = true;
        break;
      case kScreenshot:
        screenshot.path = optarg;
        break;
      case kHold: {
        Hold hold;
        if (!ParseHold(optarg, hold))
          refuse(std::string("--hold takes BUTTON:FROM:TO with 1 <= FROM <= TO, not ") + optarg);
        holds.push_back(hold);
        break;
      }
      case kDumpRam:
        dumpRam.path = optarg;
        break;
      case 'h':
        usage(stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
      case kVersion:
        std::printf("%s %s\n", kProgram, kLumacartVersion);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
      default:  // getopt_long has said what is wrong
        refuse("");
    }
  }
  if (optind == argc) refuse("no cartridge given");
  if (argc - optind > 1)
    refuse(std::string("more than one cartridge given (") + args[optind + 1] + ")");
  const char* romPath = args[optind];

  const std::string error = Load_rom(romPath);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  for (OutputFile* file : {&screenshot, &dumpRam}) {
    if (!file->wanted()) continue;
    if (const std::string reason = file->open(); !reason.empty()) {
      screenshot.discard();
      dumpRam.discard();
      std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
      return 2;
    }
  }
  // Standard output carries only what the cartridge sends (and --stats).
  joypadStream = stderr;
  Reset();

  FrameCopy copy;
  std::vector<uint8_t> lastFrame;  // kept only for --screenshot
  if (screenshot.wanted()) {
    lastFrame.resize(sizeof framebuffer);
    copy.lastFrame = &lastFrame;
  }
  const auto start = std::chrono::steady_clock::now();
  RunTotals totals;
  // Without --serial and --expect the serial port is left alone, as in the
  // window: the cartridge then runs the same machine in both programs.
  if (serial || expect) {
    SerialHost host;
    host.copy = &copy;
    host.serial = serial;
    host.expect = expect;
    totals = runFrames(host, frames, holds);
  } else {
    PlainHost host;
    host.copy = &copy;
    totals = runFrames(host, frames, holds);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (stats && totals.writeErrno == 0)
    std::printf("frames=%lld cycles=%lld seconds=%.6f fps=%.1f\n", totals.frames,
                static_cast<long long>(totals.cycles), seconds,
                seconds > 0 ? totals.frames / seconds : 0.0);
  if (totals.writeErrno == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout)))
    totals.writeErrno = errno;
  if (totals.writeErrno != 0) {
    screenshot.discard();
    dumpRam.discard();
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", kProgram,
                 std::strerror(totals.writeErrno));
    return 2;
  }

  int status = expect && !totals.found ? 1 : 0;
  if (screenshot.wanted()) {
    if (!copy.finishedOnce) {
      std::fprintf(stderr, "%s: the LCD finished no frame; %s not written\n", kProgram,
                   screenshot.path);
      screenshot.discard();
      status = 2;
    } else {
      errno = 0;
      std::string pngError;
      if (screenshot.truncate())
        pngError = WritePng(screenshot.file, screenshot.path, lastFrame.data());
      else
        pngError = "cannot write";
      if (const std::string reason = screenshot.finish(pngError.empty(), pngError);
          !reason.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
        status = 2;
      }
    }
  }
  if (dumpRam.wanted()) {
    const bool written =
        dumpRam.truncate() && std::fwrite(ram, 1, sizeof ram, dumpRam.file) == sizeof ram;
    if (const std::string reason = dumpRam.finish(written); !reason.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
      status = 2;
    }
  }
  return status;
}
