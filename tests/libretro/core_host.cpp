/*
 * Plays the frontend's side of the libretro API and builds the expected results to compare a core
 * with. OpenCore fills a CoreApi, ConnectCore hands over the callbacks, and from then on each
 * callback takes its answers from the global frontend and writes what it receives back into it.
 * The reference functions instead start the machine linked into the test process, whose state is
 * global, so each start replaces the machine the last call left. The headless functions run the
 * runner as a child process and read the file it writes. Pictures from all three routes are B, G,
 * R bytes, so FirstDifference can compare them directly.
 */
#include "tests/libretro/core_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cpu/interrupts.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "memory/memory.h"
#include "video/video.h"

Frontend frontend;

namespace {

// F is deduced from the field passed as out, so the symbol is cast to that field's own signature.
// A failed lookup leaves out null and does not stop the lookups after it.
template <class F>
bool lookUp(void* handle, const char* name, F& out, std::string& why) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  // Only the first missing name is kept; later failures find why already filled.
  if (out == nullptr && why.empty()) why = std::string("the core has no ") + name;
  return out != nullptr;
}

void RETRO_CALLCONV logPrintf(retro_log_level /*level*/, const char* format, ...) {
  // vsnprintf cuts a longer message to 4095 characters and still ends it with a null.
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  frontend.log.emplace_back(line);
}

// RetroPad button ids and the keys bit each stands for.
constexpr struct {
  unsigned id;
  uint8_t mask;
} kPad[] = {{RETRO_DEVICE_ID_JOYPAD_A, 0x01},      {RETRO_DEVICE_ID_JOYPAD_B, 0x02},
            {RETRO_DEVICE_ID_JOYPAD_SELECT, 0x04}, {RETRO_DEVICE_ID_JOYPAD_START, 0x08},
            {RETRO_DEVICE_ID_JOYPAD_RIGHT, 0x10},  {RETRO_DEVICE_ID_JOYPAD_LEFT, 0x20},
            {RETRO_DEVICE_ID_JOYPAD_UP, 0x40},     {RETRO_DEVICE_ID_JOYPAD_DOWN, 0x80}};

bool RETRO_CALLCONV environment(unsigned cmd, void* data) {
  switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
      if (!frontend.logInterface) return false;
      // From here on the core's messages land in frontend.log, where logged() searches them.
      static_cast<retro_log_callback*>(data)->log = logPrintf;
      return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      frontend.pixelFormatSet = true;
      frontend.pixelFormat = *static_cast<const retro_pixel_format*>(data);
      return true;
    case RETRO_ENVIRONMENT_GET_CAN_DUPE:
      *static_cast<bool*>(data) = frontend.canDupe;
      return true;
    case RETRO_ENVIRONMENT_GET_INPUT_BITMASKS:
      // The answer is the return value itself; data is not touched. inputState follows the same
      // flag, so the two agree.
      return frontend.bitmasks;
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS: {
      frontend.buttons.clear();
      frontend.buttonNames.clear();
      // The array ends at the entry whose description is null. The text is also copied into
      // buttonNames, because the copied descriptors still hold the core's own pointers.
      for (auto* d = static_cast<const retro_input_descriptor*>(data); d->description; ++d) {
        frontend.buttons.push_back(*d);
        frontend.buttonNames.emplace_back(d->description);
      }
      return true;
    }
    case RETRO_ENVIRONMENT_SET_MEMORY_MAPS: {
      const auto* map = static_cast<const retro_memory_map*>(data);
      // The descriptors are copied but their ptr fields still point into the core, so a test that
      // follows them reads and writes the core's live memory.
      frontend.memoryMap.assign(map->descriptors, map->descriptors + map->num_descriptors);
      return true;
    }
    case RETRO_ENVIRONMENT_SET_VARIABLES:
      frontend.optionKeys.clear();
      for (auto* v = static_cast<const retro_variable*>(data); v->key; ++v)
        frontend.optionKeys.emplace_back(v->key);
      return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
      auto* v = static_cast<retro_variable*>(data);
      const auto found = frontend.options.find(v->key);
      // The core gets a pointer into the string held by frontend.options, which stays good only
      // until that entry is changed or the map is replaced. An unknown key gives null and false.
      v->value = found == frontend.options.end() ? nullptr : found->second.c_str();
      return found != frontend.options.end();
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
      *static_cast<bool*>(data) = frontend.optionsChanged;
      // A change is reported once: the next query gets false until a test sets the flag again.
      frontend.optionsChanged = false;
      return true;
    case RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS:
      frontend.achievements = *static_cast<const bool*>(data);
      return true;
    default:
      return false;
  }
}

