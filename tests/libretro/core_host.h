// A small libretro frontend for the tests: loads lumacart_libretro.so with
// dlopen, hands it callbacks of its own and records what the core gives back.
// The core keeps the machine's globals to itself (it exports only retro_*),
// so the test can run a machine of its own beside it as the reference.
#pragma once

#include <libretro.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/hardware.h"
#include "tools/holds.h"

// The core's entry points, looked up once.
struct CoreApi {
  void* handle = nullptr;
  unsigned (*api_version)();
  void (*set_environment)(retro_environment_t);
  void (*set_video_refresh)(retro_video_refresh_t);
  void (*set_audio_sample)(retro_audio_sample_t);
  void (*set_audio_sample_batch)(retro_audio_sample_batch_t);
  void (*set_input_poll)(retro_input_poll_t);
  void (*set_input_state)(retro_input_state_t);
  void (*init)();
  void (*deinit)();
  void (*get_system_info)(retro_system_info*);
  void (*get_system_av_info)(retro_system_av_info*);
  bool (*load_game)(const retro_game_info*);
  void (*unload_game)();
  void (*reset)();
  void (*run)();
  size_t (*serialize_size)();
  bool (*serialize)(void*, size_t);
  bool (*unserialize)(const void*, size_t);
  void* (*get_memory_data)(unsigned);
  size_t (*get_memory_size)(unsigned);
};

// Opens the core; on failure api.handle stays null and the reason is returned.
std::string OpenCore(CoreApi& api, const std::string& path);

// What the test's frontend offers and what it saw. One frontend per process,
// as the callbacks are plain functions.
struct Frontend {
  // Offered to the core.
  bool canDupe = true;
  bool bitmasks = true;
  bool logInterface = true;
  uint8_t padKeys = 0xFF;  // the buttons held, in keys' layout (bit clear = held)
  // The core options' values; the basic hardware unless a test asks for more.
  std::map<std::string, std::string> options{{"lumacart_hardware", "basic"}};
  bool optionsChanged = false;  // GET_VARIABLE_UPDATE's answer, once

  // Seen.
  std::vector<std::string> log;
  int videoCalls = 0;
  int dupes = 0;               // video_refresh calls with no picture
  std::vector<uint8_t> frame;  // the last picture, 160x144, B G R per pixel
  unsigned width = 0, height = 0;
  size_t pitch = 0;
  size_t audioFrames = 0;  // stereo samples received in all
  std::vector<int16_t> audio;  // and the samples, left and right interleaved
  std::vector<std::string> optionKeys;  // the options the core declared
  int polls = 0;
  int inputCalls = 0;
  bool pixelFormatSet = false;
  retro_pixel_format pixelFormat = RETRO_PIXEL_FORMAT_0RGB1555;
  std::vector<retro_input_descriptor> buttons;
  std::vector<std::string> buttonNames;
  std::vector<retro_memory_descriptor> memoryMap;
  bool achievements = false;

  void clearSeen();
  bool logged(const std::string& text) const;  // some log line contains text
};
extern Frontend frontend;

// Hands the test's callbacks to the core (as a frontend does before retro_init).
void ConnectCore(const CoreApi& api);

// The buttons of frame f (1-based) for a hold script.
uint8_t KeysOfFrame(const std::vector<Hold>& holds, long long frame);

// The demo cartridge's image.
std::vector<uint8_t> DemoImage();

// A 32 KiB cartridge of type 0 whose program, at 0x0100, is code.
std::vector<uint8_t> ProgramImage(const std::vector<uint8_t>& code);

// One frame's picture as the test compares them: 160x144 B, G, R bytes.
using Picture = std::vector<uint8_t>;

// The reference: the machine run in the test's own process with the core
// library's LCD frame loop as retro_run runs it, buttons[i] held during the
// i + 1st. Returns the picture shown after each: the last frame the LCD
// finished (the cleared frame buffer while it has finished none). The machine stays as the last
// frame left it.
std::vector<Picture> ReferenceLcdFrames(const std::vector<uint8_t>& image,
                                        const std::vector<uint8_t>& buttons,
                                        const Hardware& setting = kBasicHardware);

// What the headless runner does with `--frames budgetFrames` and the holds,
// seen by LCD frame: how many LCD frames it finishes (the last one is its
// screenshot), and the buttons each of those LCD frames starts with when every
// budget frame's buttons are moved to the start of the LCD frame it begins in.
struct HeadlessByLcdFrame {
  long long lcdFrames = 0;
  std::vector<uint8_t> keys;  // keys[i]: LCD frame i + 1
};
HeadlessByLcdFrame HeadlessLcdFrames(const std::vector<uint8_t>& image,
                                     const std::vector<Hold>& holds, long long budgetFrames,
                                     const Hardware& setting = kBasicHardware);

// The buttons of each retro_run that hands over LCD frames 1 to
// lcdKeys.size() with lcdKeys[i] held from the start of the run that finishes
// frame i + 1 (runs while the LCD is off finish none), as the core library's
// LCD frame loop runs them.
std::vector<uint8_t> KeysByRun(const std::vector<uint8_t>& image,
                               const std::vector<uint8_t>& lcdKeys,
                               const Hardware& setting = kBasicHardware);

// Runs lumacart-headless and decodes its --screenshot; empty on failure, with why.
Picture HeadlessScreenshot(const std::vector<std::string>& args, std::string& why);

// Runs lumacart-headless with --wav and reads the WAV's 16-bit stereo
// samples and rate; empty on failure, with why.
std::vector<int16_t> HeadlessWav(const std::vector<std::string>& args, int& rate, std::string& why);

// Reads a PNG of width x height as B, G, R (grey PNGs give three equal bytes).
std::string ReadPicture(const std::string& path, Picture& out, int width = 160, int height = 144);

// The picture made `scale` times as wide and as high, each pixel a square.
Picture Scaled(const Picture& picture, int scale);

// The first differing pixel, as text, or "" when equal.
std::string FirstDifference(const Picture& a, const Picture& b);

std::vector<Hold> ParseHolds(const std::vector<std::string>& texts);
