// Both programs in hostile surroundings: standard descriptors closed at
// start, standard output that cannot be written, no display, a video driver
// that does not exist. Each ends with a reason and a failure status, or runs
// as it should, and never crashes, hangs or loses output without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/frontend/child_process.h"
#include "tests/robustness/program_run.h"
#include "tests/support/machine_state.h"

namespace {

const std::string kClear = "\x1b[H\x1b[2J";

// A 32 KiB cartridge that sends 'x' through the serial port for ever.
std::vector<uint8_t> sender() {
  std::vector<uint8_t> image = MakeImage(0x8000, 0x00);
  const uint8_t code[] = {
      0x00, 0xC3, 0x50, 0x01,  // nop; jp 0x0150
  };
  const uint8_t loop[] = {
      0x3E, 0x78, 0xE0, 0x01,  // ld a,'x'; ldh (0x01),a
      0x3E, 0x81, 0xE0, 0x02,  // ld a,0x81; ldh (0x02),a
      0x18, 0xF6,              // jr 0x0150
  };
  std::copy(std::begin(code), std::end(code), image.begin() + 0x100);
  std::copy(std::begin(loop), std::end(loop), image.begin() + 0x150);
  return image;
}

std::string writeImage(const std::string& dir, const std::vector<uint8_t>& image) {
  const std::string path = dir + "/cartridge.gb";
  WriteFile(path, image);
  return path;
}

std::string describe(const RunResult& run) {
  if (run.stopped) return "still running when stopped";
  if (!run.exited) return "ended by a signal";
  return "exited with " + std::to_string(run.status) + ", stderr: " + run.err;
}

// ---- lumacart-headless ----

struct HeadlessCase {
  const char* name;
  std::vector<int> closed;
  std::string output;  // standard output's file, when not the test's own
  std::vector<std::string> args;
  int status;
  const char* error;  // the standard error stream, whole
};

const HeadlessCase kHeadlessCases[] = {
    {"serial_into_closed_output",
     {1},
     "",
     {"--frames", "200", "--serial"},
     2,
     "lumacart-headless: cannot write standard output: Bad file descriptor\n"},
    {"serial_into_a_full_disk",
     {},
     "/dev/full",
     {"--frames", "200", "--serial"},
     2,
     "lumacart-headless: cannot write standard output: No space left on device\n"},
    {"stats_into_closed_output",
     {1},
     "",
     {"--frames", "2", "--stats"},
     2,
     "lumacart-headless: cannot write standard output: Bad file descriptor\n"},
    {"stats_into_a_full_disk",
     {},
     "/dev/full",
     {"--frames", "2", "--stats"},
     2,
     "lumacart-headless: cannot write standard output: No space left on device\n"},
    // Nothing goes to standard output: nothing is lost.
    {"no_output_into_closed_output", {1}, "", {"--frames", "2"}, 0, ""},
    {"all_three_closed", {0, 1, 2}, "", {"--frames", "2"}, 0, ""},
    // The run ends at the first frame whose output could not be written.
    {"endless_serial_into_a_full_disk",
     {},
     "/dev/full",
     {"--frames", "1000000000", "--serial"},
     2,
     "lumacart-headless: cannot write standard output: No space left on device\n"},
};

void PrintTo(const HeadlessCase& c, std::ostream* os) { *os << c.name; }

class HeadlessSurroundings : public testing::TestWithParam<HeadlessCase> {};

TEST_P(HeadlessSurroundings, ReportsWhatIsLost) {
  const HeadlessCase& c = GetParam();
  const std::string dir = TestFolder();
  RunSpec spec;
  spec.args = {LUMACART_HEADLESS};
  spec.args.insert(spec.args.end(), c.args.begin(), c.args.end());
  spec.args.push_back(writeImage(dir, sender()));
  spec.closed = c.closed;
  spec.output = c.output;
  spec.seconds = 20;
  const RunResult run = RunProgram(spec, dir, "headless");
  ASSERT_EQ(CrashReport(run), "");
  ASSERT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.status, c.status);
  if (std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end()) {
    EXPECT_EQ(run.err, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadlessSurroundings, testing::ValuesIn(kHeadlessCases),
                         [](const testing::TestParamInfo<HeadlessCase>& p) {
                           return std::string(p.param.name);
                         });

// With all three standard descriptors closed, the files the runner opens
// itself are not taken for standard output.
TEST(HeadlessSurroundings, OutputFilesWithEveryStandardDescriptorClosed) {
  const std::string dir = TestFolder();
  RunSpec spec;
  spec.args = {LUMACART_HEADLESS, "--frames",         "3",
               "--serial",        "--dump-ram",       dir + "/ram.bin",
               "--screenshot",    dir + "/frame.png", writeImage(dir, sender())};
  spec.closed = {0, 1, 2};
  spec.seconds = 20;
  const RunResult run = RunProgram(spec, dir, "headless");
  ASSERT_EQ(CrashReport(run), "");
  ASSERT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.status, 2) << "the serial bytes were lost without a failure";
  // A failed run leaves no files of its own behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/ram.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/frame.png"));
}

// ---- lumacart ----

#ifdef LUMACART_PROGRAM

class WindowSurroundings : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    display_ = TestDisplay(why);
    if (display_.empty()) GTEST_SKIP() << "no X server for the window: " << why;
    dir_ = TestFolder();
    rom_ = writeImage(dir_, MakeImage(0x8000, 0x00));
  }

  RunSpec windowRun(std::vector<std::string> extra = {}) const {
    RunSpec spec;
    spec.args = {LUMACART_PROGRAM, "-rom", rom_};
    spec.args.insert(spec.args.end(), extra.begin(), extra.end());
    spec.env = {"DISPLAY=" + display_};
    spec.seconds = 30;
    return spec;
  }

  std::string display_, dir_, rom_;
};

