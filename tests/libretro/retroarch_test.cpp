// The core in Debian's RetroArch, run without a person: a temporary HOME,
// null drivers, every directory in a temporary folder, no network commands.
// RetroArch's screenshot after --max-frames N must be the headless runner's
// frame of the same LCD frame; buttons come from an input movie written here.
// The sound RetroArch plays, caught in a file by ALSA, must be the headless
// runner's samples. Skipped where RetroArch is not installed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/frontend/child_process.h"
#include "tests/libretro/core_host.h"

namespace {

namespace fs = std::filesystem;

// RetroPad ids for keys' bits 0-7: A, B, Select, Start, Right, Left, Up, Down.
constexpr unsigned kPadIds[8] = {RETRO_DEVICE_ID_JOYPAD_A,      RETRO_DEVICE_ID_JOYPAD_B,
                                 RETRO_DEVICE_ID_JOYPAD_SELECT, RETRO_DEVICE_ID_JOYPAD_START,
                                 RETRO_DEVICE_ID_JOYPAD_RIGHT,  RETRO_DEVICE_ID_JOYPAD_LEFT,
                                 RETRO_DEVICE_ID_JOYPAD_UP,     RETRO_DEVICE_ID_JOYPAD_DOWN};

// What a run changes in the configuration, appended over it.
struct Options {
  std::string config;   // configuration lines
  std::string display;  // an X display for a window; none: the null video driver
  int scale = 1;        // the window's size in frames, when there is one
};

Options configLines(const char* lines) { return {lines, "", 1}; }

class RetroArch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InPath("retroarch"))
      GTEST_SKIP() << "retroarch is not installed (Debian package retroarch): skipped";
    char name[] = "/tmp/lumacart-retroarch-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/data");
    std::ofstream cfg(dir_ + "/retroarch.cfg");
    const std::string data = dir_ + "/data";
    cfg << "video_driver = \"null\"\n"
           "audio_driver = \"null\"\n"
           "input_driver = \"null\"\n"
           "input_joypad_driver = \"null\"\n"
           "menu_driver = \"null\"\n"
           "config_save_on_exit = \"false\"\n"
           "history_list_enable = \"false\"\n"
           "network_cmd_enable = \"false\"\n"
           "network_remote_enable = \"false\"\n"
           "stdin_cmd_enable = \"false\"\n"
           "video_gpu_screenshot = \"false\"\n";
    // RetroArch reads what the core supports (save states for rewind and
    // run-ahead) from the info file beside it, and writes a cache there: both
    // are copied into the temporary folder.
    const fs::path built = LUMACART_LIBRETRO_CORE;
    const std::string cores = dir_ + "/cores";
    fs::create_directories(cores);
    fs::copy_file(built, cores + "/" + built.filename().string());
    fs::copy_file(built.parent_path() / "lumacart_libretro.info",
                  cores + "/lumacart_libretro.info");
    core_ = cores + "/" + built.filename().string();
    cfg << "libretro_directory = \"" << cores << "\"\n"
        << "libretro_info_path = \"" << cores << "\"\n"
        << "core_info_cache_enable = \"false\"\n";
    for (const char* key : {"savefile_directory",
                            "savestate_directory",
                            "system_directory",
                            "screenshot_directory",
                            "playlist_directory",
                            "cache_directory",
                            "log_dir",
                            "core_assets_directory",
                            "assets_directory",
                            "input_remapping_directory",
                            "recording_output_directory",
                            "recording_config_directory",
                            "rgui_config_directory",
                            "joypad_autoconfig_dir",
                            "content_database_path",
                            "cursor_directory",
                            "overlay_directory",
                            "video_shader_dir",
                            "audio_filter_dir",
                            "video_filter_dir",
                            "cheat_database_path",
                            "thumbnails_directory",
                            "runtime_log_directory"})
      cfg << key << " = \"" << data << "\"\n";
    cfg << "core_options_path = \"" << data << "/core-options.cfg\"\n";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Writes an input movie: RetroArch 1.14 plays back one 16-bit input state
  // for each input_state call after a 16-byte header ("BSV1", the content's
  // CRC, the size of a state to start from, reserved). The core asks once a
  // run, for all buttons as one mask.
  std::string writeMovie(const std::vector<uint8_t>& keysByRun) {
    const std::string path = dir_ + "/buttons.bsv";
    std::ofstream out(path, std::ios::binary);
    const char header[16] = {'B', 'S', 'V', '1'};
    out.write(header, sizeof header);
    auto put = [&](uint16_t mask) {
      const char bytes[2] = {static_cast<char>(mask & 0xFF), static_cast<char>(mask >> 8)};
      out.write(bytes, 2);
    };
    for (const uint8_t k : keysByRun) {
      uint16_t mask = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (!(k & (1 << bit))) mask = static_cast<uint16_t>(mask | (1u << kPadIds[bit]));
      put(mask);
    }
    for (int i = 0; i < 16; ++i) put(0);  // never run out before RetroArch stops
    return path;
  }

  // Runs RetroArch for the given frames; the screenshot it takes at the end.
  Picture run(const std::string& cartridge, long long frames, const std::string& movie,
              const Options& options, std::string& why) {
    const std::string extra = dir_ + "/extra.cfg";
    std::ofstream(extra) << options.config;
    const std::string shot = dir_ + "/shot.png";
    std::vector<std::string> argv = launch_;
    if (argv.empty()) argv = {"retroarch", "-L", core_};
    argv.insert(argv.end(), {"--config",
                                     dir_ + "/retroarch.cfg",
                                     cartridge,
                                     "--max-frames",
                                     std::to_string(frames),
                                     "--max-frames-ss",
                                     "--max-frames-ss-path",
                                     shot,
                                     "--appendconfig",
                                     extra,
                                     "--verbose"});
    if (!movie.empty()) argv.insert(argv.end(), {"--bsvplay", movie});
    setenv("HOME", (dir_ + "/home").c_str(), 1);
#ifdef LUMACART_SANITIZER_RUNTIME
    // The core is built with the sanitizers; RetroArch is not, so their runtime
    // has to come first. RetroArch's own leaks at exit are not the core's.
    setenv("LD_PRELOAD", LUMACART_SANITIZER_RUNTIME, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
    Child child = StartChild(argv, dir_, options.display);
#ifdef LUMACART_SANITIZER_RUNTIME
    unsetenv("LD_PRELOAD");
#endif
    Picture picture;
    if (child.pid < 0) {
      why = "could not start retroarch";
      return picture;
    }
    const std::optional<int> status = WaitForExit(child, Millis(120000));
    StopChild(child);
    log_ = child.stdoutText + child.stderrText;
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      why = "retroarch failed: " + child.stderrText;
      return picture;
    }
    why = ReadPicture(shot, picture, 160 * options.scale, 144 * options.scale);
    if (!why.empty()) why += "; retroarch said: " + child.stderrText;
    return picture;
  }

  // The headless runner for budgetFrames with the holds, against RetroArch for
  // as many runs as the core needs to reach the same LCD frame with the same
  // buttons at the start of each LCD frame.
  Picture expectSameFrame(const std::string& cartridge, long long budgetFrames,
                          const std::vector<std::string>& holds, const Options& options = {}) {
    Picture shot;
    sameFrame(cartridge, budgetFrames, holds, options, shot);
    return shot;
  }
  void sameFrame(const std::string& cartridge, long long budgetFrames,
                 const std::vector<std::string>& holds, const Options& options, Picture& shot) {
    std::ifstream in(cartridge, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    // RetroArch runs the core's default, the full hardware.
    const HeadlessByLcdFrame lcd =
        HeadlessLcdFrames(image, ParseHolds(holds), budgetFrames, kFullHardware);
    ASSERT_GT(lcd.lcdFrames, 0);
    const std::vector<uint8_t> runs = KeysByRun(image, lcd.keys, kFullHardware);
    std::vector<std::string> args = {"--hardware", "full", "--frames", std::to_string(budgetFrames)};
    for (const std::string& h : holds) args.insert(args.end(), {"--hold", h});
    args.push_back(cartridge);
    std::string why;
    const Picture headless = HeadlessScreenshot(args, why);
    ASSERT_EQ(why, "");
    shot = run(cartridge, static_cast<long long>(runs.size()),
               holds.empty() ? "" : writeMovie(runs), options, why);
    ASSERT_EQ(why, "");
    EXPECT_TRUE(shot == Scaled(headless, options.scale))
        << runs.size() << " RetroArch frames, LCD frame " << lcd.lcdFrames << ": "
        << (options.scale == 1 ? FirstDifference(shot, headless) : "the window differs");
  }

  std::string dir_;
  std::string core_;  // the copy of the core RetroArch runs
  std::vector<std::string> launch_;  // how RetroArch is started, if not with -L core_
  std::string log_;   // what RetroArch printed in the last run
};

