// The program itself in a real X server: each test process starts its own
// Xvfb, which picks a free display number. The tests skip when Xvfb (or, for
// the window queries and keys, xdotool) is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/frontend/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr char kClear[] = "\x1b[H\x1b[2J";
const Millis kStartTimeout{20000};

// A 32 KiB cartridge of type 0: NOP at 0x0100, JP 0x0150 past the header,
// NOPs from there to 0x7FFC and a jump back to 0x0150. The joypad vector
// returns at once; the program is free to enable the joypad interrupt.
std::vector<uint8_t> nopLoop(const std::string& title) {
  std::vector<uint8_t> image(0x8000, 0x00);
  image[0x0060] = 0xD9;  // RETI
  const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
  std::copy(std::begin(entry), std::end(entry), image.begin() + 0x0100);
  std::copy(title.begin(), title.end(), image.begin() + 0x0134);
  const uint8_t back[] = {0xC3, 0x50, 0x01};
  std::copy(std::begin(back), std::end(back), image.begin() + 0x7FFD);
  return image;
}

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    display_ = StartXvfb(xvfb_, skipReason_);
    if (display_.empty()) skipReason_ += ": the window tests are skipped";
  }
  static void TearDownTestSuite() { StopXvfb(xvfb_); }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    char tmpl[] = "/tmp/lumacart-window-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    StopChild(app_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  static void needXdotool() {
    if (!InPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
  }

  std::string writeImage(const std::string& name, const std::vector<uint8_t>& image) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return path;
  }

  void start(std::vector<std::string> args) {
    args.insert(args.begin(), LUMACART_PROGRAM);
    app_ = StartChild(args, dir_, display_);
    ASSERT_GT(app_.pid, 0) << "could not start " << LUMACART_PROGRAM;
  }

  bool waitForOutput(const std::string& text, Millis timeout = kStartTimeout) {
    return ReadUntil(
        app_, [&] { return app_.stdoutText.find(text) != std::string::npos; }, timeout);
  }

  std::optional<std::string> xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return RunCommand(args, display_, Millis(15000));
  }

  // The id of the program's window, once it is shown.
  std::string windowId() { return LumacartWindow(app_, display_); }

  bool stillRunning(Millis period) {
    return !ReadUntil(
        app_, [&] { return app_.status.has_value(); }, period);
  }

  static inline Child xvfb_;
  static inline std::string display_;
  static inline std::string skipReason_;
  std::string dir_;
  Child app_;
};

TEST_F(Window, PrintsTheHeaderLineWithTheTitlesZeroBytesRaw) {
  std::vector<uint8_t> image = nopLoop("LUMATEST");
  image[0x0148] = 1;     // rom_size
  image[0x0149] = 2;     // ram_size
  image[0x014C] = 3;     // version
  image[0x014D] = 0xA5;  // header checksum
  start({"-rom", writeImage("header.gb", image)});
  const std::string expected =
      "rom: {title:LUMATEST\0\0\0\0\0\0\0 cart_type:0 rom_size:1 ram_size:2 "
      "header_checksum:165 version:3}\n"s;
  ASSERT_TRUE(waitForOutput("}\n")) << app_.stderrText;
  EXPECT_EQ(app_.stdoutText, expected);
  EXPECT_TRUE(stillRunning(Millis(300))) << app_.stderrText;
}

// Control bytes in the title (C0, DEL, C1) would reach the terminal: each is
// shown as '?', so the field keeps its 15 bytes; zero bytes and all others
// go out as they are.
TEST_F(Window, ControlBytesOfTheTitleReachTheTerminalAsQuestionMarks) {
  const std::string title = "\x1b[2J\x07\x7f\xc3\xa9\x01\x1fZ\x9b\x80\x9f\xa0"s;
  start({"-rom", writeImage("title.gb", nopLoop(title))});
  ASSERT_TRUE(waitForOutput("}\n")) << app_.stderrText;
  EXPECT_EQ(app_.stdoutText,
            "rom: {title:?[2J??\xc3\xa9??Z???\xa0 cart_type:0 rom_size:0 ram_size:0 "
            "header_checksum:0 version:0}\n"s);
}

