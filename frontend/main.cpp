// lumacart: runs a cartridge in a window, paced to sixty frames a second.
// A frame is the system's frame of 69905 cycles (RunFrame), not the LCD's.
#include <SDL.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound.h"
#include "cartridge/cartridge_ram.h"
#include "cartridge/mappers.h"
#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "frontend/debug_console.h"
#include "frontend/duration.h"
#include "frontend/input.h"
#include "frontend/options.h"
#include "hostfiles/standard_streams.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_file.h"
#include "video/video.h"

namespace {

constexpr std::chrono::nanoseconds kFramePeriod{16666666};
using Clock = std::chrono::steady_clock;

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;

// Ends the run on a failure: what exists is destroyed, renderer first.
[[noreturn]] void fail(const std::string& reason) {
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::exit(2);
}

// Without a display (an SSH session, a text console) SDL falls back to a video
// driver that draws nowhere, and the window would run unseen for ever. Those
// drivers are kept only when the user asked for them by name.
void needScreen() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || SDL_getenv("SDL_VIDEODRIVER") != nullptr) return;
  if (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)
    fail("no display found for the window: set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland)");
}

// The title goes to the terminal: control bytes other than zero (C0 0x01-0x1F,
// DEL 0x7F, C1 0x80-0x9F, where 0x9B is CSI to an 8-bit terminal and the
// second byte of a UTF-8 C1) are shown as '?', one byte each, so that a
// title cannot move the cursor or reprogram the terminal; the field keeps its
// 15 bytes.
std::string headerLine() {
  rom_header shown = Head;
  for (char& c : shown.title) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x01 && byte <= 0x1F) || (byte >= 0x7F && byte <= 0x9F)) c = '?';
  }
  return "rom: " + HeaderText(shown) + "\n";
}

void present() {
  SDL_UpdateTexture(texture, nullptr, framebuffer, kPitch);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  SDL_RenderPresent(renderer);
}

// The full hardware's sound, frame by frame, queued to SDL's audio device;
// with no device the samples are taken and dropped, so the core's queue
// stays empty.
class SoundOut {
 public:
  // Opens the device, or says on standard error why the run is silent.
  void open() {
    const int rate = SoundRate();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      silent(SDL_GetError());
      return;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) silent(SDL_GetError());
    bytesPerSecond_ = 4 * rate;
  }
  // What the last frame made; the device starts once two frames wait, and a
  // queue past half a second (a stalled device) takes no more.
  void take() {
    for (size_t n; (n = TakeSound(samples_, kFrames)) > 0;) {
      if (device_ == 0) continue;
      const Uint32 queued = SDL_GetQueuedAudioSize(device_);
      if (queued > bytesPerSecond_ / 2) continue;
      SDL_QueueAudio(device_, samples_, static_cast<Uint32>(4 * n));
      if (!playing_ && queued + 4 * n >= bytesPerSecond_ / 30) {
        SDL_PauseAudioDevice(device_, 0);
        playing_ = true;
      }
    }
  }

 private:
  static constexpr size_t kFrames = 2048;
  static void silent(const char* reason) {
    std::fprintf(stderr, "no audio device (%s): the cartridge plays silently\n", reason);
  }
  SDL_AudioDeviceID device_ = 0;
  Uint32 bytesPerSecond_ = 0;
  bool playing_ = false;
  int16_t samples_[2 * kFrames];
};

SoundOut* sound = nullptr;  // the full hardware's

// The battery save beside the cartridge (the full hardware's), written when
// the program ends: on Escape, and on SIGINT or SIGTERM, which then end it as
// the signal would.
SaveRamFile saveRam;
volatile std::sig_atomic_t stopSignal = 0;

void writeSave() {
  if (const std::string reason = WriteSaveRamFile(saveRam); !reason.empty())
    std::fprintf(stderr, "%s\n", reason.c_str());
}

void noteStop(int sig) { stopSignal = sig; }