TEST_F(RetroArch, DemoWithoutButtons) { expectSameFrame(LUMACART_DEMO_IMAGE, 600, {}); }

TEST_F(RetroArch, DemoWithAnInputMovie) {
  expectSameFrame(LUMACART_DEMO_IMAGE, 170,
                  {"right:20:50", "down:30:45", "select:100:170", "b:146:170", "left:155:170"});
}

// Rewind takes a state every frame, run-ahead runs each frame twice from a
// state: the frames are still the same.
TEST_F(RetroArch, DemoWithRewindAndWithRunAhead) {
  expectSameFrame(LUMACART_DEMO_IMAGE, 300, {},
                  configLines("rewind_enable = \"true\"\nrewind_granularity = \"1\"\n"));
  EXPECT_NE(log_.find("Initializing rewind buffer"), std::string::npos) << log_;
  expectSameFrame(LUMACART_DEMO_IMAGE, 300, {},
                  configLines("run_ahead_enabled = \"true\"\nrun_ahead_frames = \"1\"\n"
                              "run_ahead_secondary_instance = \"false\"\n"));
  EXPECT_EQ(log_.find("Run-Ahead unavailable"), std::string::npos) << log_;
}

// The build folder's script points RetroArch's folders at the core, so that
// it offers rewind (which takes save states); the same core opened by its
// path alone, with no core of its name in RetroArch's cores folder, gets none.
TEST_F(RetroArch, TheBuildFoldersScriptOffersSaveStates) {
  const Options rewind = configLines("rewind_enable = \"true\"\nrewind_granularity = \"1\"\n");
  launch_ = {LUMACART_RETROARCH_SCRIPT};
  expectSameFrame(LUMACART_DEMO_IMAGE, 120, {}, rewind);
  EXPECT_NE(log_.find("Initializing rewind buffer"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("lacks serialized save state support"), std::string::npos) << log_;
  launch_ = {"retroarch", "-L", LUMACART_LIBRETRO_CORE};
  expectSameFrame(LUMACART_DEMO_IMAGE, 120, {},
                  configLines((rewind.config + "libretro_directory = \"" + dir_ + "/data\"\n").c_str()));
  EXPECT_NE(log_.find("lacks serialized save state support"), std::string::npos) << log_;
}

// RetroArch's window under Xvfb with the gl driver, three times the frame's
// size: each pixel a 3x3 square of the headless runner's frame. The README's
// picture is this window.
TEST_F(RetroArch, TheWindowShowsTheFrame) {
  if (!InPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): skipped";
  Child xvfb;
  std::string whyNot;
  const std::string display = StartXvfb(xvfb, whyNot);
  if (display.empty()) GTEST_SKIP() << whyNot << ": skipped";
  const Picture window = expectSameFrame(
      LUMACART_DEMO_IMAGE, 170,
      {"right:20:50", "down:30:45", "select:100:170", "b:146:170", "left:155:170"},
      {.config = "video_driver = \"gl\"\nvideo_scale = \"3\"\nvideo_smooth = \"false\"\n"
                 "video_gpu_screenshot = \"true\"\nvideo_fullscreen = \"false\"\n"
                 "video_shader_enable = \"false\"\nvideo_font_enable = \"false\"\n"
                 "menu_enable_widgets = \"false\"\n",
       .display = display,
       .scale = 3});
  StopXvfb(xvfb);
  Picture readme;
  ASSERT_EQ(ReadPicture(LUMACART_RETROARCH_PICTURE, readme, 480, 432), "");
  if (readme != window) {
    const std::string kept = testing::TempDir() + "retroarch-window.png";
    fs::copy_file(dir_ + "/shot.png", kept, fs::copy_options::overwrite_existing);
    ADD_FAILURE() << LUMACART_RETROARCH_PICTURE << " is not this window; the window is in " << kept;
  }
}

// The tune under the full hardware as RetroArch plays it: its ALSA driver
// opens the default device, which the temporary HOME's ~/.asoundrc makes
// alsa-lib's file plugin, writing every sample RetroArch hands it to a WAV
// file (its slave, the null device, takes them at once, so nothing waits
// for a sound card). What RetroArch does to samples on their way is turned
// off, each of these having been seen to change them:
// - the rate: RetroArch moves the core's 48000 Hz by the ratio of the
//   display's refresh rate to the core's frame rate when the two are within
//   audio_max_timing_skew of each other (60 Hz against 59.73 made it
//   48218.99 Hz). The refresh rate is set to the core's frame rate and no
//   skew is allowed, so the rate stays 48000 Hz, the device's own;
// - audio_rate_control, which bends the rate by how full the device's buffer is;
// - the resampler: the sinc one filters even at a ratio of 1; the nearest
//   one copies samples as they are;
// - audio_volume, a gain in dB (0 dB multiplies by 1).
// RetroArch carries samples as floats (int16 / 32768) and gives the device
// floats where it takes them, int16 again where it does not (a device that
// turns everything into int16 before the null one): either way the int16
// values must come back exactly.
//
// At a ratio of 1 the nearest resampler swallows the first two stereo
// samples and from then on passes each on as it comes: two, after 50, 300 or
// 1000 runs alike, and a rate a little off 48000 Hz changes the count, as a
// resampler that starts before its first input would. All others reach the
// file, the last run's included: the file plugin writes what it holds when
// RetroArch closes the device.
class RetroArchSound : public RetroArch {
 protected:
  static constexpr size_t kSwallowed = 2;  // stereo samples the nearest resampler starts on

  // RetroArch's samples for the tune's first `runs` runs through the file
  // plugin over `slave`; floats: RetroArch gave the device floats.
  void play(int runs, const std::string& slave, std::vector<int16_t>& played, bool& floats) {
    const std::string wavPath = dir_ + "/sound.wav";
    fs::remove(wavPath);
    std::ofstream(dir_ + "/home/.asoundrc") << "pcm.!default {\n"
                                                "  type file\n"
                                                "  slave.pcm " << slave << "\n"
                                                "  file \"" << wavPath << "\"\n"
                                                "  format \"wav\"\n"
                                                "}\n";
    std::ofstream(dir_ + "/data/core-options.cfg") << "lumacart_hardware = \"full\"\n"
                                                      "lumacart_sound = \"on\"\n";
    std::string why;
    run(LUMACART_TUNE_IMAGE, runs, "",
        configLines("audio_driver = \"alsa\"\n"
                    "audio_device = \"\"\n"
                    "midi_driver = \"null\"\n"
                    "global_core_options = \"true\"\n"
                    "audio_enable = \"true\"\n"
                    "audio_mute_enable = \"false\"\n"
                    "audio_enable_menu = \"false\"\n"
                    "audio_out_rate = \"48000\"\n"
                    "video_refresh_rate = \"59.727501\"\n"  // 4194304 / 70224 Hz
                    "audio_max_timing_skew = \"0.000000\"\n"
                    "audio_rate_control = \"false\"\n"
                    "audio_resampler = \"nearest\"\n"
                    "audio_volume = \"0.000000\"\n"
                    "audio_dsp_plugin = \"\"\n"
                    "audio_sync = \"true\"\n"),
        why);
    ASSERT_EQ(why, "");
    ASSERT_NE(log_.find("[Audio]: Set audio input rate to: 48000.00 Hz."), std::string::npos)
        << log_;

    // The WAV alsa-lib wrote: 2 channels at 48000 Hz, 16 or 32 bits. It labels
    // every format as integer PCM, so whether 32 bits are floats comes from
    // RetroArch's log.
    std::ifstream in(wavPath, std::ios::binary);
    ASSERT_TRUE(in) << wavPath << " was not written; retroarch said: " << log_;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(bytes.size(), 44u);
    const auto u16 = [&](size_t at) { return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8; };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    ASSERT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    ASSERT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    ASSERT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    EXPECT_EQ(u16(22), 2u) << "channels";
    EXPECT_EQ(u32(24), 48000u) << "the device's rate";
    ASSERT_EQ(u32(40), bytes.size() - 44) << "the data's length";
    floats = log_.find("[ALSA]: Using floating point format.") != std::string::npos;
    ASSERT_EQ(u16(34), floats ? 32u : 16u) << "bits a sample" << (floats ? ", floats" : "");
    played.clear();
    if (floats) {
      std::vector<float> f((bytes.size() - 44) / 4);
      std::memcpy(f.data(), bytes.data() + 44, 4 * f.size());
      size_t notExact = 0;
      for (const float x : f) {
        const float scaled = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
        if (scaled != x * 32768.0f || scaled != std::nearbyint(scaled)) ++notExact;
        played.push_back(static_cast<int16_t>(std::lround(scaled)));
      }
      EXPECT_EQ(notExact, 0u) << "float samples that are no int16 value / 32768";
    } else {
      played.resize((bytes.size() - 44) / 2);
      std::memcpy(played.data(), bytes.data() + 44, 2 * played.size());
    }
  }

  // How many stereo samples the core hands over in its first `runs` runs of
  // the tune: the same core, run in the test's own frontend.
  static size_t samplesHanded(int runs) {
    static CoreApi api;
    if (api.handle == nullptr) {
      if (const std::string why = OpenCore(api, LUMACART_LIBRETRO_CORE); !why.empty()) {
        ADD_FAILURE() << why;
        return 0;
      }
    }
    frontend = Frontend{};
    frontend.options["lumacart_hardware"] = "full";
    ConnectCore(api);
    api.init();
    std::ifstream rom(LUMACART_TUNE_IMAGE, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(rom), {}};
    const retro_game_info game{LUMACART_TUNE_IMAGE, image.data(), image.size(), nullptr};
    if (!api.load_game(&game)) ADD_FAILURE() << "the core did not load the tune";
    for (int i = 0; i < runs; ++i) api.run();
    api.unload_game();
    api.deinit();
    return frontend.audioFrames;
  }
};

// Into a device that takes floats and one that takes only int16: the same
// samples as the headless runner's, all but the two the resampler swallows.
TEST_F(RetroArchSound, TheTuneIsTheHeadlessRunnersWav) {
  // The file plugin is part of alsa-lib; RetroArch's ALSA driver needs it too.
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (alsa == nullptr)
    GTEST_SKIP() << "alsa-lib is not installed (Debian package libasound2): skipped";
  dlclose(alsa);

  constexpr int kRuns = 300;
  const size_t handed = samplesHanded(kRuns);
  ASSERT_GT(handed, kSwallowed);
  // The headless runner's samples for more frames than the runs take (a run
  // is an LCD frame; the runner's frames are not), cut to theirs.
  int rate = 0;
  std::string why;
  std::vector<int16_t> wav = HeadlessWav(
      {"--hardware", "full", "--frames", std::to_string(kRuns * 11 / 10), LUMACART_TUNE_IMAGE},
      rate, why);
  ASSERT_EQ(why, "");
  EXPECT_EQ(rate, 48000);
  ASSERT_GE(wav.size(), 2 * handed);
  wav.resize(2 * handed);
  ASSERT_NE(wav, std::vector<int16_t>(wav.size(), 0)) << "the tune is silent";

  const struct {
    const char* slave;
    bool floats;
  } kDevices[] = {
      {"\"null\"", true},
      {"{ type linear slave { pcm \"null\" format S16_LE } }", false},
  };
  for (const auto& device : kDevices) {
    SCOPED_TRACE(device.slave);
    std::vector<int16_t> played;
    bool floats = false;
    play(kRuns, device.slave, played, floats);
    if (HasFatalFailure()) return;
    EXPECT_EQ(floats, device.floats) << "RetroArch's choice of format";
    ASSERT_EQ(played.size(), 2 * (handed - kSwallowed))
        << "the core handed over " << handed << " stereo samples";
    const auto [ours, theirs] =
        std::mismatch(played.begin(), played.end(), wav.begin() + 2 * kSwallowed);
    EXPECT_TRUE(ours == played.end())
        << "RetroArch's stereo sample " << (ours - played.begin()) / 2 << " (of "
        << played.size() / 2 << ") differs: " << *ours << " for the headless runner's " << *theirs;
  }
}

TEST_F(RetroArch, CpuTestCartridge) {
  const std::string rom = std::string(LUMACART_SHARED_DIR) + "/testroms/cpu_instrs/cpu_instrs.gb";
  if (!fs::exists(rom)) GTEST_SKIP() << rom << " is absent: skipped";
  // The headless runner's default; the full hardware's LCD times its frames otherwise.
  std::ofstream(dir_ + "/data/core-options.cfg") << "lumacart_hardware = \"basic\"\n";
  expectSameFrame(rom, 3230, {});
}

}  // namespace