void RETRO_CALLCONV videoRefresh(const void* data, unsigned width, unsigned height, size_t pitch) {
  ++frontend.videoCalls;
  frontend.width = width, frontend.height = height, frontend.pitch = pitch;
  // A null picture means "show the last one again", so frame keeps its old bytes while the sizes
  // above take the values of this call.
  if (data == nullptr) {
    ++frontend.dupes;
    return;
  }
  frontend.frame.resize(size_t{width} * height * 3);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Rows start pitch bytes apart, which may be more than 4 * width, while frame is packed. Each
  // source pixel is taken as four bytes, XRGB8888 in little-endian order, so its first three are
  // B, G, R and the fourth is dropped.
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      std::memcpy(&frontend.frame[(size_t{y} * width + x) * 3], bytes + y * pitch + 4 * x, 3);
}

void RETRO_CALLCONV audioSample(int16_t, int16_t) { ++frontend.audioFrames; }

size_t RETRO_CALLCONV audioBatch(const int16_t* data, size_t frames) {
  // frames counts left and right pairs, so 800 frames append 1600 values.
  frontend.audio.insert(frontend.audio.end(), data, data + 2 * frames);
  frontend.audioFrames += frames;
  return frames;
}

void RETRO_CALLCONV inputPoll() { ++frontend.polls; }

// Builds the whole RetroPad mask on each call, then returns either all of it or one bit. With
// padKeys 0xFE only A is held; its id is 8, so the mask is 0x100, and a query for id 8 alone gives
// 1. Other ports and devices read as nothing held, though the call is still counted.
int16_t RETRO_CALLCONV inputState(unsigned port, unsigned device, unsigned /*index*/, unsigned id) {
  ++frontend.inputCalls;
  if (port != 0 || device != RETRO_DEVICE_JOYPAD) return 0;
  int16_t mask = 0;
  for (const auto& b : kPad)
    if (!(frontend.padKeys & b.mask)) mask = static_cast<int16_t>(mask | (1 << b.id));
  // A core that asks for the mask although bitmasks is off sees no buttons.
  if (id == RETRO_DEVICE_ID_JOYPAD_MASK) return frontend.bitmasks ? mask : 0;
  return id < 16 ? (mask >> id) & 1 : 0;
}

// The process id keeps test processes running at once apart, and the counter keeps calls within
// one process apart. Only the name is made, not the file.
std::string tempPath(const std::string& suffix) {
  static std::atomic<int> count{0};
  return testing::TempDir() + "libretro-" + std::to_string(getpid()) + "-" +
         std::to_string(count++) + suffix;
}

}  // namespace

// Empties what was recorded between two parts of a test; what the frontend offers, such as options
// and padKeys, stays as set.
void Frontend::clearSeen() {
  log.clear();
  videoCalls = dupes = polls = inputCalls = 0;
  frame.clear();
  width = height = 0;
  pitch = 0;
  audioFrames = 0;
  audio.clear();
  pixelFormatSet = false;
  buttons.clear();
  buttonNames.clear();
  memoryMap.clear();
  achievements = false;
}