// Escape, pressed and released in the window, ends it with status 0: the
// window is alive and reads its events, whatever descriptors were closed.
TEST_F(WindowSurroundings, ClosedDescriptorsLeaveTheWindowAlive) {
  if (!InPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
  for (const std::vector<int>& closed : {std::vector<int>{1}, {0}, {2}, {0, 1, 2}}) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + name);
    RunSpec spec = windowRun();
    spec.closed = closed;
    // After Escape's SDL_Quit has unloaded the GL driver, what the driver still
    // holds can't be named in a leak suppression (as in the window tests).
    const char* asan = std::getenv("ASAN_OPTIONS");
    spec.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    bool found = false;
    spec.started = [&](pid_t pid) {
      Child app;
      app.pid = pid;
      const std::string id = LumacartWindow(app, display_);
      found = !id.empty();
      if (found)
        RunCommand({"xdotool", "windowfocus", "--sync", id, "key", "Escape"}, display_,
                   Millis(15000));
    };
    spec.seconds = 20;
    const RunResult run = RunProgram(spec, dir_, "lumacart");
    ASSERT_EQ(CrashReport(run), "");
    EXPECT_TRUE(found) << "no window shown";
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.status, 0);
  }
}

// With standard input closed the debug console finds no input at its first
// prompt and the run goes on freely: the remaining time of each frame only.
TEST_F(WindowSurroundings, DebugConsoleWithStandardInputClosedRunsOn) {
  RunSpec spec = windowRun({"-debug"});
  spec.closed = {0};
  spec.until = [](const std::string& out) {
    const size_t clear = out.find(kClear);
    return clear != std::string::npos && Count(out.substr(clear), "\n") >= 20;
  };
  const RunResult run = RunProgram(spec, dir_, "lumacart");
  ASSERT_EQ(CrashReport(run), "");
  ASSERT_TRUE(run.stopped) << describe(run);
  EXPECT_EQ(Count(run.out, "Flags:"), 1u) << run.out.substr(0, 2000);
  EXPECT_EQ(Count(run.out, kClear), 1u);
}

TEST_F(WindowSurroundings, NoDisplayIsAFailureWithItsReason) {
  RunSpec spec = windowRun();
  spec.env = {};
  spec.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  spec.seconds = 20;
  const RunResult run = RunProgram(spec, dir_, "lumacart");
  ASSERT_EQ(CrashReport(run), "");
  ASSERT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.status, 2);
  // The system libraries SDL tries may say more before it.
  const std::string reason =
      "no display found for the window: set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland)\n";
  ASSERT_GE(run.err.size(), reason.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - reason.size()), reason);
  EXPECT_EQ(run.out, "");
}

// A driver without a screen that the user asks for by name is the user's choice.
TEST_F(WindowSurroundings, AnOffscreenDriverAskedForRuns) {
  RunSpec spec = windowRun();
  spec.env = {"SDL_VIDEODRIVER=offscreen"};
  spec.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  spec.until = [](const std::string& out) { return out.find("}\n") != std::string::npos; };
  spec.linger = 0.5;
  const RunResult run = RunProgram(spec, dir_, "lumacart");
  ASSERT_EQ(CrashReport(run), "");
  EXPECT_TRUE(run.stopped) << describe(run);
  EXPECT_EQ(run.out.rfind("rom: {title:", 0), 0u) << run.out;
}

// SDL cannot make the window: its text, status 2, and nothing left behind
// (the sanitizer build's leak check would report it).
TEST_F(WindowSurroundings, AVideoDriverThatDoesNotExistIsAFailure) {
  RunSpec spec = windowRun();
  spec.env = {"DISPLAY=" + display_, "SDL_VIDEODRIVER=bogus"};
  const RunResult run = RunProgram(spec, dir_, "lumacart");
  ASSERT_EQ(CrashReport(run), "");
  ASSERT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.status, 2);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
  EXPECT_EQ(run.out, "");
}

#endif

}  // namespace
