// lumacart-headless: runs a cartridge on the core without a window and
// without pacing. A frame is the window program's, 69905 cycles (--frames),
// or with --lcd-frames the LCD's, as Python's run() and the libretro core
// count them: until the LCD finishes one (about 70224 cycles), or 70224
// cycles while it is off.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound.h"
#include "base/signal_free_thread.h"
#include "cartridge/cartridge_ram.h"
#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "cpu/interrupts.h"
#include "hostfiles/standard_streams.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_file.h"
#include "machine/serial.h"
#include "machine/version.h"
#include "memory/memory.h"
#include "tools/holds.h"
#include "tools/output_files.h"
#include "video/png_writer.h"
#include "video/video.h"

namespace {

constexpr char kProgram[] = "lumacart-headless";

void usage(std::FILE* to) {
  std::fputs(
      "usage: lumacart-headless [options] ROM\n"
      "  --frames N     run at most N frames of 69905 cycles, the window's (default 600)\n"
      "  --lcd-frames N run at most N LCD frames instead, as Python's run() and the libretro\n"
      "                 core count them: each until the LCD finishes a frame (70224 cycles\n"
      "                 while it is off); --hold then counts these\n"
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
      "  --hardware basic|full\n"
      "                 the window program's machine (default) or the complete cartridge\n"
      "                 hardware: every bank controller, banked RAM, battery and clock, and\n"
      "                 the sound\n"
      "  --save-ram FILE\n"
      "                 the battery save: read at the start if FILE exists, written at the end\n"
      "  --rtc-wall-clock\n"
      "                 move a saved clock on by the wall-clock time since FILE was written\n"
      "  --wav FILE     write the sound as a 16-bit stereo WAV file (with --hardware full)\n"
      "  --sample-rate HZ\n"
      "                 the WAV file's samples per second, 8000-192000 (default 48000)\n"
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

// Whether the serial output has come to hold a text: a linear matcher over
// the bytes as they come (each byte moves the length of the longest prefix of
// the text that ends the output so far), keeping nothing of the output.
class TextWatch {
 public:
  explicit TextWatch(const char* text) : text_(text), fallback_(text_.size() + 1, 0) {
    // fallback_[i]: the longest proper prefix of the text's first i bytes that also ends them.
    for (size_t i = 1, k = 0; i < text_.size(); ++i) {
      while (k > 0 && text_[i] != text_[k]) k = fallback_[k];
      if (text_[i] == text_[k]) ++k;
      fallback_[i + 1] = k;
    }
  }

  // Takes the next byte; true once the text has come.
  bool take(char byte) {
    while (matched_ > 0 && (matched_ == text_.size() || text_[matched_] != byte))
      matched_ = fallback_[matched_];
    if (text_[matched_] == byte) ++matched_;
    return matched_ == text_.size();
  }

 private:
  std::string text_;
  std::vector<size_t> fallback_;
  size_t matched_ = 0;
};

// The runner's side of the frame loop without the serial port. Buttons
// change only between frames, so its input check is empty; --screenshot takes
// the core's last finished frame at the end.
struct PlainHost : FrameHost {
  static constexpr bool kWritesBehindBus = false;  // the runner has no raw view of ram
};

// With --serial or --expect, the serial port as well, looked at after every
// instruction: a transfer that starts (SC written 0x81) ends at once, as if
// a partner took the byte, so the cartridge's next send is not held up.
struct SerialHost : PlainHost {
  static constexpr Watches kExecutedWatches = Watches::ioRegisters;  // the serial control register
  bool serial = false;
  TextWatch* expect = nullptr;
  bool found = false;

  void executed() {
    const int sent = EndSerialTransfer();
    if (sent < 0) [[likely]]
      return;
    const char byte = static_cast<char>(sent);
    if (serial) std::fputc(byte, stdout);
    if (expect && expect->take(byte)) {
      // Ends the frame after this instruction's LCD step.
      found = true;
      last = -1;
    }
  }
};

// The sound of the run for --wav, gathered frame by frame: straight into the
// output's temporary file after room for the header, or, for an output
// written in place, into an unnamed temporary file copied to it at the end;
// so a long run holds none of it in memory. A thread of its own writes the
// file, a chunk at a time: the file system's copying and block keeping then
// run beside the machine instead of in its frames. The machine waits only
// when every chunk is still being written. The core's output stage runs on
// a thread of its own as well, since the samples are taken a chunk at a time.
class SoundSink {
 public:
  SoundSink() = default;
  SoundSink(const SoundSink&) = delete;
  SoundSink& operator=(const SoundSink&) = delete;
  ~SoundSink() { finish(); }

  // Empty, or why the sound can't be gathered. direct: the output's
  // temporary stream, or null.
  std::string open(std::FILE* direct) {
    direct_ = direct != nullptr;
    file_ = direct_ ? direct : std::tmpfile();
    if (file_ == nullptr)
      return std::string("cannot make a temporary file for --wav: ") + std::strerror(errno);
    // The chunks are written whole, past the stream's own buffer.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    if (direct_) {
      const uint8_t room[kHeaderBytes] = {};
      if (std::fwrite(room, 1, sizeof room, file_) != sizeof room) error_ = errno;
    }
    chunks_ = std::make_unique_for_overwrite<Chunk[]>(kChunks);
    // The stop signals' handler runs on the machine's thread, as without --wav;
    // with no thread to be had, the machine writes each chunk itself.
    threadless_ = !StartSignalFreeThread(writer_, [this] { writeChunks(); });
    SoundOutputThread(true);  // without one, the samples are made on the machine's thread
    return "";
  }
  // What is queued, into the chunks (without --wav the core makes none).
  // Each frame takes what the output thread has made; the end of the run
  // takes the rest.
  void take(bool all = false) {
    if (!file_) return;
    while (!overflowed_) {
      Chunk& c = chunks_[handed_ % kChunks];
      const size_t room = kChunkFrames - c.frames, at = 2 * c.frames;
      const size_t n = all ? TakeSound(c.samples + at, room) : TakeReadySound(c.samples + at, room);
      if (n == 0) return;
      c.frames += n;
      samples_ += n;
      overflowed_ = 4 * samples_ > kMaxDataBytes;
      if (c.frames == kChunkFrames) hand();
    }
  }
  // Whether the sound gathered has passed what a WAV file holds: the run
  // then stops, and the file is not written.
  bool overflowed() const { return overflowed_; }
  // Hands over the last chunk and waits until the file holds every sample.
  void finish() {
    if (!file_ || finished_) return;
    finished_ = true;
    take(true);
    SoundOutputThread(false);
    if (chunks_[handed_ % kChunks].frames > 0) hand();
    if (writer_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      changed_.notify_all();
      writer_.join();
    }
  }
  // The RIFF WAV file: the header, then the samples as gathered.
  std::string write(std::FILE* to) {
    finish();
    if (error_ != 0) return std::string("cannot keep the sound: ") + std::strerror(error_);
    const uint64_t bytes = 4 * samples_;
    if (bytes > kMaxDataBytes) return "more sound than a WAV file holds; run fewer frames";
    if (direct_ && std::fseek(to, 0, SEEK_SET) != 0) return "cannot write";
    uint8_t header[kHeaderBytes], *at = header;
    const auto text = [&](const char* four) { at = std::copy(four, four + 4, at); };
    const auto u32 = [&](uint32_t v) {
      for (int k = 0; k < 4; ++k) *at++ = static_cast<uint8_t>(v >> 8 * k);
    };
    const auto u16 = [&](uint16_t v) { *at++ = static_cast<uint8_t>(v), *at++ = static_cast<uint8_t>(v >> 8); };
    const uint32_t rate = static_cast<uint32_t>(SoundRate());
    text("RIFF"), u32(static_cast<uint32_t>(36 + bytes)), text("WAVE");
    text("fmt "), u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4), u16(16);
    text("data"), u32(static_cast<uint32_t>(bytes));
    if (std::fwrite(header, 1, sizeof header, to) != sizeof header) return "cannot write";
    if (!direct_) {
      std::rewind(file_);
      char chunk[1 << 16];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;)
        if (std::fwrite(chunk, 1, n, to) != n) return "cannot write";
      if (std::ferror(file_)) return std::string("cannot read the sound back: ") + std::strerror(errno);
    }
    return std::ferror(to) ? "cannot write" : "";
  }

