// The libretro core: the machine as a libretro frontend (RetroArch and the
// like) runs it. Everything here adapts; the emulation is the core library's.
//
// One retro_run is one LCD frame: the buttons are read once, the frame loop
// runs until the LCD finishes a frame (or, with the LCD off, for one frame's
// worth of cycles), the core's last finished frame goes to the frontend
// (B, G, R, 255 per pixel is XRGB8888 in a little-endian word), and the
// frame's sound goes to the audio callback at 48000 Hz: the machine's own
// under the full hardware, silence of the same length when muted or under
// the basic hardware, which has none (the frontend keeps time by its audio),
// and none at all when the sound is off, which spares the core making it.
// Two core options: the hardware (taken at the next start of the cartridge)
// and the sound (on, muted or off, at once). Nothing of the machine is kept here:
// the buttons of the previous frame are keys itself, so a save state holds
// all that the next frame depends on.
#include <libretro.h>

#include <algorithm>
#include <bit>
#include <ctime>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "audio/silence.h"
#include "audio/sound.h"
#include "cartridge/cartridge_ram.h"
#include "cartridge/rom.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "machine/version.h"
#include "memory/memory.h"
#include "video/video.h"

namespace {

constexpr double kFps = static_cast<double>(kClockRate) / kLcdFrameCycles;
constexpr int kSampleRate = kDefaultSoundRate;

constexpr const char* kHardwareOption = "lumacart_hardware";
constexpr const char* kSoundOption = "lumacart_sound";

retro_environment_t environment = nullptr;
retro_video_refresh_t videoRefresh = nullptr;
retro_audio_sample_batch_t audioBatch = nullptr;
retro_input_poll_t inputPoll = nullptr;
retro_input_state_t inputState = nullptr;
retro_log_printf_t frontendLog = nullptr;

bool initialised = false;
bool loaded = false;
bool canDupe = false;        // the frontend shows its last frame again when given none
bool bitmasks = false;       // the frontend answers all buttons in one input_state call
bool toldNotLoaded = false;  // a call that needs a cartridge came without one; said once
const uint8_t* handedFrame = nullptr;  // the frame last handed to the frontend, until a load or reset
bool muted = false;
SilenceCount silence;             // under the basic hardware: the silence's length
bool soundOff = false;            // no samples made or sent
std::vector<int16_t> frameSound;  // one frame's samples, kept between frames
// The battery: the frontend writes its save RAM (the cartridge's RAM, in
// place) and its clock record (clockRecord) after the cartridge starts; the
// first frame takes them, moving the clock on by the wall-clock time it was
// away. The record is the clock's 48-byte footer, renewed after every frame.
bool batteryToTake = false;
std::vector<uint8_t> clockRecord;

void logLine(retro_log_level level, const std::string& text) {
  if (frontendLog != nullptr) {
    frontendLog(level, "%s\n", text.c_str());
  } else {
    static const char* const kLevels[] = {"debug", "info", "warning", "error"};
    std::fprintf(stderr, "lumacart_libretro %s: %s\n",
                 level >= 0 && level <= RETRO_LOG_ERROR ? kLevels[level] : "log", text.c_str());
  }
}

// For the calls that mean nothing without a cartridge; said once until one is loaded.
bool needCartridge(const char* call) {
  if (loaded) return true;
  if (!toldNotLoaded)
    logLine(RETRO_LOG_WARN, std::string(call) + " without a loaded cartridge: ignored");
  toldNotLoaded = true;
  return false;
}

void askForLog() {
  retro_log_callback callback{};
  const bool given =
      environment != nullptr && environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &callback);
  frontendLog = given ? callback.log : nullptr;
}