bool Frontend::logged(const std::string& text) const {
  for (const std::string& line : log)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string OpenCore(CoreApi& api, const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test. RTLD_LOCAL
  // keeps the core's symbols from serving libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::string("dlopen: ") + dlerror();
  std::string why;
  // Filled on the side, so that api is untouched unless every entry point is found.
  CoreApi a;
  a.handle = handle;
  lookUp(handle, "retro_api_version", a.api_version, why);
  lookUp(handle, "retro_set_environment", a.set_environment, why);
  lookUp(handle, "retro_set_video_refresh", a.set_video_refresh, why);
  lookUp(handle, "retro_set_audio_sample", a.set_audio_sample, why);
  lookUp(handle, "retro_set_audio_sample_batch", a.set_audio_sample_batch, why);
  lookUp(handle, "retro_set_input_poll", a.set_input_poll, why);
  lookUp(handle, "retro_set_input_state", a.set_input_state, why);
  lookUp(handle, "retro_init", a.init, why);
  lookUp(handle, "retro_deinit", a.deinit, why);
  lookUp(handle, "retro_get_system_info", a.get_system_info, why);
  lookUp(handle, "retro_get_system_av_info", a.get_system_av_info, why);
  lookUp(handle, "retro_load_game", a.load_game, why);
  lookUp(handle, "retro_unload_game", a.unload_game, why);
  lookUp(handle, "retro_reset", a.reset, why);
  lookUp(handle, "retro_run", a.run, why);
  lookUp(handle, "retro_serialize_size", a.serialize_size, why);
  lookUp(handle, "retro_serialize", a.serialize, why);
  lookUp(handle, "retro_unserialize", a.unserialize, why);
  lookUp(handle, "retro_get_memory_data", a.get_memory_data, why);
  lookUp(handle, "retro_get_memory_size", a.get_memory_size, why);
  if (!why.empty()) {
    dlclose(handle);
    return why;
  }
  api = a;
  return "";
}

// The callbacks refer to the one global object, so a test can assign a new Frontend{} to it
// without connecting again.
void ConnectCore(const CoreApi& api) {
  api.set_environment(environment);
  api.set_video_refresh(videoRefresh);
  api.set_audio_sample(audioSample);
  api.set_audio_sample_batch(audioBatch);
  api.set_input_poll(inputPoll);
  api.set_input_state(inputState);
}

// Both ends of a hold count, and overlapping holds add up. A hold of mask 0x10 from 20 to 50 gives
// 0xEF at frame 50 and 0xFF at frame 51.
uint8_t KeysOfFrame(const std::vector<Hold>& holds, long long frame) {
  uint8_t held = 0;
  for (const Hold& h : holds)
    if (frame >= h.from && frame <= h.to) held |= h.mask;
  return static_cast<uint8_t>(~held);
}

// A file that cannot be opened gives an empty image, not an error.
std::vector<uint8_t> DemoImage() {
  std::ifstream in(LUMACART_DEMO_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The zero fill leaves the type byte at 0x0147 as 0 as long as code has at most 71 bytes. Code
// must in any case fit in the 0x7F00 bytes after 0x0100.
std::vector<uint8_t> ProgramImage(const std::vector<uint8_t>& code) {
  std::vector<uint8_t> image(0x8000, 0x00);
  std::copy(code.begin(), code.end(), image.begin() + 0x0100);
  return image;
}

namespace {

// The test's own machine: the core library's frame loop with nothing hidden.
struct ReferenceHost : FrameHost {};

// Drops the fourth byte of each framebuffer pixel, as videoRefresh does with the core's.
Picture pictureOfFramebuffer() {
  Picture p(size_t{kScreenWidth} * kScreenHeight * 3);
  for (size_t i = 0; i < size_t{kScreenWidth} * kScreenHeight; ++i)
    std::memcpy(&p[3 * i], &framebuffer[4 * i], 3);
  return p;
}

}  // namespace

std::vector<Picture> ReferenceLcdFrames(const std::vector<uint8_t>& image,
                                        const std::vector<uint8_t>& buttons,
                                        const Hardware& setting) {
  joypadStream = nullptr;
  std::vector<Picture> frames;
  // StartMachine returns the reason for a failure, so a non-empty text ends here with no frames.
  // Callers can tell by the size, which is otherwise one picture per entry of buttons.
  if (!StartMachine(image, "reference", setting).empty()) return frames;
  ReferenceHost host;
  Picture shown = pictureOfFramebuffer();  // cleared, until the LCD finishes a frame
  for (const uint8_t k : buttons) {
    setKeys(k);
    // A run that finishes no frame leaves shown alone, so the previous picture is pushed again,
    // matching a frontend that repeats its last one.
    if (RunLcdFrame(host)) shown = pictureOfFramebuffer();
    frames.push_back(shown);
  }
  return frames;
}

HeadlessByLcdFrame HeadlessLcdFrames(const std::vector<uint8_t>& image,
                                     const std::vector<Hold>& holds, long long budgetFrames,
                                     const Hardware& setting) {
  joypadStream = nullptr;
  HeadlessByLcdFrame out;
  if (!StartMachine(image, "reference", setting).empty()) return out;
  ReferenceHost host;
  std::vector<uint8_t> startKeys;  // by LCD frame, from the budget frames that begin in it
  for (long long b = 1; b <= budgetFrames; ++b) {
    ApplyHolds(holds, b);  // what lumacart-headless does before each of its frames
    const size_t lcd = static_cast<size_t>(host.framesFinished);
    startKeys.resize(lcd + 1);  // the LCD finishes at most one frame in a budget frame
    // When two budget frames begin in the same LCD frame the later one's buttons win. If frames 5
    // and 6 both begin with 4 finished, startKeys[4] ends up with those of 6.
    startKeys[lcd] = keys;
    RunFrame(host);
  }
  out.lcdFrames = host.framesFinished;
  // The last budget frame may have begun in an LCD frame that was never finished; its entry is
  // left out.
  out.keys.assign(startKeys.begin(), startKeys.begin() + out.lcdFrames);
  return out;
}

std::vector<uint8_t> KeysByRun(const std::vector<uint8_t>& image,
                               const std::vector<uint8_t>& lcdKeys, const Hardware& setting) {
  joypadStream = nullptr;
  std::vector<uint8_t> runs;
  if (!StartMachine(image, "reference", setting).empty()) return runs;
  ReferenceHost host;
  // The second condition ends the loop for a program that keeps the LCD off: with 3 keys it stops
  // after at most 7 runs.
  while (static_cast<size_t>(host.framesFinished) < lcdKeys.size() &&
         runs.size() <= 2 * lcdKeys.size()) {
    // The index moves only when a frame finishes, so runs with the LCD off repeat the same
    // buttons.
    const uint8_t k = lcdKeys[static_cast<size_t>(host.framesFinished)];
    setKeys(k);
    RunLcdFrame(host);
    runs.push_back(k);
  }
  return runs;
}

Picture HeadlessScreenshot(const std::vector<std::string>& args, std::string& why) {
  const std::string shot = tempPath(".png");
  std::string command = std::string("'") + LUMACART_HEADLESS + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " --screenshot '" + shot + "' > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  Picture p;
  // system() gives a wait status, not an exit code: a child ended by a signal has no code to read,
  // so WIFEXITED must come first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = command + " failed";
    return p;
  }
  why = ReadPicture(shot, p);
  std::filesystem::remove(shot);
  return p;
}

// rate is set only on success and why only on failure, so pass why in empty.
std::vector<int16_t> HeadlessWav(const std::vector<std::string>& args, int& rate, std::string& why) {
  const std::string path = tempPath(".wav");
  std::string command = std::string("'") + LUMACART_HEADLESS + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " --wav '" + path + "' > /dev/null 2>&1";
  std::vector<int16_t> samples;
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = command + " failed";
    return samples;
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(path);
  // Reads little-endian: bytes 80 BB 00 00 give 0xBB80, or 48000. It checks no bounds, so the
  // header test below must compare the size with 44 before anything else. Two 16-bit fields are
  // read as one word there: format 1 with 2 channels is 0x00020001.
  const auto u32 = [&](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  const auto tag = [&](size_t at, const char* text) {
    return std::memcmp(bytes.data() + at, text, 4) == 0;
  };
  // The plain 44-byte header of PCM: 2 channels, 16 bits.
  if (bytes.size() < 44 || !tag(0, "RIFF") || !tag(8, "WAVE") || !tag(12, "fmt ") ||
      u32(16) != 16 || (u32(20) & 0xFFFF) != 1 || (u32(20) >> 16) != 2 ||
      (u32(32) >> 16) != 16 || !tag(36, "data") || u32(40) != bytes.size() - 44 ||
      u32(4) != bytes.size() - 8) {
    why = path + " is not the 16-bit stereo WAV expected";
    return samples;
  }
  rate = static_cast<int>(u32(24));
  // Two bytes a sample, both channels counted: a file of 48044 bytes gives 24000 samples, or 12000
  // pairs.
  samples.resize((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, 2 * samples.size());
  return samples;
}

std::string ReadPicture(const std::string& path, Picture& out, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return path + ": " + image.message;
  // Set before the size is computed and the pixels are read, since both follow the format; libpng
  // then converts grey or RGB files to B, G, R.
  image.format = PNG_FORMAT_BGR;
  if (image.width != static_cast<png_uint_32>(width) ||
      image.height != static_cast<png_uint_32>(height)) {
    // Leaving before png_image_finish_read, which otherwise releases the reader, means freeing it
    // by hand.
    png_image_free(&image);
    return path + " is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
           ", not " + std::to_string(width) + "x" + std::to_string(height);
  }
  out.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr))
    return path + ": " + image.message;
  return "";
}

// Each target pixel copies the source pixel at its coordinates divided by scale, rounded down: at
// scale 2, (5, 3) takes (2, 1). The picture must be kScreenWidth by kScreenHeight.
Picture Scaled(const Picture& picture, int scale) {
  const size_t width = size_t{kScreenWidth} * scale;
  Picture out(picture.size() * scale * scale);
  for (size_t y = 0; y < size_t{kScreenHeight} * scale; ++y)
    for (size_t x = 0; x < width; ++x)
      std::memcpy(&out[3 * (y * width + x)], &picture[3 * ((y / scale) * kScreenWidth + x / scale)],
                  3);
  return out;
}

std::string FirstDifference(const Picture& a, const Picture& b) {
  if (a.size() != b.size())
    return "pictures of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           " bytes";
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      // Three bytes make a pixel: on a screen 160 wide, byte 1925 is in pixel 641, reported as (1,
      // 4). The two values shown are those of the differing byte alone.
      const size_t pixel = i / 3;
      return "pixel (" + std::to_string(pixel % kScreenWidth) + ", " +
             std::to_string(pixel / kScreenWidth) + ") differs: " + std::to_string(a[i]) + " vs " +
             std::to_string(b[i]);
    }
  return "";
}

// Texts that ParseHold refuses are left out without a word, so a caller that needs all of them
// must compare the sizes.
std::vector<Hold> ParseHolds(const std::vector<std::string>& texts) {
  std::vector<Hold> holds;
  for (const std::string& t : texts) {
    Hold h;
    if (ParseHold(t.c_str(), h)) holds.push_back(h);
  }
  return holds;
}
