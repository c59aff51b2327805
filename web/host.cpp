// The web page's side of the core: a WebAssembly module that the page's
// script drives one LCD frame at a time.
//
// The page copies a cartridge image into the module's memory and calls
// lumacart_load; it then calls lumacart_run_frame once per LCD frame it is
// due, sets the buttons between frames with lumacart_set_buttons, and draws
// lumacart_frame, 160x144 pixels of 4 bytes in the canvas's R, G, B, A order.
// Buttons change only between frames, so the host's input check is empty and
// the halted shortcuts run unhindered. Save states go through
// lumacart_save_state and lumacart_load_state between frames; the hardware
// setting for the next load through lumacart_set_hardware (full by default).
// After each frame, lumacart_sound and lumacart_sound_frames give the frame's
// sound, 16-bit stereo at lumacart_set_sound_rate's rate. A battery's save
// file comes out of lumacart_save_file and goes back in through
// lumacart_load_save_file; lumacart_ram_writes counts the game's writes to
// what it holds, so that the page saves soon after one. The "JOYPAD" line
// goes to standard output, which the module's glue hands to the browser's console.
#include <emscripten/emscripten.h>
#include <wasm_simd128.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "base/hardware.h"
#include "cartridge/cartridge_ram.h"
#include "cartridge/rom.h"
#include "cpu/interrupts.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "machine/version.h"
#include "memory/memory.h"
#include "video/video.h"

namespace {

FrameHost host;          // buttons change between frames only: the loop's hooks stay empty
bool loaded = false;     // a cartridge is running
double cyclesRun = 0;    // cycles since the cartridge started (exact up to 2^53)
std::string lastReason;  // why the last image was refused
std::string title;       // the running cartridge's title, up to its first zero byte
Hardware nextSetting = kFullHardware;  // the setting lumacart_load starts a cartridge with
std::vector<uint8_t> saveFile;         // the last save file lumacart_save_file made
alignas(16) uint8_t rgba[sizeof framebuffer];
std::vector<int16_t> frameSound;  // the last frame's samples, left and right

// The frame buffer holds B, G, R, A; the canvas takes R, G, B, A. The core
// draws grey pixels only (B = G = R), for which the two orders are the same
// bytes, so a plain copy does. A state's frame buffer comes from outside: after
// a state load bytes 0 and 2 of every pixel change places, four pixels at a
// time, until a frame holds grey pixels only again.
bool frameGrey = true;  // every pixel in framebuffer has B = R
void copyFrame() {
  static_assert(sizeof framebuffer % 16 == 0);
  if (frameGrey) {
    std::memcpy(rgba, framebuffer, sizeof framebuffer);
    return;
  }
  v128_t swapped = wasm_i32x4_splat(0);
  for (size_t i = 0; i < sizeof framebuffer; i += 16) {
    const v128_t pixels = wasm_v128_load(framebuffer + i);
    const v128_t out = wasm_i8x16_shuffle(pixels, pixels, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14,
                                          13, 12, 15);
    wasm_v128_store(rgba + i, out);
    swapped = wasm_v128_or(swapped, wasm_v128_xor(pixels, out));
  }
  frameGrey = !wasm_v128_any_true(swapped);
}

}  // namespace