// The normal loop sleeps out each sixtieth of a second: the V-blank handler
// of this cartridge requests the joypad interrupt, whose "JOYPAD" line thus
// counts the frames the LCD finishes and presents, about 59.7 a second (the
// loop's frame of 69905 cycles is shorter than the LCD's of 70224).
TEST_F(Window, PresentsAboutSixtyFramesASecond) {
  std::vector<uint8_t> image = nopLoop("PACING");
  const uint8_t vblank[] = {0x3E, 0x10, 0xE0, 0x0F, 0xD9};  // ld a,0x10; ldh (0x0F),a; reti
  std::copy(std::begin(vblank), std::end(vblank), image.begin() + 0x0040);
  const uint8_t main[] = {0x3E, 0x11, 0xE0, 0xFF, 0xFB, 0x18, 0xFE};  // IE = V-blank, joypad; ei
  std::copy(std::begin(main), std::end(main), image.begin() + 0x0150);
  start({"-rom", writeImage("pacing.gb", image)});
  ASSERT_TRUE(waitForOutput("JOYPAD\n")) << app_.stderrText;
  const auto count = [&] {
    return std::count(app_.stdoutText.begin(), app_.stdoutText.end(), '\n');
  };
  const auto start = std::chrono::steady_clock::now();
  const long before = count();
  ReadUntil(
      app_, [] { return false; }, Millis(3000));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perSecond = (count() - before) / seconds;
  EXPECT_GE(perSecond, 50) << "frames presented a second";
  EXPECT_LE(perSecond, 70) << "frames presented a second";
}

TEST_F(Window, LoadsBcGbFromTheWorkingDirectoryByDefault) {
  writeImage("Bc.gb", nopLoop("DEFAULTCART"));
  start({});
  ASSERT_TRUE(waitForOutput("}\n")) << app_.stderrText;
  EXPECT_EQ(app_.stdoutText.rfind("rom: {title:DEFAULTCART\0\0\0\0 cart_type:0"s, 0), 0u)
      << app_.stdoutText;
}

TEST_F(Window, OpensA256By256WindowTitledLumacart) {
  needXdotool();
  start({"-rom", writeImage("window.gb", nopLoop("WINDOW"))});
  const std::string id = windowId();
  ASSERT_FALSE(id.empty()) << "no visible window named Lumacart; stderr: " << app_.stderrText;
  EXPECT_EQ(xdotool({"getwindowname", id}).value_or("?"), "Lumacart\n");
  const std::string geometry = xdotool({"getwindowgeometry", id}).value_or("");
  EXPECT_NE(geometry.find("Geometry: 256x256"), std::string::npos) << geometry;
}

TEST_F(Window, EscapeEndsTheProgramWithStatusZeroOnItsReleaseOnly) {
  needXdotool();
  start({"-rom", writeImage("escape.gb", nopLoop("ESCAPE"))});
  const std::string id = windowId();
  ASSERT_FALSE(id.empty()) << app_.stderrText;
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", id, "keydown", "Escape"}));
  EXPECT_TRUE(stillRunning(Millis(500))) << "ended on the press of Escape";
  ASSERT_TRUE(xdotool({"keyup", "Escape"}));
  const std::optional<int> status = WaitForExit(app_, Millis(5000));
  ASSERT_TRUE(status) << "still running after the release of Escape";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(Window, AKeyPressRequestsTheJoypadInterrupt) {
  needXdotool();
  std::vector<uint8_t> image = nopLoop("JOYPAD");
  const uint8_t enable[] = {0x3E, 0x10, 0xE0, 0xFF};  // LD A,0x10; LDH (0xFF),A: IE = joypad
  std::copy(std::begin(enable), std::end(enable), image.begin() + 0x0150);
  start({"-rom", writeImage("joypad.gb", image)});
  const std::string id = windowId();
  ASSERT_FALSE(id.empty()) << app_.stderrText;
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", id, "keydown", "z"}));
  EXPECT_TRUE(waitForOutput("JOYPAD\n", Millis(5000))) << app_.stdoutText;
  ASSERT_TRUE(xdotool({"keyup", "z"}));
}

TEST_F(Window, InterruptAndTerminateSignalsEndIt) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    start({"-rom", writeImage("signal.gb", nopLoop("SIGNAL"))});
    ASSERT_TRUE(waitForOutput("}\n")) << app_.stderrText;  // SDL is set up by now
    kill(app_.pid, sig);
    const std::optional<int> status = WaitForExit(app_, Millis(5000));
    ASSERT_TRUE(status) << "still running after the signal";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), sig);
    StopChild(app_);
    app_ = Child{};
  }
}

TEST_F(Window, AMissingCartridgeGivesTheReasonAndStatusTwo) {
  const std::string path = dir_ + "/absent.gb";
  start({"-rom", path});
  const std::optional<int> status = WaitForExit(app_, kStartTimeout);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 2);
  EXPECT_NE(app_.stderrText.find(path + ": No such file or directory"), std::string::npos)
      << app_.stderrText;
  EXPECT_EQ(app_.stdoutText, "");
}

