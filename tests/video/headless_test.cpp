// lumacart-headless end to end: --screenshot against a reference image that a
// person has looked at and against the core's own frame loop on both
// hardware settings, and --hold on a small cartridge that reports the joypad
// through the serial port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hardware.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "tests/video/png_read.h"
#include "video/video.h"

namespace {

struct HeadlessResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// A path as one shell word.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

HeadlessResult runHeadless(const std::string& arguments) {
  HeadlessResult run;
  const std::string errPath =
      testing::TempDir() + "headless_stderr_" + std::to_string(getpid()) + ".txt";
  const std::string command = quoted(LUMACART_HEADLESS) + " " + arguments + " 2>" + quoted(errPath);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int wait = pclose(pipe);
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  std::ifstream err(errPath, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::filesystem::remove(errPath);
  return run;
}

// The verdict's screen is the same on both settings.
TEST(HeadlessScreenshot, CombinedCpuCartridgeMatchesTheReference) {
  const std::string rom = std::string(LUMACART_SHARED_DIR) + "/testroms/cpu_instrs/cpu_instrs.gb";
  if (!std::filesystem::exists(rom)) GTEST_SKIP() << "test cartridge not found: " << rom;
  const std::string reference = std::string(LUMACART_REFERENCE_DIR) + "/cpu_instrs.png";
  const std::string out = testing::TempDir() + "cpu_instrs_screenshot.png";
  for (const char* setting : {"basic", "full"}) {
    SCOPED_TRACE(setting);
    std::filesystem::remove(out);

    const HeadlessResult run =
        runHeadless(std::string("--hardware ") + setting + " --frames 4000 --screenshot " +
                    quoted(out) + " " + quoted(rom));
    ASSERT_EQ(run.status, 0);

    GreyImage expected, actual;
    ASSERT_EQ(ReadGreyPng(reference, expected), "");
    ASSERT_EQ(ReadGreyPng(out, actual), "");
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    size_t differing = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i)
      if (actual.pixels[i] != expected.pixels[i]) ++differing;
    EXPECT_EQ(differing, 0u) << "pixels differ from " << reference << "; this run's picture is "
                             << out;
  }
}

struct KeepingHost : FrameHost {
  KeepingHost() { keepsLastFrame = true; }
};

// The runner's screenshot after N of its frames is the last frame the core's
// own loop finished in as many system frames, on both settings, for the
// mid-line cartridge, whose picture differs between them.
TEST(HeadlessScreenshot, IsTheCoreLoopsLastFrameOnBothSettings) {
  const std::string rom = std::string(LUMACART_PICTURE_DIR) + "/midline.gb";
  std::ifstream in(rom, std::ios::binary);
  ASSERT_TRUE(in) << rom;
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  const std::string out = testing::TempDir() + "midline_screenshot.png";
  std::vector<std::vector<uint8_t>> shown;
  for (const Hardware& setting : {kBasicHardware, kFullHardware}) {
    const std::string name(HardwareName(setting));
    SCOPED_TRACE(name);
    std::filesystem::remove(out);
    ASSERT_EQ(runHeadless("--hardware " + name + " --frames 30 --screenshot " + quoted(out) + " " +
                          quoted(rom))
                  .status,
              0);
    GreyImage screenshot;
    ASSERT_EQ(ReadGreyPng(out, screenshot), "");
    ASSERT_EQ(StartMachine(image, "midline.gb", setting), "");
    KeepingHost host;
    for (int f = 0; f < 30; ++f) RunFrame(host);
    std::vector<uint8_t> grey;
    for (int i = 0; i < kScreenWidth * kScreenHeight; ++i) grey.push_back(LastFrame()[4 * i]);
    ClearMachine();
    EXPECT_EQ(grey, screenshot.pixels);
    shown.push_back(grey);
  }
  std::filesystem::remove(out);
  EXPECT_NE(shown[0], shown[1]) << "the settings draw the mid-line cartridge alike";
}

// A 32 KiB cartridge without banking, written under name in the test's
// temporary folder (tests may run at once, so each uses a name of its own).
// It selects the button keys, enables the joypad interrupt (whose handler only
// returns) and sends the joypad register's value through the serial port each
// time it changes, starting with the first value read.
std::string writeJoypadCartridge(const std::string& name) {
  std::vector<uint8_t> image(0x8000, 0x00);
  image[0x0060] = 0xD9;                              // reti
  const uint8_t start[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0x0150
  std::copy(std::begin(start), std::end(start), image.begin() + 0x0100);
  const uint8_t program[] = {
      0x3E, 0x10,  // ld a,0x10
      0xE0, 0x00,  // ldh (0x00),a: select the button keys
      0x3E, 0x10,  // ld a,0x10
      0xE0, 0xFF,  // ldh (0xFF),a: IE = joypad
      0xFB,        // ei
      0x06, 0xFF,  // ld b,0xFF
      0xF0, 0x00,  // loop: ldh a,(0x00)
      0xB8,        // cp b
      0x28, 0xFB,  // jr z,loop
      0x47,        // ld b,a
      0xE0, 0x01,  // ldh (0x01),a
      0x3E, 0x81,  // ld a,0x81
      0xE0, 0x02,  // ldh (0x02),a
      0x18, 0xF2,  // jr loop
  };
  std::copy(std::begin(program), std::end(program), image.begin() + 0x0150);
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  return path;
}

TEST(HeadlessHold, ButtonsAreHeldOverTheirFrames) {
  const std::string rom = writeJoypadCartridge("joypad_report_hold.gb");
  // Standard output holds exactly what the cartridge sent; the joypad
  // interrupt's "JOYPAD" lines go to standard error.
  const struct {
    const char* arguments;
    std::string expected;
    int joypad;  // "JOYPAD" lines
  } cases[] = {
      {"--frames 3", "\xDF", 0},
      {"--frames 5 --hold a:2:3", "\xDF\xDE\xDF", 1},
      {"--frames 2 --hold a:1:1", "\xDE\xDF", 1},
      {"--frames 2 --hold a:2:2", "\xDF\xDE", 1},
      {"--frames 6 --hold a:6:9", "\xDF\xDE", 1},
      {"--frames 6 --hold a:7:9", "\xDF", 0},
      {"--frames 5 --hold a:2:3 --hold b:3:4", "\xDF\xDE\xDC\xDD\xDF", 2},
      {"--frames 3 --hold start:2:2", "\xDF\xD7\xDF", 1},
      {"--frames 3 --hold select:2:2", "\xDF\xDB\xDF", 1},
      {"--frames 3 --hold down:2:2", "\xDF", 1},  // a direction: not in the selected group
  };
  for (const auto& c : cases) {
    const HeadlessResult run =
        runHeadless(std::string("--serial ") + c.arguments + " " + quoted(rom));
    EXPECT_EQ(run.status, 0) << c.arguments;
    EXPECT_EQ(run.out, c.expected) << c.arguments;
    std::string joypad;
    for (int i = 0; i < c.joypad; ++i) joypad += "JOYPAD\n";
    EXPECT_EQ(run.err, joypad) << c.arguments;
  }
  std::filesystem::remove(rom);
}

TEST(HeadlessOptions, BadValuesEndWithStatusTwo) {
  const std::string rom = writeJoypadCartridge("joypad_report_options.gb");
  const std::string out = testing::TempDir() + "never_written.png";
  std::filesystem::remove(out);
  for (const char* arguments : {"--hold z:1:2", "--hold a:3:2", "--hold a:0:2", "--hold a:1",
                                "--hold a:1:x", "--hold a", "--hold", "--screenshot"}) {
    const HeadlessResult run = runHeadless(std::string(arguments) + " " + quoted(rom));
    EXPECT_EQ(run.status, 2) << arguments;
  }
  // One frame of the loop's budget is shorter than an LCD frame: nothing to write.
  EXPECT_EQ(runHeadless("--frames 1 --screenshot " + quoted(out) + " " + quoted(rom)).status, 2);
  EXPECT_FALSE(std::filesystem::exists(out));
  const std::string unwritable = testing::TempDir() + "no-such-folder/x.png";
  EXPECT_EQ(runHeadless("--frames 2 --screenshot " + quoted(unwritable) + " " + quoted(rom)).status,
            2);
  EXPECT_EQ(runHeadless("--frames 2 --screenshot " + quoted(out) + " " + quoted(rom)).status, 0);
  EXPECT_TRUE(std::filesystem::exists(out));
  std::filesystem::remove(out);
  std::filesystem::remove(rom);
}

}  // namespace