extern "C" {

// Starts the image of size bytes at data (the page's copy, which it frees
// afterwards); name is what the reason texts call it. Returns an empty string
// when the cartridge runs, otherwise why it was refused: the cartridge that
// ran before then goes on exactly where it was, or, if there was none, there
// is still none.
EMSCRIPTEN_KEEPALIVE const char* lumacart_load(const uint8_t* data, size_t size, const char* name) {
  // The "JOYPAD" line reaches the console as it is written; the loader's
  // report goes to the error stream, the console's warnings.
  static const bool unbuffered = std::setvbuf(stdout, nullptr, _IONBF, 0) == 0;
  (void)unbuffered;
  loaderMessage = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  // A refused image changes nothing: the cartridge before, if any, goes on.
  lastReason = StartMachine(std::vector<uint8_t>(data, data + size), name, nextSetting);
  if (lastReason.empty()) {
    loaded = true;
    cyclesRun = 0;
    host.framesFinished = 0;
    title = TitleText(Head);
  }
  copyFrame();
  return lastReason.c_str();
}

// The power switched off and on (the reset button): the running cartridge
// starts again under the setting of lumacart_set_hardware, its battery's RAM
// and clock kept. Returns an empty string, or why it could not.
EMSCRIPTEN_KEEPALIVE const char* lumacart_restart() {
  lastReason = loaded ? RestartMachine(nextSetting) : "no cartridge is running";
  if (lastReason.empty()) {
    cyclesRun = 0;
    host.framesFinished = 0;
  }
  copyFrame();
  return lastReason.c_str();
}

// Runs one LCD frame; returns 1 when the LCD finished one, 0 when it is off
// (the picture then stays as it was) or no cartridge runs.
EMSCRIPTEN_KEEPALIVE int lumacart_run_frame() {
  if (!loaded) return 0;
  const bool finished = RunLcdFrame(host);
  cyclesRun += static_cast<double>(CicleCounter);
  frameSound.resize(2 * SoundQueued());
  TakeSound(frameSound.data(), frameSound.size() / 2);
  if (finished) copyFrame();
  return finished ? 1 : 0;
}

// The buttons held, one bit each as the joypad byte has them but 1 = held;
// a button going down requests the joypad interrupt.
EMSCRIPTEN_KEEPALIVE void lumacart_set_buttons(int held) { setKeys(static_cast<uint8_t>(~held)); }

// The LCD frame's length in milliseconds of the machine's time, which paces the page.
EMSCRIPTEN_KEEPALIVE double lumacart_frame_ms() { return 1000.0 * kLcdFrameCycles / kClockRate; }

// A key's auto-repeated press: the buttons held are pressed again, which
// requests the joypad interrupt, as in the window.
EMSCRIPTEN_KEEPALIVE void lumacart_repeat_press() {
  if (loaded) keyDown(static_cast<uint8_t>(~keys));
}

// The hardware setting of the cartridges started from now on: 1 full, 0 basic.
EMSCRIPTEN_KEEPALIVE void lumacart_set_hardware(int full) {
  nextSetting = full ? kFullHardware : kBasicHardware;
}
// The running machine's setting, "basic" or "full".
EMSCRIPTEN_KEEPALIVE const char* lumacart_hardware() { return HardwareName(hardware).data(); }

EMSCRIPTEN_KEEPALIVE size_t lumacart_state_size() { return kStateSize; }

// Writes the running machine's state into out (lumacart_state_size bytes);
// 0 when no cartridge runs.
EMSCRIPTEN_KEEPALIVE int lumacart_save_state(uint8_t* out) {
  return loaded && SaveState(out, kStateSize) ? 1 : 0;
}

// Runs from a state; returns why it was refused, the machine then untouched.
EMSCRIPTEN_KEEPALIVE const char* lumacart_load_state(const uint8_t* data, size_t size) {
  lastReason = loaded ? LoadState(data, size) : "no cartridge is running";
  if (lastReason.empty()) {
    frameGrey = false;
    copyFrame();
  }
  return lastReason.c_str();
}

// 1 when the running cartridge keeps its RAM (or clock) on a battery.
EMSCRIPTEN_KEEPALIVE int lumacart_has_battery() { return loaded && CartridgeHasBattery() ? 1 : 0; }

// Counts the game's writes to its battery-backed RAM and clock.
EMSCRIPTEN_KEEPALIVE double lumacart_ram_writes() { return static_cast<double>(cartridgeRamWrites); }

// The battery's save file, the clock stamped with nowUnixSeconds; its size is
// lumacart_save_file_size, 0 without a battery. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const uint8_t* lumacart_save_file(double nowUnixSeconds) {
  saveFile = loaded ? CartridgeSaveFile(static_cast<int64_t>(nowUnixSeconds)) : std::vector<uint8_t>{};
  return saveFile.data();
}
EMSCRIPTEN_KEEPALIVE size_t lumacart_save_file_size() { return saveFile.size(); }

// Puts a save file into the running cartridge, its clock moved on to
// nowUnixSeconds; returns why it was refused, the machine then untouched.
EMSCRIPTEN_KEEPALIVE const char* lumacart_load_save_file(const uint8_t* data, size_t size,
                                                         double nowUnixSeconds) {
  lastReason = loaded ? LoadCartridgeSaveFile(data, size, static_cast<int64_t>(nowUnixSeconds))
                      : "no cartridge is running";
  return lastReason.c_str();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* lumacart_frame() { return rgba; }
EMSCRIPTEN_KEEPALIVE const int16_t* lumacart_sound() { return frameSound.data(); }
EMSCRIPTEN_KEEPALIVE int lumacart_sound_frames() { return static_cast<int>(frameSound.size() / 2); }
// 1 when the rate (8000-192000) is taken; it holds from the next sample on.
EMSCRIPTEN_KEEPALIVE int lumacart_set_sound_rate(int rate) { return SetSoundRate(rate) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int lumacart_loaded() { return loaded ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const char* lumacart_title() { return title.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* lumacart_version() { return kLumacartVersion; }
EMSCRIPTEN_KEEPALIVE size_t lumacart_max_image_size() { return kMaxImageSize; }

// Cycles and LCD frames since the cartridge started.
EMSCRIPTEN_KEEPALIVE double lumacart_cycles() { return cyclesRun; }
EMSCRIPTEN_KEEPALIVE double lumacart_lcd_frames() {
  return static_cast<double>(host.framesFinished);
}

}  // extern "C"