// The RetroPad's buttons as they sit in keys (bit set = released).
constexpr struct {
  unsigned id;
  uint8_t mask;
  const char* name;
} kButtons[] = {
    {RETRO_DEVICE_ID_JOYPAD_A, 0x01, "A"},           {RETRO_DEVICE_ID_JOYPAD_B, 0x02, "B"},
    {RETRO_DEVICE_ID_JOYPAD_SELECT, 0x04, "Select"}, {RETRO_DEVICE_ID_JOYPAD_START, 0x08, "Start"},
    {RETRO_DEVICE_ID_JOYPAD_RIGHT, 0x10, "Right"},   {RETRO_DEVICE_ID_JOYPAD_LEFT, 0x20, "Left"},
    {RETRO_DEVICE_ID_JOYPAD_UP, 0x40, "Up"},         {RETRO_DEVICE_ID_JOYPAD_DOWN, 0x80, "Down"},
};

void describeButtons() {
  static retro_input_descriptor descriptors[std::size(kButtons) + 1];
  for (size_t i = 0; i < std::size(kButtons); ++i)
    descriptors[i] = {0, RETRO_DEVICE_JOYPAD, 0, kButtons[i].id, kButtons[i].name};
  descriptors[std::size(kButtons)] = {0, 0, 0, 0, nullptr};
  environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, descriptors);
}

// The address space for cheat and achievement tools: the regions a program
// reads, each where the CPU reads it (the echo area included: its cells are
// its own, written along with the work RAM below them). A frontend takes the
// first descriptor whose select bits match an address, so the small regions
// at the top come first and each select is given rather than inferred from a
// length that is not a power of two. The unusable 0xFEA0-0xFEFF maps to nothing.
void describeMemory() {
  struct Region {
    uint64_t flags;
    size_t start, select, length;
    bool present;
  };
  static constexpr Region kRegions[] = {
      {0, 0xFFFF, 0xFFFF, 0x0001, true},                         // IE
      {RETRO_MEMDESC_SYSTEM_RAM, 0xFF80, 0xFF80, 0x007F, true},  // high RAM
      {0, 0xFF00, 0xFF80, 0x0080, true},                         // the I/O registers
      {0, 0xFEA0, 0xFFE0, 0x0020, false},                        // unusable
      {0, 0xFEC0, 0xFFC0, 0x0040, false},                        // unusable
      {0, 0xFE00, 0xFF00, 0x00A0, true},                         // OAM
      {RETRO_MEMDESC_CONST, 0x0000, 0xC000, 0x4000, true},       // ROM bank 0
      {RETRO_MEMDESC_CONST, 0x4000, 0xC000, 0x4000, true},       // the switchable ROM bank
      {RETRO_MEMDESC_VIDEO_RAM, 0x8000, 0xE000, 0x2000, true},   // video RAM
      {RETRO_MEMDESC_SAVE_RAM, 0xA000, 0xE000, 0x2000, true},    // the cartridge RAM area
      {RETRO_MEMDESC_SYSTEM_RAM, 0xC000, 0xE000, 0x2000, true},  // work RAM
      {RETRO_MEMDESC_SYSTEM_RAM, 0xE000, 0xE000, 0x1E00, true},  // its echo, below 0xFE00
  };
  static retro_memory_descriptor descriptors[std::size(kRegions)];
  for (size_t i = 0; i < std::size(kRegions); ++i) {
    const Region& r = kRegions[i];
    descriptors[i] = retro_memory_descriptor{};
    descriptors[i].flags = r.present ? r.flags : 0;
    descriptors[i].ptr = r.present ? ram : nullptr;
    descriptors[i].offset = r.present ? r.start : 0;
    descriptors[i].start = r.start;
    descriptors[i].select = r.select;
    descriptors[i].len = r.length;
  }
  retro_memory_map map{descriptors, static_cast<unsigned>(std::size(descriptors))};
  if (!environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map))
    logLine(RETRO_LOG_INFO, "the frontend takes no memory map");
}

// The value of a core option, or fallback when the frontend has none.
std::string option(const char* key, const char* fallback) {
  retro_variable variable{key, nullptr};
  if (environment != nullptr && environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable) &&
      variable.value != nullptr)
    return variable.value;
  return fallback;
}

