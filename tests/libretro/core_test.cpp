// The libretro core driven through its API by the test's own frontend: the
// frames and the sound against the core library's loop and the headless
// runner, save states, loading, memory for tools, and calls out of order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "cartridge/rom.h"
#include "machine/machine.h"
#include "machine/version.h"
#include "memory/memory.h"
#include "tests/libretro/core_host.h"

namespace {

// A script that presses every button on its own, then several together, and
// Start, which starts the demo's scene again.
std::vector<uint8_t> ScriptedKeys(size_t frames) {
  std::vector<uint8_t> keys(frames, 0xFF);
  const uint8_t each[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  for (size_t i = 0; i < std::size(each); ++i)
    for (size_t f = 20 + 12 * i; f < 26 + 12 * i; ++f) keys[f] = static_cast<uint8_t>(~each[i]);
  for (size_t f = 130; f < 170 && f < frames; ++f) keys[f] = static_cast<uint8_t>(~(0x10 | 0x80));
  for (size_t f = 150; f < 200 && f < frames; ++f) keys[f] &= static_cast<uint8_t>(~0x04);
  for (size_t f = 210; f < 214 && f < frames; ++f) keys[f] = static_cast<uint8_t>(~0x08);
  return keys;
}

std::vector<uint8_t> ImageAt(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LibretroCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const std::string why = OpenCore(api_, LUMACART_LIBRETRO_CORE); !why.empty()) FAIL() << why;
  }

  void SetUp() override {
    ASSERT_NE(api_.handle, nullptr);
    frontend = Frontend{};
    ConnectCore(api_);
    api_.init();
  }
  void TearDown() override {
    if (api_.handle != nullptr) api_.deinit();
  }

  bool load(const std::vector<uint8_t>& image, const char* path = "cartridge.gb") {
    retro_game_info game{path, image.data(), image.size(), nullptr};
    return api_.load_game(&game);
  }

  // Runs one frame with these buttons and returns its picture.
  Picture run(uint8_t keys) {
    frontend.padKeys = keys;
    api_.run();
    return frontend.frame;
  }

  std::vector<uint8_t> state() {
    std::vector<uint8_t> s(api_.serialize_size());
    EXPECT_TRUE(api_.serialize(s.data(), s.size()));
    return s;
  }

  static inline CoreApi api_;
};

TEST_F(LibretroCore, DescribesItselfAndItsTiming) {
  EXPECT_EQ(api_.api_version(), RETRO_API_VERSION);
  retro_system_info info{};
  api_.get_system_info(&info);
  EXPECT_STREQ(info.library_name, "Lumacart");
  EXPECT_STREQ(info.library_version, kLumacartVersion);
  EXPECT_STREQ(info.valid_extensions, "gb|dmg|sgb");
  EXPECT_FALSE(info.need_fullpath);

  retro_system_av_info av{};
  api_.get_system_av_info(&av);
  EXPECT_EQ(av.geometry.base_width, 160u);
  EXPECT_EQ(av.geometry.base_height, 144u);
  EXPECT_EQ(av.geometry.max_width, 160u);
  EXPECT_EQ(av.geometry.max_height, 144u);
  EXPECT_FLOAT_EQ(av.geometry.aspect_ratio, 10.0f / 9.0f);
  EXPECT_DOUBLE_EQ(av.timing.fps, 4194304.0 / 70224.0);
  EXPECT_DOUBLE_EQ(av.timing.sample_rate, 48000.0);

  ASSERT_TRUE(load(DemoImage()));
  EXPECT_TRUE(frontend.pixelFormatSet);
  EXPECT_EQ(frontend.pixelFormat, RETRO_PIXEL_FORMAT_XRGB8888);
  EXPECT_EQ(frontend.buttonNames,
            (std::vector<std::string>{"A", "B", "Select", "Start", "Right", "Left", "Up", "Down"}));
  for (int i = 0; i < 10; ++i) run(0xFF);
  EXPECT_EQ(frontend.videoCalls, 10);
  EXPECT_EQ(frontend.polls, 10);
  EXPECT_EQ(frontend.width, 160u);
  EXPECT_EQ(frontend.height, 144u);
  EXPECT_GE(frontend.pitch, 640u);
  // The basic hardware has no sound: a frame's worth of silence each frame,
  // so the frontend's audio keeps time (a run takes up to two frames' cycles).
  const double perFrame = av.timing.sample_rate / av.timing.fps;
  EXPECT_GE(static_cast<double>(frontend.audioFrames), std::floor(perFrame * 10));
  EXPECT_LE(static_cast<double>(frontend.audioFrames), perFrame * 20);
  EXPECT_EQ(frontend.audio, std::vector<int16_t>(frontend.audio.size(), 0));
  EXPECT_EQ(frontend.optionKeys, (std::vector<std::string>{"lumacart_hardware", "lumacart_sound"}));
}

// The info file RetroArch shows in its Core Information screen, as key = "value".
std::map<std::string, std::string> InfoFile() {
  std::map<std::string, std::string> fields;
  std::ifstream in(std::filesystem::path(LUMACART_LIBRETRO_CORE).parent_path() /
                   "lumacart_libretro.info");
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find(" = \"");
    if (line.empty() || line[0] == '#' || eq == std::string::npos || line.back() != '"') continue;
    fields[line.substr(0, eq)] = line.substr(eq + 4, line.size() - eq - 5);
  }
  return fields;
}