void afterFrame() {
  if (sound) sound->take();
  if (const int sig = stopSignal) [[unlikely]] {
    writeSave();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

void startFull(const std::string& rom) {
  if (const std::string error = StartMachineFromFile(rom, kFullHardware); !error.empty())
    fail(error);
  static SoundOut out;
  out.open();
  sound = &out;
  if (!CartridgeHasBattery()) return;
  const std::string path = std::filesystem::path(rom).replace_extension(".sav").string();
  if (const std::string reason = ReadSaveRamFile(saveRam, path, std::time(nullptr)); !reason.empty())
    std::fprintf(stderr, "%s; the game starts with fresh RAM and the file is kept as it is\n",
                 reason.c_str());
  std::atexit(writeSave);
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void sleepRest(Clock::time_point start) {
  const auto rest = kFramePeriod - (Clock::now() - start);
  if (rest > rest.zero()) std::this_thread::sleep_for(rest);
}

// The window's side of the frame loop: keyboard events before every
// instruction, asked of the window system every kPumpCycles, and each
// finished frame shown.
struct WindowHost : FrameHost {
  void input() { handleInput(); }
  int64_t inputHorizon() const { return pumpHorizon(); }
  void frameFinished() { present(); }
  void stepped(int64_t cycles) { pumpEvents(cycles); }
};

// The debug console looks only at executed instructions, so a halted CPU's
// idle steps are the same as in the normal loop and may be booked in bulk.
struct DebugWindowHost : WindowHost {
  void execute() { ExecuteDebug(); }
};

[[noreturn]] void frameLoop() {
  WindowHost host;
  for (;;) {
    const auto start = Clock::now();
    RunFrame(host);
    afterFrame();
    sleepRest(start);
  }
}

[[noreturn]] void debugFrameLoop() {
  DebugWindowHost host;
  for (;;) {
    const auto start = Clock::now();
    RunFrame(host, /*below=*/true);
    afterFrame();
    const auto rest = kFramePeriod - (Clock::now() - start);
    const std::string line = FormatDuration(rest.count()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    sleepRest(start);
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  const ParsedOptions options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (options.usage) {
    if (!options.error.empty()) std::fprintf(stderr, "%s\n", options.error.c_str());
    std::fputs(UsageText(argc > 0 ? argv[0] : "lumacart").c_str(), stderr);
    return 2;
  }

#ifdef __linux__
  // The frame's sleep ends up to the kernel's default timer slack (50 µs) late;
  // over sixty frames that alone costs a frame in some hundreds.
  prctl(PR_SET_TIMERSLACK, 1000UL);
#endif

  // Mesa's software rasterizer (no GPU, as under a virtual X server) would wake
  // a thread per core for the one small quad a frame shows, costing more in
  // hand-offs than the drawing itself; a setting the user made is kept.
  setenv("LP_NUM_THREADS", "0", 0);

  // Ctrl+C and kill end the program as for any console program; SDL would
  // turn them into a quit event, which the keyboard input drops.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC |
           SDL_INIT_GAMECONTROLLER);
  needScreen();

  window = SDL_CreateWindow("Lumacart", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 256, 256,
                            SDL_WINDOW_SHOWN);
  if (!window) fail(SDL_GetError());
  renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  if (!renderer) fail(SDL_GetError());
  texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                              kScreenWidth, kScreenHeight);
  if (!texture) fail(SDL_GetError());

  const bool full = options.hardware == kFullHardware;
  if (full) {
    startFull(options.rom);
  } else if (const std::string error = Load_rom(options.rom); !error.empty()) {
    fail(error);
  }
  const std::string header = headerLine();
  std::fwrite(header.data(), 1, header.size(), stdout);  // the title's zero bytes go out raw
  if (const char* lacked = full ? nullptr : MapperBasicLacks(Head.cart_type))
    std::fprintf(stderr,
                 "cartridge type 0x%02X needs the %s bank controller, which the basic hardware "
                 "maps as 32 KiB without banks: run it with -hardware full\n",
                 Head.cart_type, lacked);

  if (!full) Reset();
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);

  if (options.debug) debugFrameLoop();
  frameLoop();
}