Hardware chosenHardware() {
  const std::string name = option(kHardwareOption, "full");
  if (const std::optional<Hardware> h = HardwareNamed(name)) return *h;
  logLine(RETRO_LOG_WARN, "hardware option \"" + name + "\" is not basic or full: full");
  return kFullHardware;
}

void readSoundOption() {
  const std::string sound = option(kSoundOption, "on");
  muted = sound == "muted";
  soundOff = sound == "off";
  SetSoundSamples(!soundOff);
}

// The frame's sound to the frontend: what the machine made since the last
// frame, or as many samples of silence, as the machine's time gives them.
void sendSound() {
  if (soundOff) return;
  size_t n = SoundQueued();
  if (!hardware.sound) {
    n = SilentSamples(silence, CicleCounter, kSampleRate);
  }
  frameSound.resize(2 * n);
  if (hardware.sound) TakeSound(frameSound.data(), n);
  if (muted || !hardware.sound) std::fill(frameSound.begin(), frameSound.end(), int16_t{0});
  if (audioBatch != nullptr && n > 0) audioBatch(frameSound.data(), n);
}

// The frame loop's host: buttons change only between frames, so it hides
// nothing; the frontend is handed the last finished frame after every run.
struct Host : FrameHost {
  Host() { keepsLastFrame = true; }
};
Host host;

// This frame's buttons from the RetroPad on port 0, as keys holds them.
uint8_t padKeys() {
  unsigned held = 0;
  if (bitmasks) {
    held =
        static_cast<uint16_t>(inputState(0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_MASK));
    uint8_t value = 0xFF;
    for (const auto& button : kButtons)
      if (held & (1u << button.id)) value &= static_cast<uint8_t>(~button.mask);
    return value;
  }
  uint8_t value = 0xFF;
  for (const auto& button : kButtons)
    if (inputState(0, RETRO_DEVICE_JOYPAD, 0, button.id))
      value &= static_cast<uint8_t>(~button.mask);
  return value;
}

int64_t wallClock() { return static_cast<int64_t>(std::time(nullptr)); }

void batteryStarted() {
  clockRecord = CartridgeClockFooter(wallClock());
  batteryToTake = CartridgeHasBattery();
}

// The record renewed in place: the frontend may hold its address.
void renewClockRecord(int64_t now) {
  if (clockRecord.empty()) return;
  const std::vector<uint8_t> footer = CartridgeClockFooter(now);
  std::copy(footer.begin(), footer.end(), clockRecord.begin());
}

void takeBattery() {
  batteryToTake = false;
  CartridgeRamChanged();
  if (clockRecord.empty()) return;
  if (const std::string error =
          LoadCartridgeClockFooter(clockRecord.data(), clockRecord.size(), wallClock());
      !error.empty())
    logLine(RETRO_LOG_WARN, "the clock record: " + error);
}

}  // namespace