// What the info file says is what the core does: its name, version and
// extensions, its options, battery saves under full, save states, the input
// and memory descriptions, and what its description names.
TEST_F(LibretroCore, TheInfoFileSaysWhatTheCoreReports) {
  std::map<std::string, std::string> info = InfoFile();
  ASSERT_FALSE(info.empty()) << "no info file beside " << LUMACART_LIBRETRO_CORE;
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  retro_system_info system{};
  api_.get_system_info(&system);
  EXPECT_EQ(info["corename"], system.library_name);
  EXPECT_EQ(info["display_version"], system.library_version);
  EXPECT_EQ(info["supported_extensions"], system.valid_extensions);
  EXPECT_EQ(info["needs_fullpath"], flag(system.need_fullpath));
  EXPECT_EQ(info["core_options"], flag(!frontend.optionKeys.empty()));

  frontend.options["lumacart_hardware"] = "full";
  std::ifstream in(LUMACART_BANKED_IMAGE, std::ios::binary);
  ASSERT_TRUE(load({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}));
  for (int f = 0; f < 10; ++f) run(0xFF);
  EXPECT_EQ(info["libretro_saves"], flag(api_.get_memory_size(RETRO_MEMORY_SAVE_RAM) > 0));
  EXPECT_EQ(info["savestate"], flag(api_.serialize_size() > 0));
  EXPECT_EQ(info["input_descriptors"], flag(!frontend.buttons.empty()));
  EXPECT_EQ(info["memory_descriptors"], flag(!frontend.memoryMap.empty()));
  EXPECT_EQ(info["supports_no_game"], flag(api_.load_game(nullptr)));
  EXPECT_NE(frontend.audio, std::vector<int16_t>(frontend.audio.size(), 0)) << "no sound under full";

  const std::string& description = info["description"];
  for (const char* named : {"MBC1", "MBC2", "MBC3", "MBC5", "sound", ".srm", ".rtc", "save states"})
    EXPECT_NE(description.find(named), std::string::npos) << named << ": " << description;
  for (const std::string& key : frontend.optionKeys)
    EXPECT_NE(description.find(key), std::string::npos)
        << key << " is not described: " << description;
}

std::vector<uint8_t> ImageOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The full hardware's sound, sample for sample, is the headless runner's
// --wav over the same cycles, on the tones and on the busy cartridge (every
// channel at its most costly); muted, it is silence of the same length.
TEST_F(LibretroCore, SoundEqualsTheHeadlessRunnersWav) {
  for (const char* path : {LUMACART_TONES_IMAGE, LUMACART_BUSY_IMAGE}) {
    SCOPED_TRACE(path);
    frontend = Frontend{};
    frontend.options["lumacart_hardware"] = "full";
    ASSERT_TRUE(load(ImageOf(path)));
    constexpr int kLcdFrames = 240;  // four of the tones, the noise included
    for (int i = 0; i < kLcdFrames; ++i) run(0xFF);
    const std::vector<int16_t> core = frontend.audio;
    int rate = 0;
    std::string why;
    const std::vector<int16_t> wav =
        HeadlessWav({"--hardware", "full", "--frames", std::to_string(kLcdFrames * 11 / 10), path}, rate, why);
    ASSERT_EQ(why, "");
    EXPECT_EQ(rate, 48000);
    ASSERT_GE(wav.size(), core.size());
    ASSERT_GT(core.size(), 2u * 48000 * 3);
    EXPECT_TRUE(std::equal(core.begin(), core.end(), wav.begin())) << "the first samples differ";
    EXPECT_NE(core, std::vector<int16_t>(core.size(), 0));
    api_.unload_game();
  }

  ASSERT_TRUE(load(ImageOf(LUMACART_TONES_IMAGE)));
  for (int i = 0; i < 10; ++i) run(0xFF);
  frontend.options["lumacart_sound"] = "muted";
  frontend.optionsChanged = true;
  const size_t before = frontend.audio.size();
  for (int i = 0; i < 10; ++i) run(0xFF);
  const std::vector<int16_t> muted(frontend.audio.begin() + static_cast<std::ptrdiff_t>(before),
                                   frontend.audio.end());
  EXPECT_EQ(muted, std::vector<int16_t>(muted.size(), 0));
  const double expected = 2 * 10 * 48000 * 70224.0 / 4194304;  // lines run a few cycles over
  EXPECT_GE(static_cast<double>(muted.size()), std::floor(expected));
  EXPECT_LE(static_cast<double>(muted.size()), expected * 1.01);
}

// With the sound off the core makes and sends no samples, and the machine
// runs as with it on: the same frames and the same memory, frame by frame.
TEST_F(LibretroCore, SoundOffSendsNoneAndRunsTheSame) {
  const std::vector<uint8_t> image = ImageOf(LUMACART_BUSY_IMAGE);
  const auto play = [&](const char* sound) {
    frontend = Frontend{};
    frontend.options["lumacart_hardware"] = "full";
    frontend.options["lumacart_sound"] = sound;
    EXPECT_TRUE(load(image));
    std::vector<Picture> frames;
    std::vector<uint8_t> memory;
    for (int i = 0; i < 120; ++i) {
      frames.push_back(run(0xFF));
      for (const retro_memory_descriptor& d : frontend.memoryMap)
        if (d.ptr != nullptr && (d.flags & RETRO_MEMDESC_CONST) == 0)
          memory.insert(memory.end(), static_cast<const uint8_t*>(d.ptr) + d.offset,
                        static_cast<const uint8_t*>(d.ptr) + d.offset + d.len);
    }
    api_.unload_game();
    return std::pair{frames, memory};
  };
  const auto on = play("on");
  EXPECT_GT(frontend.audio.size(), 0u);
  const auto off = play("off");
  EXPECT_EQ(frontend.audio.size(), 0u) << "no samples with the sound off";
  EXPECT_TRUE(on.first == off.first) << "the same frames";
  ASSERT_GT(on.second.size(), 0x2000u);
  EXPECT_TRUE(on.second == off.second) << "the same memory";
}