TEST_F(Window, CommandLineErrorsAndHelpGiveTheUsageAndStatusTwo) {
  const struct {
    const char* arg;
    const char* error;
  } cases[] = {
      {"-bogus", "flag provided but not defined: -bogus\n"},
      {"-debug=maybe", "invalid boolean value \"maybe\" for -debug: parse error\n"},
      {"-h", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    start({c.arg});
    const std::optional<int> status = WaitForExit(app_, kStartTimeout);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    const std::string usage = std::string("Usage of ") + LUMACART_PROGRAM + ":\n";
    EXPECT_EQ(app_.stderrText.rfind(c.error + usage, 0), 0u) << app_.stderrText;
    EXPECT_NE(app_.stderrText.find("Path to rom file (default \"Bc.gb\")"), std::string::npos);
    EXPECT_NE(app_.stderrText.find("Set to true to enable debugging"), std::string::npos);
    EXPECT_EQ(app_.stdoutText, "");
    StopChild(app_);
    app_ = Child{};
  }
}

std::string dump(const char* pc) {
  return std::string(
             "Flags:\nZERO: true\nSUBTRACT: false\nHALFCARRY: true\nCARRY: true\nRegistos:\n"
             "a: 1\nf: B0\nb: 0\nc: 13\nd: 0\ne: D8\nh: 1\nl: 4D\n\nsp: FFFE\npc: ") +
         pc + "\n\n";
}

TEST_F(Window, DebugConsoleOnStandardInput) {
  start({"-debug", "-rom", writeImage("debug.gb", nopLoop("DEBUG"))});
  ASSERT_TRUE(waitForOutput("pc: 101\n\n")) << app_.stderrText;
  // "s": the next dump 101 instructions later (JP, then 100 NOPs from 0x0150).
  // "m": 1001 more; the LCD has then run 4420 cycles, 9 lines of 456. "show" ff44
  // prints LY, then waits for one more line. Then one instruction, and "continue".
  WriteInput(app_, "s\nm\nshow\nff44\n\ncontinue\n");
  const std::string header = "rom: {title:DEBUG" + std::string(10, '\0') +
                             " cart_type:0 rom_size:0 ram_size:0 header_checksum:0 version:0}\n";
  const std::string prompts = header + dump("101") + kClear + dump("1B4") + kClear + dump("59D") +
                              "9\n" + kClear + dump("59E") + kClear;
  // The remaining-time lines of the frames after "continue": a sleep is left in each.
  ASSERT_TRUE(ReadUntil(
      app_,
      [&] {
        return app_.stdoutText.size() > prompts.size() &&
               std::count(app_.stdoutText.begin() + static_cast<long>(prompts.size()),
                          app_.stdoutText.end(), '\n') >= 30;
      },
      Millis(10000)))
      << app_.stdoutText;
  ASSERT_EQ(app_.stdoutText.substr(0, prompts.size()), prompts);
  const std::string rest = app_.stdoutText.substr(prompts.size());
  // Each line a duration: an optional minus, digits (with h, m and a point), a unit.
  std::istringstream lines(rest);
  for (std::string line; std::getline(lines, line);) {
    const size_t unit = line.find_last_of("0123456789") + 1;  // npos + 1 is 0: no digit
    const std::string number = line.substr(0, unit), suffix = line.substr(unit);
    const bool known = suffix == "ns" || suffix == "\u00B5s" || suffix == "ms" || suffix == "s";
    EXPECT_TRUE(known && unit > 0 &&
                number.find_first_not_of("-0123456789.hm") == std::string::npos)
        << "not a remaining-time line: " << line;
  }
  EXPECT_EQ(rest.find("Flags"), std::string::npos);
}


// Environment variables for the children started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::string>> vars) {
    for (const auto& [name, value] : vars) {
      names_.push_back(name);
      setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const char* name : names_) unsetenv(name);
  }

 private:
  std::vector<const char*> names_;
};

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stereo frames of 16-bit samples, without those where both sides are 0:
// what SDL plays while its queue is empty.
std::vector<uint32_t> soundingFrames(const uint8_t* data, size_t bytes) {
  std::vector<uint32_t> frames;
  for (size_t at = 0; at + 4 <= bytes; at += 4) {
    uint32_t f;
    std::memcpy(&f, data + at, 4);
    if (f != 0) frames.push_back(f);
  }
  return frames;
}