extern "C" {

RETRO_API unsigned retro_api_version() { return RETRO_API_VERSION; }

RETRO_API void retro_set_environment(retro_environment_t callback) {
  environment = callback;
  askForLog();
  static const retro_variable kOptions[] = {
      {kHardwareOption, "Hardware (at the next start of the game); full|basic"},
      {kSoundOption, "Sound; on|muted|off"},
      {nullptr, nullptr},
  };
  if (environment != nullptr)
    environment(RETRO_ENVIRONMENT_SET_VARIABLES, const_cast<retro_variable*>(kOptions));
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback) { videoRefresh = callback; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t callback) {
  audioBatch = callback;
}
RETRO_API void retro_set_input_poll(retro_input_poll_t callback) { inputPoll = callback; }
RETRO_API void retro_set_input_state(retro_input_state_t callback) { inputState = callback; }

RETRO_API void retro_init() {
  if (initialised) logLine(RETRO_LOG_WARN, "retro_init called twice; starting over");
  askForLog();
  // The "JOYPAD" line is the window program's console output. A core lives
  // in the frontend's process, whose standard output is not ours to write to.
  joypadStream = nullptr;
  loaderMessage = [](const std::string& line) { logLine(RETRO_LOG_WARN, line); };
  ClearMachine();
  loaded = false;
  toldNotLoaded = false;
  initialised = true;
}

RETRO_API void retro_deinit() {
  if (!initialised) logLine(RETRO_LOG_WARN, "retro_deinit without retro_init: ignored");
  ClearMachine();
  loaded = false;
  initialised = false;
}

RETRO_API void retro_get_system_info(retro_system_info* info) {
  if (info == nullptr) return;
  *info = retro_system_info{};
  info->library_name = "Lumacart";
  info->library_version = kLumacartVersion;
  info->valid_extensions = "gb|dmg|sgb";  // .dmg and .sgb: other names of the same dumps
  info->need_fullpath = false;
  info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
  if (info == nullptr) return;
  *info = retro_system_av_info{};
  info->geometry.base_width = info->geometry.max_width = kScreenWidth;
  info->geometry.base_height = info->geometry.max_height = kScreenHeight;
  info->geometry.aspect_ratio = 10.0f / 9.0f;
  info->timing.fps = kFps;
  info->timing.sample_rate = kSampleRate;  // the machine's samples per second of its time, exactly
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device) {
  // The machine has one joypad: port 0's RetroPad. Other ports are not read.
  if (device != RETRO_DEVICE_JOYPAD && device != RETRO_DEVICE_NONE)
    logLine(RETRO_LOG_WARN, "only a RetroPad plays; device " + std::to_string(device) +
                                " on port " + std::to_string(port) + " is not read");
}

RETRO_API bool retro_load_game(const retro_game_info* game) {
  if (!initialised) {
    logLine(RETRO_LOG_ERROR, "retro_load_game before retro_init: refused");
    return false;
  }
  if (environment == nullptr) {
    logLine(RETRO_LOG_ERROR, "retro_load_game without an environment callback: refused");
    return false;
  }
  if (loaded) {
    logLine(RETRO_LOG_WARN, "retro_load_game with a cartridge loaded: unloading it first");
    ClearMachine();
    loaded = false;
  }
  if (game == nullptr || (game->data == nullptr && game->path == nullptr)) {
    logLine(RETRO_LOG_ERROR, "no content given; Lumacart needs a cartridge image");
    return false;
  }
  retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
  if (!environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
    logLine(RETRO_LOG_ERROR, "the frontend cannot show XRGB8888 pictures");
    return false;
  }

  const std::string name = game->path != nullptr ? game->path : "content";
  std::string error;
  if (game->data != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(game->data);
    error = StartMachine(std::vector<uint8_t>(bytes, bytes + game->size), name, chosenHardware());
  } else {
    // A frontend that hands over only the path: read as the window program does.
    error = StartMachineFromFile(game->path, chosenHardware());
  }
  if (!error.empty()) {
    ClearMachine();
    logLine(RETRO_LOG_ERROR, error);
    return false;
  }
  loaded = true;
  toldNotLoaded = false;
  batteryStarted();
  SetSoundRate(kSampleRate);
  silence = SilenceCount{};
  readSoundOption();
  handedFrame = nullptr;

  bool dupe = false;
  canDupe = environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, &dupe) && dupe;
  bitmasks = environment(RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, nullptr);
  describeButtons();
  describeMemory();
  bool achievements = true;
  environment(RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS, &achievements);
  return true;
}

RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) {
  logLine(RETRO_LOG_ERROR, "Lumacart has no special content types");
  return false;
}

RETRO_API void retro_unload_game() {
  if (!needCartridge("retro_unload_game")) return;
  clockRecord.clear();
  batteryToTake = false;
  ClearMachine();
  loaded = false;
}