// The same frames as the core library's own LCD frame loop, frame by frame,
// on both hardware settings, under a script of every button, whether the
// frontend answers the buttons in one call or one by one: the demo, and the
// raster cartridge, whose mid-line writes give the two settings different
// pictures.
TEST_F(LibretroCore, FramesEqualTheCoreLoopUnderScriptedButtons) {
  const std::vector<uint8_t> keys = ScriptedKeys(240);
  const std::vector<uint8_t> raster = ImageAt(LUMACART_RASTER_IMAGE);
  for (const Hardware& setting : {kBasicHardware, kFullHardware}) {
    SCOPED_TRACE(std::string(HardwareName(setting)) + " hardware");
    for (const bool demo : {true, false}) {
      SCOPED_TRACE(demo ? "demo" : "raster");
      const std::vector<uint8_t>& image = demo ? DemoImage() : raster;
      const std::vector<Picture> reference = ReferenceLcdFrames(image, keys, setting);
      ASSERT_EQ(reference.size(), keys.size());
      for (const bool bitmasks : {true, false}) {
        SCOPED_TRACE(bitmasks ? "buttons as one mask" : "buttons one by one");
        api_.deinit();
        frontend = Frontend{};
        frontend.bitmasks = bitmasks;
        frontend.options["lumacart_hardware"] = std::string(HardwareName(setting));
        api_.init();
        ASSERT_TRUE(load(image));
        for (size_t f = 0; f < keys.size(); ++f) {
          const Picture picture = run(keys[f]);
          ASSERT_EQ(FirstDifference(picture, reference[f]), "") << "LCD frame " << f + 1;
        }
        EXPECT_EQ(frontend.inputCalls, bitmasks ? 240 : 240 * 8);
      }
      if (demo) {
        // The buttons did something: without them the last frame is another picture.
        const std::vector<Picture> still =
            ReferenceLcdFrames(image, std::vector<uint8_t>(240, 0xFF), setting);
        EXPECT_NE(FirstDifference(still.back(), reference.back()), "");
      }
    }
  }
  // The raster cartridge's frames tell the settings apart.
  EXPECT_NE(FirstDifference(ReferenceLcdFrames(raster, keys, kBasicHardware).back(),
                            ReferenceLcdFrames(raster, keys, kFullHardware).back()),
            "");
}

// A newly pressed button requests the joypad interrupt; holding it on and
// letting it go do not. Seen in IF through the memory map, with a program
// that takes no interrupts (di, then jr -2).
TEST_F(LibretroCore, APressRequestsTheJoypadInterrupt) {
  ASSERT_TRUE(load(ProgramImage({0xF3, 0x18, 0xFE})));
  uint8_t* interruptFlag = nullptr;
  for (const retro_memory_descriptor& d : frontend.memoryMap)
    if (d.start == 0xFF00) interruptFlag = static_cast<uint8_t*>(d.ptr) + d.offset + 0x0F;
  ASSERT_NE(interruptFlag, nullptr);
  const struct {
    uint8_t keys;
    bool requested;
  } frames[] = {{0xFF, false}, {0xFE, true}, {0xFE, false}, {0xFF, false},
                {0x7F, true},  {0x77, true}, {0x7F, false}, {0x00, true}};
  for (size_t f = 0; f < std::size(frames); ++f) {
    *interruptFlag &= ~0x10;
    run(frames[f].keys);
    EXPECT_EQ((*interruptFlag & 0x10) != 0, frames[f].requested) << "frame " << f + 1;
  }
}

// The headless runner's screenshot after N of its 69905-cycle frames is the
// last LCD frame it finished. The core, run for that many LCD frames, shows the
// same picture, on both hardware settings. The demo reads the buttons once a
// frame, at the start of V-blank; a budget frame from the 16th on begins
// before the V-blank of the LCD frame it begins in, so its buttons reach the
// same read when the core takes them at the start of that LCD frame. The
// raster cartridge, which reads no buttons, draws another picture on each
// setting.
TEST_F(LibretroCore, FramesEqualTheHeadlessRunnerByLcdFrame) {
  struct Case {
    const char* path;
    long long budgetFrames;
    std::vector<std::string> holds;
  };
  const Case cases[] = {
      {LUMACART_DEMO_IMAGE, 600, {}},
      {LUMACART_DEMO_IMAGE,
       170,
       {"right:20:50", "down:30:45", "select:100:170", "b:146:170", "left:155:170"}},
      {LUMACART_DEMO_IMAGE, 200, {"a:40:60", "up:70:90", "start:120:124", "left:150:200"}},
      {LUMACART_RASTER_IMAGE, 90, {}},
  };
  std::vector<Picture> rasterShown;
  for (const Hardware& setting : {kBasicHardware, kFullHardware}) {
    const std::string name(HardwareName(setting));
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " hardware, " + c.path + ", " + std::to_string(c.budgetFrames) +
                   " headless frames");
      const std::vector<uint8_t> image = ImageAt(c.path);
      const HeadlessByLcdFrame lcd =
          HeadlessLcdFrames(image, ParseHolds(c.holds), c.budgetFrames, setting);
      ASSERT_GT(lcd.lcdFrames, 0);
      std::vector<std::string> args = {"--hardware", name, "--frames",
                                       std::to_string(c.budgetFrames)};
      for (const std::string& h : c.holds) args.insert(args.end(), {"--hold", h});
      args.push_back(c.path);
      std::string why;
      const Picture headless = HeadlessScreenshot(args, why);
      ASSERT_EQ(why, "");

      api_.deinit();
      frontend = Frontend{};
      frontend.options["lumacart_hardware"] = name;
      api_.init();
      ASSERT_TRUE(load(image));
      // While the LCD is off a run finishes no frame; as many runs as it takes
      // to finish as many as the runner finished.
      Picture picture;
      for (const uint8_t k : KeysByRun(image, lcd.keys, setting)) picture = run(k);
      EXPECT_EQ(FirstDifference(picture, headless), "") << "LCD frame " << lcd.lcdFrames;
      if (c.path == std::string(LUMACART_RASTER_IMAGE)) rasterShown.push_back(picture);
    }
  }
  ASSERT_EQ(rasterShown.size(), 2u);
  EXPECT_NE(FirstDifference(rasterShown[0], rasterShown[1]), "")
      << "the settings draw the raster cartridge alike";
}

