// The demo in the program's own window, in an Xvfb of its own: the picture
// against the headless frame of the same scene, a key press, Escape. The
// tests skip when Xvfb, xdotool or xwd is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/demo/demo_run.h"
#include "tests/frontend/child_process.h"

namespace {

namespace fs = std::filesystem;

// A screen capture in X's window dump format, as xwd writes it: the header's
// 25 big-endian 32-bit fields, the window name, the colour map, the pixels.
struct Capture {
  int width = 0, height = 0;
  std::vector<uint8_t> grey;  // the green channel, row by row
};

std::string readXwd(const std::string& path, Capture& out) {
  const std::vector<uint8_t> file = ReadWholeFile(path);
  auto field = [&](size_t i) -> uint32_t {
    const size_t at = 4 * i;
    return (uint32_t{file[at]} << 24) | (uint32_t{file[at + 1]} << 16) |
           (uint32_t{file[at + 2]} << 8) | file[at + 3];
  };
  if (file.size() < 100) return path + " is too short for a window dump";
  const uint32_t headerSize = field(0), format = field(2), byteOrder = field(7);
  const uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), greenMask = field(15);
  const uint32_t colours = field(19);
  out.width = static_cast<int>(field(4));
  out.height = static_cast<int>(field(5));
  if (format != 2 || bitsPerPixel != 32 || greenMask == 0)
    return path + ": not a 32-bit true-colour picture";
  const size_t pixels = headerSize + 12 * size_t{colours};
  if (file.size() < pixels + size_t{bytesPerLine} * static_cast<size_t>(out.height))
    return path + " is cut short";
  int shift = 0;
  while (!((greenMask >> shift) & 1)) ++shift;
  out.grey.clear();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* p = &file[pixels + size_t{bytesPerLine} * y + 4 * static_cast<size_t>(x)];
      const uint32_t value = byteOrder == 0
                                 ? p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24)
                                 : (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
      out.grey.push_back(static_cast<uint8_t>((value & greenMask) >> shift));
    }
  }
  return "";
}

void pause(int ms) { std::this_thread::sleep_for(Millis(ms)); }

class DemoWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
      if (!InPath(tool)) {
        skipReason_ = std::string(tool) +
                      " is not installed (Debian packages xvfb, xdotool, x11-apps): skipped";
        return;
      }
    }
    display_ = StartXvfb(xvfb_, skipReason_);
    if (display_.empty()) skipReason_ += ": skipped";
  }
  static void TearDownTestSuite() { StopXvfb(xvfb_); }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    char name[] = "/tmp/lumacart-demo-window-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    // What tools/run starts.
    app_ = StartChild({LUMACART_PROGRAM, "-rom", LUMACART_DEMO_IMAGE}, dir_, display_);
    ASSERT_GT(app_.pid, 0) << "could not start " << LUMACART_PROGRAM;
    window_ = LumacartWindow(app_, display_);
    ASSERT_FALSE(window_.empty()) << "no window; " << app_.stderrText;
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window_}));
  }
  void TearDown() override {
    StopChild(app_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::optional<std::string> xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args, display_, Millis(15000));
  }

  static inline Child xvfb_;
  static inline std::string display_;
  static inline std::string skipReason_;
  std::string dir_;
  std::string window_;
  Child app_;
};

// B (X) holds the scene still and Start (Q) starts it again, so the window
// shows the scene's first frame, the one the headless runner gives with the
// same buttons. Only the two counters depend on time: the timer's (row 1,
// columns 6-9) and the count of joypad interrupts, which the key's auto-repeat
// raises (columns 16-17).
TEST_F(DemoWindow, ShowsTheDemoStretchedOverTheWindow) {
  ASSERT_TRUE(xdotool({"keydown", "x"}));
  pause(300);
  ASSERT_TRUE(xdotool({"keydown", "q"}));
  pause(200);  // longer than a frame: the demo reads the buttons once a frame
  ASSERT_TRUE(xdotool({"keyup", "q"}));
  pause(500);
  const std::string dump = dir_ + "/window.xwd";
  ASSERT_TRUE(
      RunCommand({"xwd", "-silent", "-id", window_, "-out", dump}, display_, Millis(15000)));
  ASSERT_TRUE(xdotool({"keyup", "x"}));

  Capture capture;
  ASSERT_EQ(readXwd(dump, capture), "");
  ASSERT_EQ(capture.width, 256);
  ASSERT_EQ(capture.height, 256);
  const DemoRun frame = RunDemo(40, {"b:1:40", "start:20:25"});
  ASSERT_EQ(frame.error, "");

  auto counter = [](int x, int y) {
    return y >= kStatusTop + 8 && ((x >= 6 * 8 && x < 10 * 8) || (x >= 16 * 8 && x < 18 * 8));
  };
  int differing = 0, compared = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      // Scaled up with each window pixel taking the frame pixel under its centre.
      const int sx = (2 * x + 1) * 160 / 512, sy = (2 * y + 1) * 144 / 512;
      if (counter(sx, sy)) continue;
      ++compared;
      differing += capture.grey[static_cast<size_t>(256 * y + x)] != frame.pixel(sx, sy);
    }
  }
  EXPECT_GT(compared, 60000);
  EXPECT_EQ(differing, 0) << "window pixels differ from the headless frame scaled up";
}

TEST_F(DemoWindow, AKeyPressPrintsJoypad) {
  ASSERT_TRUE(ReadUntil(
      app_, [&] { return app_.stdoutText.find("}\n") != std::string::npos; }, Millis(10000)));
  EXPECT_EQ(app_.stdoutText.find("JOYPAD"), std::string::npos) << "before any key";
  ASSERT_TRUE(xdotool({"keydown", "z"}));
  EXPECT_TRUE(ReadUntil(
      app_, [&] { return app_.stdoutText.find("JOYPAD\n") != std::string::npos; }, Millis(5000)))
      << app_.stdoutText;
  ASSERT_TRUE(xdotool({"keyup", "z"}));
}

TEST_F(DemoWindow, EscapeReleaseEndsItWithStatusZero) {
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  const std::optional<int> status = WaitForExit(app_, Millis(5000));
  ASSERT_TRUE(status) << "still running after Escape";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