RETRO_API void retro_reset() {
  if (!needCartridge("retro_reset")) return;
  handedFrame = nullptr;
  silence = SilenceCount{};
  if (batteryToTake) takeBattery();
  if (const std::string error = RestartMachine(chosenHardware()); !error.empty()) {
    logLine(RETRO_LOG_ERROR, error);
    loaded = false;
    return;
  }
  renewClockRecord(wallClock());
}

RETRO_API void retro_run() {
  if (!needCartridge("retro_run")) return;
  if (inputPoll == nullptr || inputState == nullptr || videoRefresh == nullptr) {
    logLine(RETRO_LOG_ERROR, "retro_run before the frontend set its callbacks: nothing run");
    return;
  }
  if (batteryToTake) takeBattery();
  inputPoll();
  setKeys(padKeys());
  if (bool changed = false;
      environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &changed) && changed)
    readSoundOption();

  const bool finished = RunLcdFrame(host);
  // The core's last finished frame. A frontend may show what it was handed
  // again at any time (dupe, pause, menu), so what it holds stays that frame
  // until the next hand-over: without a new frame, it is asked to show its
  // own again only while the place it was handed still holds the same frame.
  static_assert(std::endian::native == std::endian::little,
                "framebuffer's B, G, R, 255 bytes are XRGB8888 only in a little-endian word");
  const uint8_t* const frame = LastFrame();
  if (!finished && canDupe && frame == handedFrame) {
    videoRefresh(nullptr, kScreenWidth, kScreenHeight, kPitch);
  } else {
    videoRefresh(frame, kScreenWidth, kScreenHeight, kPitch);
    handedFrame = frame;
  }
  sendSound();
  renewClockRecord(wallClock());
}

RETRO_API size_t retro_serialize_size() { return kStateSize; }

RETRO_API bool retro_serialize(void* data, size_t size) {
  if (!needCartridge("retro_serialize")) return false;
  if (!SaveState(static_cast<uint8_t*>(data), size)) {
    logLine(RETRO_LOG_ERROR, "a save state needs " + std::to_string(kStateSize) +
                                 " bytes; the frontend gave " + std::to_string(size));
    return false;
  }
  return true;
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
  if (!needCartridge("retro_unserialize")) return false;
  if (const std::string error = LoadState(static_cast<const uint8_t*>(data), size);
      !error.empty()) {
    logLine(RETRO_LOG_ERROR, error);
    return false;
  }
  handedFrame = nullptr;
  batteryToTake = false;  // the state holds the RAM and the clock
  return true;
}

RETRO_API void retro_cheat_reset() {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {
  logLine(RETRO_LOG_WARN, "Lumacart takes no cheat codes; use the frontend's memory cheats");
}

RETRO_API unsigned retro_get_region() { return RETRO_REGION_NTSC; }

RETRO_API void* retro_get_memory_data(unsigned id) {
  if (!loaded) return nullptr;
  switch (id) {
    case RETRO_MEMORY_SYSTEM_RAM:
      return ram + 0xC000;
    case RETRO_MEMORY_VIDEO_RAM:
      return ram + 0x8000;
    case RETRO_MEMORY_SAVE_RAM:
      return CartridgeHasBattery() && CartridgeRam().size() > 0 ? CartridgeRamBytes() : nullptr;
    case RETRO_MEMORY_RTC:
      return clockRecord.empty() ? nullptr : clockRecord.data();
    default:
      return nullptr;
  }
}

RETRO_API size_t retro_get_memory_size(unsigned id) {
  if (!loaded) return 0;
  switch (id) {
    case RETRO_MEMORY_SYSTEM_RAM:
    case RETRO_MEMORY_VIDEO_RAM:
      return 0x2000;
    case RETRO_MEMORY_SAVE_RAM:
      return CartridgeHasBattery() ? CartridgeRam().size() : 0;
    case RETRO_MEMORY_RTC:
      return clockRecord.size();
    default:
      return 0;
  }
}

}  // extern "C"