// On the full hardware the banked cartridge plays through SDL's audio (the
// disk driver writes what it plays to a file) the samples the headless runner
// writes, and its battery RAM goes to a .sav beside the cartridge on SIGTERM,
// which still ends the program as the signal does; the runner then reads the
// same file and counts a second boot. The sound is compared from the first
// sample that isn't silence on both sides.
TEST_F(Window, FullHardwarePlaysTheRunnersSoundAndKeepsTheBatteryBesideTheCartridge) {
  const std::string rom = dir_ + "/banked.gb";
  fs::copy_file(LUMACART_BANKED_IMAGE, rom);
  const std::string played = dir_ + "/played.raw";
  {
    const ScopedEnv env{{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", played}};
    start({"-hardware", "full", "-rom", rom});
  }
  ASSERT_TRUE(waitForOutput("}\n")) << app_.stderrText;
  // 1.5 s of sound or more in the file (48000 stereo frames of 4 bytes a second).
  const bool enough = ReadUntil(
      app_, [&] { return fs::exists(played) && fs::file_size(played) >= 288000; }, Millis(20000));
  ASSERT_TRUE(enough) << app_.stderrText;
  kill(app_.pid, SIGTERM);
  const std::optional<int> status = WaitForExit(app_, Millis(5000));
  ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << app_.stderrText;
  EXPECT_EQ(app_.stderrText.find("no audio device"), std::string::npos) << app_.stderrText;

  const std::vector<uint8_t> save = readFile(dir_ + "/banked.sav");
  ASSERT_GE(save.size(), 4u * 0x2000) << "no battery save beside the cartridge";
  EXPECT_EQ(save[3 * 0x2000 + 0x100], 1) << "the boot count in RAM bank 3";

  ASSERT_TRUE(RunCommand({LUMACART_HEADLESS, "--hardware", "full", "--frames", "2", "--save-ram",
                          dir_ + "/banked.sav", "--dump-ram", dir_ + "/ram.bin", rom},
                         "", Millis(30000)));
  EXPECT_EQ(readFile(dir_ + "/ram.bin").at(0xC000), 2) << "the second boot, from the window's save";

  // The first boot's sound (the count's blocks take their time before the sound starts).
  const std::string wav = dir_ + "/runner.wav";
  ASSERT_TRUE(RunCommand({LUMACART_HEADLESS, "--hardware", "full", "--frames", "240", "--wav", wav,
                          rom}, "", Millis(30000)));

  const std::vector<uint8_t> raw = readFile(played), runner = readFile(wav);
  ASSERT_GT(runner.size(), 44u);
  const std::vector<uint32_t> window = soundingFrames(raw.data(), raw.size());
  const std::vector<uint32_t> reference = soundingFrames(runner.data() + 44, runner.size() - 44);
  ASSERT_GE(window.size(), 48000u) << "a second of sound or more";
  ASSERT_GE(reference.size(), window.size());
  const auto [at, ref] = std::mismatch(window.begin(), window.end(), reference.begin());
  EXPECT_EQ(at, window.end()) << "the window's sound differs from the runner's at stereo frame "
                              << (at - window.begin()) << " of " << window.size();
}

TEST_F(Window, BasicHardwareNamesTheControllerItLacksOnStandardErrorAndRunsOn) {
  start({"-rom", LUMACART_BANKED_IMAGE});
  ASSERT_TRUE(ReadUntil(
      app_, [&] { return app_.stderrText.find('\n') != std::string::npos; }, kStartTimeout));
  EXPECT_NE(app_.stderrText.find("cartridge type 0x1B needs the MBC5 bank controller"),
            std::string::npos) << app_.stderrText;
  EXPECT_NE(app_.stderrText.find("-hardware full"), std::string::npos) << app_.stderrText;
  EXPECT_EQ(std::count(app_.stderrText.begin(), app_.stderrText.end(), '\n'), 1) << app_.stderrText;
  EXPECT_TRUE(stillRunning(Millis(300)));
  EXPECT_EQ(app_.stdoutText.rfind("rom: {title:BANKED", 0), 0u) << app_.stdoutText;
  EXPECT_EQ(std::count(app_.stdoutText.begin(), app_.stdoutText.end(), '\n'), 1)
      << app_.stdoutText;
}

TEST_F(Window, FullHardwareWithoutAnAudioDevicePlaysSilentlyWithANote) {
  {
    const ScopedEnv env{{"SDL_AUDIODRIVER", "none-such"}};
    start({"-hardware=full", "-rom", writeImage("silent.gb", nopLoop("SILENT"))});
  }
  ASSERT_TRUE(waitForOutput("}\n")) << app_.stderrText;
  ASSERT_TRUE(ReadUntil(
      app_, [&] { return app_.stderrText.find('\n') != std::string::npos; }, kStartTimeout));
  EXPECT_EQ(app_.stderrText.rfind("no audio device", 0), 0u) << app_.stderrText;
  EXPECT_TRUE(stillRunning(Millis(500))) << app_.stderrText;
}

}  // namespace
