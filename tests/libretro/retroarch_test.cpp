// The core in Debian's RetroArch, run without a person: a temporary HOME,
// null drivers, every directory in a temporary folder, no network commands.
// RetroArch's screenshot after --max-frames N must be the headless runner's
// frame of the same LCD frame; buttons come from an input movie written here.
// Skipped where RetroArch is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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
    const HeadlessByLcdFrame lcd = HeadlessLcdFrames(image, ParseHolds(holds), budgetFrames);
    ASSERT_GT(lcd.lcdFrames, 0);
    const std::vector<uint8_t> runs = KeysByRun(image, lcd.keys);
    std::vector<std::string> args = {"--frames", std::to_string(budgetFrames)};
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

TEST_F(RetroArch, CpuTestCartridge) {
  const std::string rom = std::string(LUMACART_SHARED_DIR) + "/testroms/cpu_instrs/cpu_instrs.gb";
  if (!fs::exists(rom)) GTEST_SKIP() << rom << " is absent: skipped";
  expectSameFrame(rom, 3230, {});
}

}  // namespace
