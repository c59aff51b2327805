// Bad cartridge images and command lines against the real programs: each case
// ends with its message and exit status, or runs, and never crashes (no
// signal, no sanitizer report). lumacart-headless runs every case; lumacart
// runs them in a window on a private X server where Xvfb is installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/robustness/program_run.h"
#include "tests/support/machine_state.h"

namespace {

// Puts nop; jp 0x0150 at the entry, code at 0x0150, and at 0x0200 a routine
// that sends a through the serial port (SB, then SC = 0x81).
std::vector<uint8_t> withProgram(std::vector<uint8_t> image, std::vector<uint8_t> code) {
  const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
  const uint8_t send[] = {0xE0, 0x01, 0x3E, 0x81, 0xE0, 0x02, 0xC9};
  std::copy(std::begin(entry), std::end(entry), image.begin() + 0x100);
  std::copy(code.begin(), code.end(), image.begin() + 0x150);
  std::copy(std::begin(send), std::end(send), image.begin() + 0x200);
  return image;
}

// Selects bank 5 of an image of two and a quarter banks (0x9000 bytes, type
// 1), sends the bytes at 0x4000 and 0x5000, then selects bank 0x7F and sends
// the byte at 0x4000. Bank n's first byte is n.
std::vector<uint8_t> bankBeyondImage() {
  const std::vector<uint8_t> code = {
      0x3E, 0x05, 0xEA, 0x00, 0x20,        // bank 5
      0xFA, 0x00, 0x40, 0xCD, 0x00, 0x02,  // send (0x4000)
      0xFA, 0x00, 0x50, 0xCD, 0x00, 0x02,  // send (0x5000)
      0x3E, 0x1F, 0xEA, 0x00, 0x20,        // low bits 0x1F
      0x3E, 0x03, 0xEA, 0x00, 0x40,        // high bits 3
      0xFA, 0x00, 0x40, 0xCD, 0x00, 0x02,  // send (0x4000)
      0x18, 0xFE,                          // jr $
  };
  return withProgram(MakeImage(0x9000, 0x01), code);
}

// Six banks, bank n's first byte n. Selects bank 3 and sends the byte at
// 0x4000; in RAM banking mode writes 3 to 0x4000 and sends it again; back in
// ROM banking mode sets the high bits to 1 (bank 0x23) and sends it again.
// Types 1 to 3 send 3, 3, 5 (0x23 is 35, bank 5 of six); every other type
// keeps bank 1 and sends 1, 1, 1.
std::vector<uint8_t> typeSweepImage(uint8_t type) {
  const std::vector<uint8_t> code = {
      0x3E, 0x03, 0xEA, 0x00, 0x20,        // bank 3
      0xFA, 0x00, 0x40, 0xCD, 0x00, 0x02,  // send
      0x3E, 0x01, 0xEA, 0x00, 0x60,        // RAM mode
      0x3E, 0x03, 0xEA, 0x00, 0x40,        // RAM bank 3
      0xFA, 0x00, 0x40, 0xCD, 0x00, 0x02,  // send
      0x3E, 0x00, 0xEA, 0x00, 0x60,        // ROM mode
      0x3E, 0x01, 0xEA, 0x00, 0x40,        // high bits 1
      0xFA, 0x00, 0x40, 0xCD, 0x00, 0x02,  // send
      0x18, 0xFE,                          // jr $
  };
  return withProgram(MakeImage(0x18000, type), code);
}

std::string writeImage(const std::string& dir, const std::vector<uint8_t>& image) {
  const std::string path = dir + "/cartridge.gb";
  WriteFile(path, image);
  return path;
}

struct ImageCase {
  const char* name;
  std::string (*make)(const std::string& dir);  // writes the input in dir, returns its path
  bool runs;
  // Refused: the line on the error stream, %s standing for the path. Runs:
  // the loader's line (the window prints it on standard output, the headless
  // runner on its error stream), or nothing.
  const char* message;
  std::string serial;  // runs: what the cartridge sends through the serial port
  bool needsOrdinaryUser;
};

const ImageCase kImageCases[] = {
    {"missing_file", [](const std::string& dir) { return dir + "/absent.gb"; }, false,
     "open %s: No such file or directory", "", false},
    {"directory",
     [](const std::string& dir) {
       std::filesystem::create_directory(dir + "/folder.gb");
       return dir + "/folder.gb";
     },
     false, "read %s: Is a directory", "", false},
    {"unreadable_file",
     [](const std::string& dir) {
       const std::string path = writeImage(dir, MakeImage(0x8000, 0x00));
       chmod(path.c_str(), 0);
       return path;
     },
     false, "open %s: Permission denied", "", true},
    {"empty_file", [](const std::string& dir) { return writeImage(dir, {}); }, false,
     "%s: image of 0 bytes is shorter than the 16384 bytes of bank 0", "", false},
    {"bytes_100", [](const std::string& dir) { return writeImage(dir, MakeImage(100, 0)); }, false,
     "%s: image of 100 bytes is shorter than the 16384 bytes of bank 0", "", false},
    {"bytes_0x3FFF", [](const std::string& dir) { return writeImage(dir, MakeImage(0x3FFF, 0)); },
     false, "%s: image of 16383 bytes is shorter than the 16384 bytes of bank 0", "", false},
    {"type1_bytes_0x4000",
     [](const std::string& dir) { return writeImage(dir, MakeImage(0x4000, 0x01)); }, false,
     "%s: image of 16384 bytes of cartridge type 1 is shorter than the 32768 bytes of banks 0 and "
     "1",
     "", false},
    {"rom_only_bytes_0x6000",
     [](const std::string& dir) { return writeImage(dir, MakeImage(0x6000, 0x00)); }, true,
     "ERRO no bankn, copiados 8192", "", false},
    {"over_8_MiB",
     [](const std::string& dir) { return writeImage(dir, MakeImage((8u << 20) + 1, 0x01)); }, false,
     "%s: image of 8388609 bytes is larger than any cartridge (at most 8388608)", "", false},
    {"bank_beyond_the_image",
     [](const std::string& dir) { return writeImage(dir, bankBeyondImage()); }, true, "",
     // bank 5 of 3 is bank 2, 0xFF past the image's end; bank 0x7F is bank 1
     std::string("\x02\xFF\x01", 3), false},
};

// Test names show the case's name, not its bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

std::string withPath(const char* message, const std::string& path) {
  std::string text = message;
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
  return text;
}

// True when text holds line as a whole line.
bool hasLine(const std::string& text, const std::string& line) {
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    if ((at == 0 || text[at - 1] == '\n') && text.compare(at + line.size(), 1, "\n") == 0)
      return true;
  return false;
}

// The header line lumacart prints once the image is loaded.
bool headerPrinted(const std::string& out) {
  const size_t at = out.find("rom: {title:");
  return at != std::string::npos && out.find("}\n", at) != std::string::npos;
}

RunSpec headlessRun(const std::string& path) {
  RunSpec spec;
  spec.args = {LUMACART_HEADLESS, "--frames", "3", "--serial", path};
  return spec;
}

#ifdef LUMACART_PROGRAM
// lumacart on the image, stopped half a second after it printed the header.
RunSpec windowRun(const std::string& path, const std::string& display) {
  RunSpec spec;
  spec.args = {LUMACART_PROGRAM, "-rom", path};
  spec.env = {"DISPLAY=" + display};
  spec.until = headerPrinted;
  spec.linger = 0.5;
  return spec;
}
#endif

class BadImage : public testing::TestWithParam<ImageCase> {};

TEST_P(BadImage, Headless) {
  const ImageCase& c = GetParam();
  if (c.needsOrdinaryUser && geteuid() == 0)
    GTEST_SKIP() << "running as root, which reads any file: this case needs an ordinary user";
  const std::string dir = TestFolder();
  const std::string path = c.make(dir);
  const RunResult run = RunProgram(headlessRun(path), dir, "headless");
  ASSERT_EQ(CrashReport(run), "");
  ASSERT_TRUE(run.exited);
  if (c.runs) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.serial);
    EXPECT_EQ(run.err, *c.message ? std::string(c.message) + "\n" : "");
  } else {
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, withPath(c.message, path) + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_P(BadImage, Window) {
#ifndef LUMACART_PROGRAM
  GTEST_SKIP() << "built without the SDL program lumacart";
#else
  const ImageCase& c = GetParam();
  if (c.needsOrdinaryUser && geteuid() == 0)
    GTEST_SKIP() << "running as root, which reads any file: this case needs an ordinary user";
  std::string why;
  const std::string display = TestDisplay(why);
  if (display.empty()) GTEST_SKIP() << "no X server for the window: " << why;
  const std::string dir = TestFolder();
  const std::string path = c.make(dir);
  const RunResult run = RunProgram(windowRun(path, display), dir, "lumacart");
  ASSERT_EQ(CrashReport(run), "");
  if (c.runs) {
    EXPECT_TRUE(run.stopped) << "ended by itself with status " << run.status << ":\n" << run.err;
    EXPECT_TRUE(headerPrinted(run.out)) << run.out;
    if (*c.message) {
      EXPECT_TRUE(hasLine(run.out, c.message)) << run.out;
      EXPECT_LT(run.out.find(c.message), run.out.find("rom: {title:"))
          << "the loader's line comes before the header line:\n"
          << run.out;
    }
  } else {
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(hasLine(run.err, withPath(c.message, path))) << run.err;
    EXPECT_FALSE(headerPrinted(run.out)) << run.out;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, BadImage, testing::ValuesIn(kImageCases),
                         [](const testing::TestParamInfo<ImageCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(CartridgeTypes, EveryTypeByteRunsHeadless) {
  const std::string dir = TestFolder();
  for (int type = 0; type <= 0xFF; ++type) {
    SCOPED_TRACE("cart_type " + std::to_string(type));
    const std::string path = writeImage(dir, typeSweepImage(static_cast<uint8_t>(type)));
    const RunResult run = RunProgram(headlessRun(path), dir, "headless");
    ASSERT_EQ(CrashReport(run), "");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    const bool banked = type >= 1 && type <= 3;
    EXPECT_EQ(run.out, banked ? "\x03\x03\x05" : "\x01\x01\x01");
  }
}

// The window program shares the loader with the headless runner; one type of
// each kind is enough to show that it runs them and prints the type.
class CartridgeType : public testing::TestWithParam<int> {};

TEST_P(CartridgeType, RunsInTheWindow) {
#ifndef LUMACART_PROGRAM
  GTEST_SKIP() << "built without the SDL program lumacart";
#else
  std::string why;
  const std::string display = TestDisplay(why);
  if (display.empty()) GTEST_SKIP() << "no X server for the window: " << why;
  const int type = GetParam();
  const std::string dir = TestFolder();
  const std::string path = writeImage(dir, typeSweepImage(static_cast<uint8_t>(type)));
  const RunResult run = RunProgram(windowRun(path, display), dir, "lumacart");
  ASSERT_EQ(CrashReport(run), "");
  EXPECT_TRUE(run.stopped) << "ended by itself with status " << run.status << ":\n" << run.err;
  EXPECT_NE(run.out.find(" cart_type:" + std::to_string(type) + " "), std::string::npos) << run.out;
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, CartridgeType,
                         testing::Values(0x00, 0x01, 0x02, 0x03, 0x04, 0x13, 0x80, 0xFF));

struct OptionCase {
  const char* name;
  bool window;  // lumacart, else lumacart-headless
  std::vector<std::string> args;
  std::vector<std::string> lines;  // expected among the lines of the error stream
};

const OptionCase kOptionCases[] = {
    {"undefined", true, {"-bogus"}, {"flag provided but not defined: -bogus", "  -rom string"}},
    {"debug_maybe",
     true,
     {"-debug=maybe"},
     {"invalid boolean value \"maybe\" for -debug: parse error", "  -rom string"}},
    {"headless_undefined",
     false,
     {"--bogus", "game.gb"},
     {"lumacart-headless: unrecognized option '--bogus'",
      "usage: lumacart-headless [options] ROM"}},
    {"headless_debug_maybe",
     false,
     {"-debug=maybe", "game.gb"},
     {"lumacart-headless: invalid option -- 'd'", "usage: lumacart-headless [options] ROM"}},
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class BadOption : public testing::TestWithParam<OptionCase> {};

// Refused before any window is made, so no X server is needed.
TEST_P(BadOption, EndsWithTheUsage) {
  const OptionCase& c = GetParam();
  std::vector<std::string> args;
  if (c.window) {
#ifndef LUMACART_PROGRAM
    GTEST_SKIP() << "built without the SDL program lumacart";
#else
    args.push_back(LUMACART_PROGRAM);
#endif
  } else {
    args.push_back(LUMACART_HEADLESS);
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  const std::string dir = TestFolder();
  RunSpec spec;
  spec.args = args;
  spec.seconds = 30;
  const RunResult run = RunProgram(spec, dir, "run");
  ASSERT_EQ(CrashReport(run), "");
  ASSERT_TRUE(run.exited) << "still running: the options were taken";
  EXPECT_EQ(run.status, 2);
  for (const std::string& line : c.lines) EXPECT_TRUE(hasLine(run.err, line)) << run.err;
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BadOption, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
