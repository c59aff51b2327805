// lumacart: runs a cartridge in a window, paced to sixty frames a second.
#include <SDL.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "frontend/debug_console.h"
#include "frontend/duration.h"
#include "frontend/input.h"
#include "frontend/options.h"
#include "hostfiles/standard_streams.h"
#include "machine/frame_loop.h"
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
    sleepRest(start);
  }
}

[[noreturn]] void debugFrameLoop() {
  DebugWindowHost host;
  for (;;) {
    const auto start = Clock::now();
    RunFrame(host, /*below=*/true);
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

  if (const std::string error = Load_rom(options.rom); !error.empty()) fail(error);
  const std::string header = headerLine();
  std::fwrite(header.data(), 1, header.size(), stdout);  // the title's zero bytes go out raw

  Reset();
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);

  if (options.debug) debugFrameLoop();
  frameLoop();
}