// The script of holds every LCD-frame host runs: its length and its holds.
struct HoldScript {
  int frames = 0;
  std::vector<std::string> holds;
};

HoldScript ReadHoldScript() {
  HoldScript script;
  std::ifstream in(LUMACART_HOLD_SCRIPT);
  for (std::string word; in >> word;) {
    if (word[0] == '#') {
      std::getline(in, word);
    } else if (word == "frames") {
      in >> script.frames;
    } else if (word == "hold") {
      in >> word;
      script.holds.push_back(word);
    }
  }
  return script;
}

// One script of holds, in retro_runs and in the runner's --lcd-frames: the
// same last frame, and every sample the same, as many of them.
TEST_F(LibretroCore, TheHoldScriptGivesTheRunnersLcdFramesAndSamples) {
  const HoldScript script = ReadHoldScript();
  ASSERT_GT(script.frames, 0) << LUMACART_HOLD_SCRIPT;
  const std::vector<Hold> holds = ParseHolds(script.holds);
  ASSERT_EQ(holds.size(), script.holds.size());
  std::vector<std::string> args = {"--hardware", "full", "--lcd-frames",
                                   std::to_string(script.frames)};
  for (const std::string& h : script.holds) args.insert(args.end(), {"--hold", h});
  args.push_back(LUMACART_BANKED_IMAGE);
  std::string why;
  const Picture headless = HeadlessScreenshot(args, why);
  ASSERT_EQ(why, "");
  int rate = 0;
  const std::vector<int16_t> wav = HeadlessWav(args, rate, why);
  ASSERT_EQ(why, "");

  frontend.options["lumacart_hardware"] = "full";
  std::ifstream in(LUMACART_BANKED_IMAGE, std::ios::binary);
  ASSERT_TRUE(load({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}));
  Picture picture;
  for (int f = 1; f <= script.frames; ++f) {
    uint8_t keys = 0xFF;
    for (const Hold& h : holds)
      if (h.from <= f && f <= h.to) keys &= static_cast<uint8_t>(~h.mask);
    picture = run(keys);
  }
  EXPECT_EQ(FirstDifference(picture, headless), "");
  EXPECT_EQ(frontend.audio.size(), wav.size());
  EXPECT_TRUE(frontend.audio == wav) << "the samples differ";
  EXPECT_NE(wav, std::vector<int16_t>(wav.size(), 0));
}

// The standard CPU test cartridges, each run until its verdict is on the
// screen: the same picture as the headless runner's for the same LCD frame,
// on both settings.
TEST_F(LibretroCore, CpuTestCartridgesShowTheHeadlessRunnersFrames) {
  const std::string dir = std::string(LUMACART_SHARED_DIR) + "/testroms/cpu_instrs/";
  if (!std::filesystem::exists(dir))
    GTEST_SKIP() << dir << " is absent: the standard test cartridges are not on this machine";
  const struct {
    const char* file;
    long long budgetFrames;  // past the frame that prints the verdict
  } cases[] = {{"individual/01-special.gb", 160},
               {"individual/02-interrupts.gb", 40},
               {"individual/03-op_sp_hl.gb", 160},
               {"individual/04-op_r_imm.gb", 180},
               {"individual/05-op_rp.gb", 240},
               {"individual/06-ld_r_r.gb", 50},
               {"individual/07-jr_jp_call_ret_rst.gb", 60},
               {"individual/08-misc_instrs.gb", 50},
               {"individual/09-op_r_r.gb", 570},
               {"individual/10-bit_ops.gb", 850},
               {"individual/11-op_a_hl.gb", 1080},
               {"cpu_instrs.gb", 3230}};
  for (const Hardware& setting : {kBasicHardware, kFullHardware})
    for (const auto& c : cases) {
      const std::string name(HardwareName(setting));
      SCOPED_TRACE(name + " hardware, " + c.file);
      const std::string path = dir + c.file;
      std::ifstream in(path, std::ios::binary);
      const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
      const HeadlessByLcdFrame lcd = HeadlessLcdFrames(image, {}, c.budgetFrames, setting);
      std::string why;
      const Picture headless = HeadlessScreenshot(
          {"--hardware", name, "--frames", std::to_string(c.budgetFrames), path}, why);
      ASSERT_EQ(why, "");

      api_.deinit();
      frontend = Frontend{};
      frontend.options["lumacart_hardware"] = name;
      api_.init();
      ASSERT_TRUE(load(image));
      for (int runs = 0; frontend.videoCalls - frontend.dupes < lcd.lcdFrames; ++runs) {
        ASSERT_LT(runs, 2 * lcd.lcdFrames);
        run(0xFF);
      }
      EXPECT_EQ(FirstDifference(frontend.frame, headless), "") << "LCD frame " << lcd.lcdFrames;
    }
}

TEST_F(LibretroCore, StatesReplayTheSameFramesAndTheSameNextState) {
  const size_t size = api_.serialize_size();
  ASSERT_GT(size, 0x10000u);
  ASSERT_TRUE(load(DemoImage()));
  EXPECT_EQ(api_.serialize_size(), size);
  const std::vector<uint8_t> keys = ScriptedKeys(240);
  for (size_t f = 0; f < 100; ++f) run(keys[f]);
  const std::vector<uint8_t> at100 = state();

  std::vector<Picture> frames;
  for (size_t f = 100; f < 160; ++f) frames.push_back(run(keys[f]));
  const std::vector<uint8_t> at160 = state();
  EXPECT_EQ(api_.serialize_size(), size);

  ASSERT_TRUE(api_.unserialize(at100.data(), at100.size()));
  EXPECT_EQ(state(), at100);
  for (size_t f = 100; f < 160; ++f)
    ASSERT_EQ(FirstDifference(run(keys[f]), frames[f - 100]), "") << "frame " << f + 1;
  EXPECT_EQ(state(), at160);
  EXPECT_EQ(api_.serialize_size(), size);

  // A second session, with no size call first: the same state at the same frame.
  api_.deinit();
  frontend = Frontend{};
  api_.init();
  ASSERT_TRUE(load(DemoImage()));
  for (size_t f = 0; f < 100; ++f) run(keys[f]);
  std::vector<uint8_t> again(size, 0xAA);
  ASSERT_TRUE(api_.serialize(again.data(), again.size()));
  EXPECT_EQ(again, at100);
}