 private:
  // The writer takes the samples a chunk at a time: 1 MiB, about 300 LCD
  // frames at 48000 Hz, so that it is woken seldom.
  static constexpr size_t kChunkFrames = size_t{1} << 18;
  static constexpr size_t kChunks = 3;
  static constexpr size_t kHeaderBytes = 44;
  static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;  // the RIFF size field's 32 bits
  struct Chunk {
    int16_t samples[2 * kChunkFrames];
    size_t frames = 0;
  };

  // The filled chunk to the writer; waits for a free one to fill next.
  void hand() {
    Chunk& c = chunks_[handed_ % kChunks];
    if (threadless_) {
      put(c);
      ++handed_, ++written_;
      return;
    }
    std::unique_lock lock(mutex_);
    ++handed_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return handed_ - written_ < kChunks; });
  }
  void put(Chunk& c) {
    if (error_ == 0 && std::fwrite(c.samples, 4, c.frames, file_) != c.frames) error_ = errno ? errno : EIO;
    c.frames = 0;
  }
  void writeChunks() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return written_ < handed_ || done_; });
      if (written_ == handed_) return;
      Chunk& c = chunks_[written_ % kChunks];
      lock.unlock();
      put(c);
      lock.lock();
      ++written_;
      changed_.notify_all();
    }
  }

  std::FILE* file_ = nullptr;
  bool direct_ = false;  // file_ is the output's own temporary file
  std::unique_ptr<Chunk[]> chunks_;
  std::thread writer_;
  bool threadless_ = false, finished_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t handed_ = 0, written_ = 0;  // chunks filled and handed over; chunks in the file
  bool done_ = false;                // no chunk comes after those handed over
  uint64_t samples_ = 0;
  bool overflowed_ = false;
  int error_ = 0;  // set by the writer before it counts the chunk written
};

