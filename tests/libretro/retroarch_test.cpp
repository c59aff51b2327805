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
  void addToConfig(const std::string& lines) {
    std::ofstream(dir_ + "/retroarch.cfg", std::ios::app) << lines;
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
              std::string& why) {
    const std::string shot = dir_ + "/shot.png";
    std::vector<std::string> argv = {"retroarch",
                                     "--config",
                                     dir_ + "/retroarch.cfg",
                                     "-L",
                                     core_,
                                     cartridge,
                                     "--max-frames",
                                     std::to_string(frames),
                                     "--max-frames-ss",
                                     "--max-frames-ss-path",
                                     shot,
                                     "--verbose"};
    if (!movie.empty()) argv.insert(argv.end(), {"--bsvplay", movie});
    setenv("HOME", (dir_ + "/home").c_str(), 1);
#ifdef LUMACART_SANITIZER_RUNTIME
    // The core is built with the sanitizers; RetroArch is not, so their runtime
    // has to come first. RetroArch's own leaks at exit are not the core's.
    setenv("LD_PRELOAD", LUMACART_SANITIZER_RUNTIME, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
    Child child = StartChild(argv, dir_, "");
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
    why = ReadPicture(shot, picture);
    if (!why.empty()) why += "; retroarch said: " + child.stderrText;
    return picture;
  }

  // The headless runner for budgetFrames with the holds, against RetroArch for
  // as many runs as the core needs to reach the same LCD frame with the same
  // buttons at the start of each LCD frame.
  void expectSameFrame(const std::string& cartridge, long long budgetFrames,
                       const std::vector<std::string>& holds) {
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
    const Picture shot = run(cartridge, static_cast<long long>(runs.size()),
                             holds.empty() ? "" : writeMovie(runs), why);
    ASSERT_EQ(why, "");
    EXPECT_EQ(FirstDifference(shot, headless), "")
        << runs.size() << " RetroArch frames, LCD frame " << lcd.lcdFrames;
  }

  std::string dir_;
  std::string core_;  // the copy of the core RetroArch runs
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
  addToConfig("rewind_enable = \"true\"\nrewind_granularity = \"1\"\n");
  expectSameFrame(LUMACART_DEMO_IMAGE, 300, {});
  EXPECT_NE(log_.find("Initializing rewind buffer"), std::string::npos) << log_;
  addToConfig(
      "rewind_enable = \"false\"\nrun_ahead_enabled = \"true\"\nrun_ahead_frames = \"1\"\n"
      "run_ahead_secondary_instance = \"false\"\n");
  expectSameFrame(LUMACART_DEMO_IMAGE, 300, {});
  EXPECT_EQ(log_.find("Run-Ahead unavailable"), std::string::npos) << log_;
}

TEST_F(RetroArch, CpuTestCartridge) {
  const std::string rom = std::string(LUMACART_SHARED_DIR) + "/testroms/cpu_instrs/cpu_instrs.gb";
  if (!fs::exists(rom)) GTEST_SKIP() << rom << " is absent: skipped";
  expectSameFrame(rom, 3230, {});
}

}  // namespace