TEST_F(LibretroCore, BadStatesAreRefusedAndLeaveTheMachineAsItWas) {
  const std::vector<uint8_t> other = ProgramImage({0x18, 0xFE});  // jr -2
  ASSERT_TRUE(load(other));
  run(0xFF);
  const std::vector<uint8_t> otherState = state();
  api_.unload_game();

  ASSERT_TRUE(load(DemoImage()));
  for (int f = 0; f < 50; ++f) run(0xFF);
  const std::vector<uint8_t> good = state();

  std::vector<uint8_t> magic = good, version = good, garbage(good.size());
  magic[0] ^= 0xFF;
  version[8] += 1;
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    size_t size;
  };
  const Case cases[] = {
      {"one byte short", good, good.size() - 1},
      {"one byte long", longer, longer.size()},
      {"empty", good, 0},
      {"wrong magic", magic, magic.size()},
      {"wrong version", version, version.size()},
      {"garbage", garbage, garbage.size()},
      {"another cartridge's", otherState, otherState.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frontend.log.clear();
    EXPECT_FALSE(api_.unserialize(c.data.data(), c.size));
    EXPECT_FALSE(frontend.log.empty());
    EXPECT_EQ(state(), good);
  }
  EXPECT_FALSE(api_.unserialize(nullptr, good.size()));

  // A buffer too small: refused, and nothing written into it.
  std::vector<uint8_t> small(good.size() - 1, 0x5A);
  frontend.log.clear();
  EXPECT_FALSE(api_.serialize(small.data(), small.size()));
  EXPECT_TRUE(frontend.logged(std::to_string(good.size())));
  EXPECT_EQ(small, std::vector<uint8_t>(good.size() - 1, 0x5A));
  EXPECT_FALSE(api_.serialize(nullptr, good.size()));

  // The machine runs on as if nothing had been tried.
  const std::vector<Picture> reference =
      ReferenceLcdFrames(DemoImage(), std::vector<uint8_t>(60, 0xFF));
  for (int f = 50; f < 60; ++f) ASSERT_EQ(FirstDifference(run(0xFF), reference[f]), "");
}