struct RunTotals {
  long long frames = 0;
  int64_t cycles = 0;
  bool found = false;  // --expect: the text came
  int writeErrno = 0;  // standard output failed with this
  int64_t lcdFrames = 0;  // frames the LCD finished
};

template <class Host>
RunTotals runFrames(Host& host, long long frames, bool lcdFrames, const std::vector<Hold>& holds,
                    SoundSink& sound) {
  RunTotals totals;
  while (totals.frames < frames) {
    if (!holds.empty()) ApplyHolds(holds, totals.frames + 1);  // input changes only between frames
    if (lcdFrames) RunLcdFrame(host);
    else RunFrame(host);
    sound.take();
    totals.cycles += CicleCounter;
    totals.lcdFrames = host.framesFinished;
    ++totals.frames;
    if (sound.overflowed()) [[unlikely]]
      break;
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
  // A write past the size limit on files (ulimit -f) fails with EFBIG and is
  // reported like any failed write, instead of ending the run on the spot
  // with its temporary files left behind.
  signal(SIGXFSZ, SIG_IGN);

  long long frames = 600;
  bool serial = false, stats = false, lcdFrames = false, countGiven = false;
  const char* expect = nullptr;
  OutputFile& screenshot = AddOutput("--screenshot");
  OutputFile& dumpRam = AddOutput("--dump-ram");
  OutputFile& wav = AddOutput("--wav");
  long long sampleRate = kDefaultSoundRate;
  std::vector<Hold> holds;

  // getopt_long names the program as argv[0] in its messages; these say
  // lumacart-headless however the program was started.
  enum {
    kFrames = 256, kSerial, kExpect, kStats, kScreenshot, kHold, kDumpRam, kVersion, kHardware,
    kSaveRam, kRtcWallClock, kWav, kSampleRate, kLcdFrames
  };
  Hardware setting = kBasicHardware;
  const char* saveRamPath = nullptr;
  bool rtcWallClock = false;
  static const option kOptions[] = {
      {"frames", required_argument, nullptr, kFrames},
      {"lcd-frames", required_argument, nullptr, kLcdFrames},
      {"serial", no_argument, nullptr, kSerial},
      {"expect", required_argument, nullptr, kExpect},
      {"stats", no_argument, nullptr, kStats},
      {"screenshot", required_argument, nullptr, kScreenshot},
      {"hold", required_argument, nullptr, kHold},
      {"dump-ram", required_argument, nullptr, kDumpRam},
      {"hardware", required_argument, nullptr, kHardware},
      {"save-ram", required_argument, nullptr, kSaveRam},
      {"rtc-wall-clock", no_argument, nullptr, kRtcWallClock},
      {"wav", required_argument, nullptr, kWav},
      {"sample-rate", required_argument, nullptr, kSampleRate},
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
      case kLcdFrames: {
        const char* name = option == kFrames ? "--frames" : "--lcd-frames";
        if (countGiven && lcdFrames != (option == kLcdFrames))
          refuse("--frames and --lcd-frames count different frames: give one of them");
        if (!parseCount(optarg, frames))
          refuse(std::string(name) + " takes a whole number, not " + optarg);
        lcdFrames = option == kLcdFrames;
        countGiven = true;
        break;
      }
      case kSerial:
        serial = true;
        break;
      case kExpect:
        if (*optarg == '\0') refuse("--expect takes a text of one byte or more");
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
      case kHardware:
        if (const std::optional<Hardware> named = HardwareNamed(optarg)) setting = *named;
        else refuse(std::string("--hardware takes basic or full, not ") + optarg);
        break;
      case kSaveRam:
        if (*optarg == '\0') refuse("--save-ram takes a file name");
        saveRamPath = optarg;
        break;
      case kRtcWallClock:
        rtcWallClock = true;
        break;
      case kWav:
        wav.path = optarg;
        break;
      case kSampleRate:
        if (!parseCount(optarg, sampleRate) || sampleRate < kMinSoundRate ||
            sampleRate > kMaxSoundRate)
          refuse(std::string("--sample-rate takes 8000-192000, not ") + optarg);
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
  if (wav.wanted() && !setting.sound)
    refuse("--wav needs --hardware full: the " + std::string(HardwareName(setting)) +
           " hardware has no sound");

  // Standard output carries only what the cartridge sends (and --stats).
  loaderMessage = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  joypadStream = stderr;
  if (rtcWallClock && !saveRamPath) refuse("--rtc-wall-clock needs --save-ram");
  SetSoundRate(static_cast<int>(sampleRate));
  SetSoundSamples(wav.wanted());  // without --wav no one takes them
  const std::string error = StartMachineFromFile(romPath, setting);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  AddInput("the cartridge", romPath);
  if (saveRamPath) AddWrittenInput("--save-ram", saveRamPath);
  if (const std::string reason = OpenOutputs(); !reason.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
    return 2;
  }
  SoundSink sound;
  if (wav.wanted()) {
    if (const std::string reason = sound.open(TemporaryStream(wav)); !reason.empty()) {
      DiscardOutputs();
      std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
      return 2;
    }
  }
  // A save file refused keeps the game on fresh RAM, the file as it was, and ends in status 2.
  SaveRamFile saveRam;
  bool saveRefused = false;
  if (saveRamPath && !CartridgeHasBattery()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, SaveFileUnusedText(saveRamPath).c_str());
  } else if (saveRamPath) {
    const std::string reason = ReadSaveRamFile(saveRam, saveRamPath, rtcWallClock ? std::time(nullptr) : -1);
    if (!reason.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, SaveFileRefusedText(reason).c_str());
      saveRefused = true;
    }
  }

  const auto start = std::chrono::steady_clock::now();
  RunTotals totals;
  // Without --serial and --expect the serial port is left alone, as in the
  // window: the cartridge then runs the same machine in both programs.
  if (serial || expect) {
    std::optional<TextWatch> watch;
    if (expect) watch.emplace(expect);
    SerialHost host;
    host.keepsLastFrame = screenshot.wanted();
    host.serial = serial;
    host.expect = watch ? &*watch : nullptr;
    totals = runFrames(host, frames, lcdFrames, holds, sound);
  } else {
    PlainHost host;
    host.keepsLastFrame = screenshot.wanted();
    totals = runFrames(host, frames, lcdFrames, holds, sound);
  }
  sound.finish();  // the run's sound is in the file before the time is taken
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (const std::string reason = WriteSaveRamFile(saveRam); !reason.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
    saveRefused = true;
  }
  if (sound.overflowed()) {
    DiscardOutputs();
    std::fprintf(stderr,
                 "%s: at frame %lld the sound passes the 4 GiB a WAV file holds; stopped, and "
                 "no output written (run fewer frames or a lower --sample-rate)\n",
                 kProgram, totals.frames);
    return 2;
  }

  if (stats && totals.writeErrno == 0)
    std::printf("frames=%lld cycles=%lld seconds=%.6f fps=%.1f\n", totals.frames,
                static_cast<long long>(totals.cycles), seconds,
                seconds > 0 ? totals.frames / seconds : 0.0);
  if (totals.writeErrno == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout)))
    totals.writeErrno = errno;
  if (totals.writeErrno != 0) {
    DiscardOutputs();
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", kProgram,
                 std::strerror(totals.writeErrno));
    return 2;
  }

  int status = saveRefused ? 2 : expect && !totals.found ? 1 : 0;
  const auto put = [&](OutputFile& file, const std::function<std::string(std::FILE*)>& write) {
    if (!file.wanted()) return;
    if (const std::string reason = WriteOutput(file, write); !reason.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
      status = 2;
    }
  };
  if (screenshot.wanted() && totals.lcdFrames == 0) {
    std::fprintf(stderr, "%s: the LCD finished no frame; %s not written\n", kProgram,
                 screenshot.path);
    status = 2;
  } else {
    put(screenshot, [&](std::FILE* f) { return WritePng(f, screenshot.path, LastFrame()); });
  }
  put(wav, [&](std::FILE* f) { return sound.write(f); });
  put(dumpRam, [](std::FILE* f) {
    return std::fwrite(ram, 1, sizeof ram, f) == sizeof ram ? "" : std::string("cannot write");
  });
  DiscardOutputs();
  return status;
}