// Refused images: false, the reason the window program gives (the core's
// image checks), and nothing loaded afterwards.
TEST_F(LibretroCore, RefusedContentFailsWithTheImageChecksReason) {
  auto typed = [](size_t size, uint8_t type) {
    std::vector<uint8_t> image(size, 0);
    if (size > 0x147) image[0x147] = type;
    return image;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    size_t size;
  };
  const Case cases[] = {
      {"empty", std::vector<uint8_t>(1, 0), 0},
      {"shorter than bank 0", typed(0x3FFF, 0), 0x3FFF},
      {"banked, without bank 1", typed(0x7FFF, 1), 0x7FFF},
      {"larger than any cartridge", typed(kMaxImageSize + 1, 0), kMaxImageSize + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> given(c.image.begin(), c.image.begin() + c.size);
    const std::string reason = LoadImage(given, "bad.gb");
    ClearMachine();
    ASSERT_NE(reason, "");
    frontend.log.clear();
    retro_game_info game{"bad.gb", c.image.data(), c.size, nullptr};
    EXPECT_FALSE(api_.load_game(&game));
    EXPECT_TRUE(frontend.logged(reason)) << reason;
    EXPECT_EQ(api_.get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
    std::vector<uint8_t> s(api_.serialize_size());
    EXPECT_FALSE(api_.serialize(s.data(), s.size()));
    frontend.videoCalls = 0;
    api_.run();
    EXPECT_EQ(frontend.videoCalls, 0);
  }
  // A frontend that gives only the path: the file is read as the window program reads it.
  retro_game_info missing{"/nonexistent/cartridge.gb", nullptr, 0, nullptr};
  frontend.log.clear();
  EXPECT_FALSE(api_.load_game(&missing));
  EXPECT_TRUE(frontend.logged("/nonexistent/cartridge.gb: No such file or directory"));
  EXPECT_FALSE(api_.load_game(nullptr));
  retro_game_info nothing{nullptr, nullptr, 0, nullptr};
  EXPECT_FALSE(api_.load_game(&nothing));

  // And the core still loads a good cartridge after all that.
  EXPECT_TRUE(load(DemoImage()));
}

// The loader's report of a short ROM-only image is a line of the frontend's
// log, not of the frontend's standard output.
TEST_F(LibretroCore, TheLoadersReportGoesToTheLog) {
  std::vector<uint8_t> image(0x6000, 0);
  retro_game_info game{"short.gb", image.data(), image.size(), nullptr};
  frontend.log.clear();
  testing::internal::CaptureStdout();
  const bool started = api_.load_game(&game);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(started);
  EXPECT_TRUE(frontend.logged("ERRO no bankn, copiados 8192"));
}

TEST_F(LibretroCore, LoadsByPathAlone) {
  retro_game_info game{LUMACART_DEMO_IMAGE, nullptr, 0, nullptr};
  ASSERT_TRUE(api_.load_game(&game));
  const std::vector<Picture> reference =
      ReferenceLcdFrames(DemoImage(), std::vector<uint8_t>(30, 0xFF));
  Picture picture;
  for (int f = 0; f < 30; ++f) picture = run(0xFF);
  EXPECT_EQ(FirstDifference(picture, reference.back()), "");
}

// Unload then load of another cartridge starts it on a clean machine: the same
// state and frames as a session that only ever loaded that one. Reset is a
// fresh start of the cartridge loaded.
TEST_F(LibretroCore, AnotherCartridgeAndResetStartClean) {
  const std::vector<uint8_t> other = ProgramImage({0x3E, 0x91, 0xE0, 0x40, 0x18, 0xFE});
  ASSERT_TRUE(load(other));
  std::vector<uint8_t> fresh = state();
  for (int f = 0; f < 5; ++f) run(0xFF);
  const std::vector<uint8_t> otherAfter5 = state();
  api_.unload_game();

  api_.deinit();
  api_.init();
  ASSERT_TRUE(load(DemoImage()));
  const std::vector<uint8_t> demoFresh = state();
  const std::vector<uint8_t> keys = ScriptedKeys(240);
  for (size_t f = 0; f < 200; ++f) run(keys[f]);
  api_.unload_game();
  ASSERT_TRUE(load(other));
  EXPECT_EQ(state(), fresh);
  for (int f = 0; f < 5; ++f) run(0xFF);
  EXPECT_EQ(state(), otherAfter5);

  api_.unload_game();
  ASSERT_TRUE(load(DemoImage()));
  for (size_t f = 0; f < 200; ++f) run(keys[f]);
  api_.reset();
  EXPECT_EQ(state(), demoFresh);
  frontend.frame.clear();  // what the frontend still shows from before
  const std::vector<Picture> reference =
      ReferenceLcdFrames(DemoImage(), std::vector<uint8_t>(40, 0xFF));
  for (int f = 0; f < 40; ++f) ASSERT_EQ(FirstDifference(run(0xFF), reference[f]), "") << f + 1;
}

TEST_F(LibretroCore, MemoryForToolsIsTheAddressSpace) {
  EXPECT_EQ(api_.get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
  EXPECT_EQ(api_.get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 0u);
  const std::vector<uint8_t> image = DemoImage();
  ASSERT_TRUE(load(image));
  EXPECT_TRUE(frontend.achievements);

  // An address goes to the first descriptor whose select bits match it, at
  // the descriptor's offset plus the address's distance from its start.
  auto at = [&](size_t address) -> const uint8_t* {
    for (const retro_memory_descriptor& d : frontend.memoryMap) {
      if (((address ^ d.start) & d.select) != 0) continue;
      if (d.ptr == nullptr) return nullptr;
      const size_t within = address - d.start;
      EXPECT_LT(within, d.len) << address;
      return static_cast<const uint8_t*>(d.ptr) + d.offset + within;
    }
    return nullptr;
  };
  // Every region with its real length; only the ROM banks constant.
  const struct {
    size_t start, length;
    bool constant;
  } regions[] = {{0x0000, 0x4000, true},  {0x4000, 0x4000, true},  {0x8000, 0x2000, false},
                 {0xA000, 0x2000, false}, {0xC000, 0x2000, false}, {0xE000, 0x1E00, false},
                 {0xFE00, 0x00A0, false}, {0xFF00, 0x0080, false}, {0xFF80, 0x007F, false},
                 {0xFFFF, 0x0001, false}};
  for (const auto& r : regions) {
    SCOPED_TRACE(r.start);
    const retro_memory_descriptor* found = nullptr;
    for (const retro_memory_descriptor& d : frontend.memoryMap)
      if (d.ptr != nullptr && d.start == r.start) found = &d;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->len, r.length);
    EXPECT_EQ((found->flags & RETRO_MEMDESC_CONST) != 0, r.constant);
  }
  // Right after loading, the map shows the cartridge's banks 0 and 1.
  EXPECT_EQ(std::memcmp(at(0x0000), image.data(), 0x8000), 0);

  const std::vector<uint8_t> keys = ScriptedKeys(240);
  for (size_t f = 0; f < 120; ++f) run(keys[f]);
  ReferenceLcdFrames(DemoImage(), std::vector<uint8_t>(keys.begin(), keys.begin() + 120));
  // ram now holds the reference machine's address space after the same frames.
  const auto* wram = static_cast<const uint8_t*>(api_.get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
  const auto* vram = static_cast<const uint8_t*>(api_.get_memory_data(RETRO_MEMORY_VIDEO_RAM));
  ASSERT_NE(wram, nullptr);
  ASSERT_NE(vram, nullptr);
  EXPECT_EQ(api_.get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 0x2000u);
  EXPECT_EQ(api_.get_memory_size(RETRO_MEMORY_VIDEO_RAM), 0x2000u);
  EXPECT_EQ(std::memcmp(wram, ram + 0xC000, 0x2000), 0);
  EXPECT_EQ(std::memcmp(vram, ram + 0x8000, 0x2000), 0);
  EXPECT_EQ(at(0xC000), wram);
  EXPECT_EQ(at(0x8000), vram);
  for (size_t address = 0; address < 0x10000; ++address) {
    if (address >= 0xFEA0 && address < 0xFF00) {
      EXPECT_EQ(at(address), nullptr);  // the unusable area
      continue;
    }
    ASSERT_NE(at(address), nullptr) << address;
    ASSERT_EQ(*at(address), ram[address]) << address;
  }
  EXPECT_EQ(api_.get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
}

// A frontend's memory tools write behind the bus, through the memory map:
// the next frame shows each write. The program only turns sprites on, over a
// background of tile 0, all white.
TEST_F(LibretroCore, WritesThroughTheMemoryMapShowInTheNextFrame) {
  const std::vector<uint8_t> code = {0x3E, 0x93, 0xE0, 0x40, 0x18, 0xFE};  // LCDC 0x93; jr $
  ASSERT_TRUE(load(ProgramImage(code)));
  auto cell = [&](size_t address) -> uint8_t* {
    for (const retro_memory_descriptor& d : frontend.memoryMap)
      if (d.ptr != nullptr && ((address ^ d.start) & d.select) == 0)
        return static_cast<uint8_t*>(d.ptr) + d.offset + (address - d.start);
    return nullptr;
  };
  Picture expected(160 * 144 * 3, 0xFF);
  auto black = [&](int top, int left) {
    for (int y = top; y < top + 8; ++y)
      for (int x = left; x < left + 8; ++x)
        for (int c = 0; c < 3; ++c) expected[3 * (160 * y + x) + c] = 0x00;
  };
  for (int f = 0; f < 10; ++f) run(0xFF);
  ASSERT_EQ(frontend.frame, expected);
  auto* vram = static_cast<uint8_t*>(api_.get_memory_data(RETRO_MEMORY_VIDEO_RAM));
  ASSERT_NE(vram, nullptr);
  std::memset(vram + 16, 0xFF, 16);  // tile 1: colour 3 throughout
  vram[0x1800 + 32 * 5 + 6] = 1;     // the background's map row 5, column 6
  black(40, 48);
  EXPECT_EQ(FirstDifference(run(0xFF), expected), "");
  const uint8_t sprite[4] = {16 + 100, 8 + 120, 1, 0x00};
  ASSERT_NE(cell(0xFE00 + 4 * 39), nullptr);
  std::memcpy(cell(0xFE00 + 4 * 39), sprite, 4);
  black(100, 120);
  EXPECT_EQ(FirstDifference(run(0xFF), expected), "");
}

// With the LCD off no frame finishes: each run is one frame's worth of cycles
// (DIV steps every 256 of them) and hands over the last frame again.
TEST_F(LibretroCore, WithTheLcdOffEachRunIsOneFrameOfCycles) {
  // ld a,0x11 / ldh (0x40),a: the LCD off; then a loop of 61 nops and a jr,
  // 256 cycles, so that DIV steps every 256 cycles exactly.
  std::vector<uint8_t> code(4 + 61 + 2, 0x00);
  code[0] = 0x3E, code[1] = 0x11, code[2] = 0xE0, code[3] = 0x40;
  code[65] = 0x18, code[66] = 0xC1;  // jr back over the nops and itself
  const std::vector<uint8_t> image = ProgramImage(code);
  for (const bool dupe : {true, false}) {
    SCOPED_TRACE(dupe ? "frontend can show a frame again" : "frontend cannot");
    api_.deinit();
    frontend = Frontend{};
    frontend.canDupe = dupe;
    api_.init();
    ASSERT_TRUE(load(image));
    const uint8_t* div = nullptr;
    for (const retro_memory_descriptor& d : frontend.memoryMap)
      if (d.start == 0xFF00) div = static_cast<const uint8_t*>(d.ptr) + d.offset + 4;
    ASSERT_NE(div, nullptr);
    long long divSteps = 0;
    for (int f = 0; f < 20; ++f) {
      const uint8_t before = *div;
      run(0xFF);
      // 274 or 275 steps a frame, as DIV holds them: 18 or 19 past a whole 256.
      const uint8_t past = static_cast<uint8_t>(*div - before);
      EXPECT_TRUE(past == 18 || past == 19) << int{past};
      divSteps += 256 + past;
    }
    EXPECT_EQ(frontend.videoCalls, 20);
    // The first hands over the frame buffer as the machine started.
    EXPECT_EQ(frontend.dupes, dupe ? 19 : 0);
    // 20 frames of 70224 cycles are 5486.25 DIV steps.
    EXPECT_GE(divSteps, 5485);
    EXPECT_LE(divSteps, 5487);
  }
}

// Calls a frontend should not make, or not in that order: nothing happens but a log line.
TEST_F(LibretroCore, CallsOutOfOrderFailCleanly) {
  api_.run();
  EXPECT_EQ(frontend.videoCalls, 0);
  EXPECT_TRUE(frontend.logged("retro_run without a loaded cartridge"));
  frontend.log.clear();
  api_.unload_game();
  api_.reset();
  std::vector<uint8_t> s(api_.serialize_size());
  EXPECT_FALSE(api_.serialize(s.data(), s.size()));
  EXPECT_FALSE(api_.unserialize(s.data(), s.size()));
  EXPECT_EQ(frontend.videoCalls, 0);

  ASSERT_TRUE(load(DemoImage()));
  run(0xFF);
  api_.unload_game();
  frontend.log.clear();
  api_.unload_game();
  EXPECT_TRUE(frontend.logged("retro_unload_game without a loaded cartridge"));

  // Deinit, then load before init: refused. Init again: all works as before.
  api_.deinit();
  frontend.log.clear();
  EXPECT_FALSE(load(DemoImage()));
  EXPECT_TRUE(frontend.logged("before retro_init"));
  api_.deinit();
  api_.init();
  ASSERT_TRUE(load(DemoImage()));
  const std::vector<Picture> reference =
      ReferenceLcdFrames(DemoImage(), std::vector<uint8_t>(20, 0xFF));
  for (int f = 0; f < 20; ++f) ASSERT_EQ(FirstDifference(run(0xFF), reference[f]), "");

  // Loading over a loaded cartridge starts the new one clean.
  api_.unload_game();
  ASSERT_TRUE(load(DemoImage()));
  const std::vector<uint8_t> fresh = state();
  for (int f = 0; f < 20; ++f) run(0x00);
  ASSERT_TRUE(load(DemoImage()));
  EXPECT_EQ(state(), fresh);
}

// Without the frontend's log interface the core still says why, on standard error.
TEST_F(LibretroCore, LogsToStandardErrorWithoutALogInterface) {
  api_.deinit();
  frontend = Frontend{};
  frontend.logInterface = false;
  ConnectCore(api_);
  api_.init();
  testing::internal::CaptureStderr();
  const bool loadedShort = load(std::vector<uint8_t>(100, 0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loadedShort);
  EXPECT_NE(err.find("shorter than the 16384 bytes of bank 0"), std::string::npos) << err;
}

// The joypad interrupt's "JOYPAD" line belongs to the window program's
// console; the core writes nothing on the frontend's standard output.
TEST_F(LibretroCore, WritesNothingOnStandardOutput) {
  ASSERT_TRUE(load(DemoImage()));
  std::fflush(stdout);
  const std::string path = testing::TempDir() + "libretro-stdout-" + std::to_string(getpid());
  const int saved = dup(1);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 1);
  close(file);
  const std::vector<uint8_t> keys = ScriptedKeys(240);
  for (size_t f = 0; f < keys.size(); ++f) run(keys[f]);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  std::filesystem::remove(path);
}

}  // namespace

namespace {

std::vector<uint8_t> readMapper(const std::string& name) {
  std::ifstream in(std::string(LUMACART_MAPPERS) + "/" + name + ".gb", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> memoryOf(const CoreApi& api, unsigned id) {
  const auto* data = static_cast<const uint8_t*>(api.get_memory_data(id));
  return data == nullptr ? std::vector<uint8_t>{}
                         : std::vector<uint8_t>(data, data + api.get_memory_size(id));
}

}  // namespace

// The save RAM the frontend keeps (its .srm) is the cartridge's RAM, the same
// bytes as the headless runner's save; written back before the first frame it
// is the battery, and a reset keeps it.
TEST_F(LibretroCore, SaveRamIsTheBatteryAcrossSessionsAndResets) {
  const std::vector<uint8_t> image = readMapper("mbc5");
  ASSERT_FALSE(image.empty()) << "no mapper check cartridge in " << LUMACART_MAPPERS;
  const std::string dir = testing::TempDir();
  const std::string save = dir + "/libretro-mbc5.sav";
  std::remove(save.c_str());
  const std::string cart = dir + "/libretro-mbc5.gb";
  std::ofstream(cart, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  const std::string command = std::string(LUMACART_HEADLESS) + " --hardware full --frames 400 --save-ram " +
                              save + " " + cart + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(save, std::ios::binary);
  const std::vector<uint8_t> runner{std::istreambuf_iterator<char>(in), {}};

  constexpr size_t kBootCount = 3 * 0x2000 + 0x100;
  frontend.options["lumacart_hardware"] = "full";
  ASSERT_TRUE(load(image));
  EXPECT_EQ(api_.get_memory_size(RETRO_MEMORY_SAVE_RAM), 131072u);
  EXPECT_EQ(api_.get_memory_size(RETRO_MEMORY_RTC), 0u) << "no clock on an MBC5";
  for (int f = 0; f < 400; ++f) run(0xFF);
  const std::vector<uint8_t> srm = memoryOf(api_, RETRO_MEMORY_SAVE_RAM);
  EXPECT_EQ(srm, runner);
  EXPECT_EQ(srm[kBootCount], 1);
  api_.unload_game();

  ASSERT_TRUE(load(image));
  std::memcpy(api_.get_memory_data(RETRO_MEMORY_SAVE_RAM), srm.data(), srm.size());
  for (int f = 0; f < 30; ++f) run(0xFF);
  EXPECT_EQ(memoryOf(api_, RETRO_MEMORY_SAVE_RAM)[kBootCount], 2);
  api_.reset();
  for (int f = 0; f < 30; ++f) run(0xFF);
  EXPECT_EQ(memoryOf(api_, RETRO_MEMORY_SAVE_RAM)[kBootCount], 3) << "a reset keeps the battery";
  api_.unload_game();

  // Under the basic hardware there is no battery to keep.
  frontend.options["lumacart_hardware"] = "basic";
  ASSERT_TRUE(load(image));
  EXPECT_EQ(api_.get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
  EXPECT_EQ(api_.get_memory_size(RETRO_MEMORY_SAVE_RAM), 0u);
}

// The clock record (the frontend's .rtc) holds the clock as it counts; given
// back before the first frame it sets the clock, moved on by the time away.
TEST_F(LibretroCore, ClockRecordCarriesTheClockAndTheTimeAway) {
  const std::vector<uint8_t> image = readMapper("mbc3");
  ASSERT_FALSE(image.empty());
  frontend.options["lumacart_hardware"] = "full";
  ASSERT_TRUE(load(image));
  ASSERT_EQ(api_.get_memory_size(RETRO_MEMORY_RTC), 48u);
  for (int f = 0; f < 400; ++f) run(0xFF);
  std::vector<uint8_t> record = memoryOf(api_, RETRO_MEMORY_RTC);
  EXPECT_EQ(record[16], 0xC0) << "DH: halted, with the day counter's carry";
  api_.unload_game();

  // A cartridge with a clock that leaves it alone.
  std::vector<uint8_t> idle = ProgramImage({0x18, 0xFE});
  idle[0x147] = 0x10;
  idle[0x149] = 0x02;
  ASSERT_TRUE(load(idle));
  record[16] = 0x00;  // running, day 0
  record[0] = 0, record[4] = 0, record[8] = 0;
  const int64_t stamp = static_cast<int64_t>(std::time(nullptr)) - 2 * 3600 - 120;
  for (int i = 0; i < 8; ++i) record[40 + i] = static_cast<uint8_t>(stamp >> (8 * i));
  std::memcpy(api_.get_memory_data(RETRO_MEMORY_RTC), record.data(), record.size());
  run(0xFF);
  const std::vector<uint8_t> now = memoryOf(api_, RETRO_MEMORY_RTC);
  EXPECT_EQ(now[8], 2) << "hours";
  EXPECT_GE(now[4], 2) << "minutes";
}
