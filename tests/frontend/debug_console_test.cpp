#include "frontend/debug_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "machine/frame_loop.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"

namespace {

constexpr char kClear[] = "\x1b[H\x1b[2J";

// A stream of size bytes of fill, then the text, made as it is read: a line
// longer than memory would hold costs nothing to give.
struct Generated {
  size_t size;
  char fill;
  std::string text;
  size_t at = 0;
};

std::FILE* generatedStream(Generated& g) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, size_t n) -> ssize_t {
    Generated& s = *static_cast<Generated*>(cookie);
    size_t given = 0;
    for (; given < n && s.at < s.size + s.text.size(); ++given, ++s.at)
      buf[given] = s.at < s.size ? s.fill : s.text[s.at - s.size];
    return static_cast<ssize_t>(given);
  };
  return fopencookie(&g, "r", io);
}

// A line keeps its first 4096 bytes; of a longer one the rest is read and
// dropped, noted once on the error stream; the next line is whole.
TEST(DebugConsole, ALongLineIsCutAndTheNextLineIsWhole) {
  for (const size_t size : {size_t{4095}, size_t{4096}, size_t{4097}, size_t{1} << 24}) {
    SCOPED_TRACE(size);
    Generated g{size, 'x', "\ns\n"};
    std::FILE* in = generatedStream(g);
    ASSERT_NE(in, nullptr);
    char* errBuf = nullptr;
    size_t errSize = 0;
    std::FILE* err = open_memstream(&errBuf, &errSize);
    const std::string line = readLine(in, err);
    EXPECT_EQ(line, std::string(std::min(size, kMaxConsoleLine), 'x'));
    EXPECT_EQ(readLine(in, err), "s");
    std::fclose(err);
    EXPECT_EQ(std::string(errBuf, errSize),
              size > kMaxConsoleLine
                  ? "debug console: a line longer than 4096 bytes; the rest of it is ignored\n"
                  : "");
    std::free(errBuf);
    std::fclose(in);
  }
}

TEST(DebugConsole, FirstWordOfALine) {
  const struct {
    const char* line;
    const char* word;
  } cases[] = {
      {"", ""},
      {"   \t ", ""},
      {"s", "s"},
      {"  s  ", "s"},
      {"show ff44", "show"},
      {"\tm\r", "m"},
      {"continue\r", "continue"},
      {"ff44 1234", "ff44"},
      {"\r", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstWord(c.line), c.word) << '"' << c.line << '"';
}

TEST(DebugConsole, Hex4Scan) {
  const struct {
    const char* word;
    std::optional<int> value;
  } cases[] = {
      {"ff44", 0xFF44},    {"FF44", 0xFF44},      {"Ff4", 0xFF4},         {"0", 0},
      {"0x10", 0},        // no prefix: the scan stops at x
      {"12345", 0x1234},  // at most four characters
      {"-1", -1},          {"+a", 0xA},           {"-fff", -0xFFF},       {"-ffff", -0xFFF},
      {"1g", 1},           {"", std::nullopt},    {"show", std::nullopt}, {"-", std::nullopt},
      {"+", std::nullopt}, {"x10", std::nullopt}, {"--1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHex4(c.word), c.value) << '"' << c.word << '"';
}

// The console on memory streams: input is fixed text, output is collected.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearMachine();
    out_ = open_memstream(&outBuf_, &outSize_);
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override {
    if (in_) std::fclose(in_);
    std::fclose(out_);
    std::free(outBuf_);
    ClearMachine();
  }
  void input(const std::string& text) {
    inText_ = text;
    in_ = fmemopen(inText_.data(), inText_.size(), "r");
    ASSERT_NE(in_, nullptr);
  }
  std::string output() {
    std::fflush(out_);
    return std::string(outBuf_, outSize_);
  }
  std::string restOfInput() {
    std::string rest;
    for (int c; (c = std::fgetc(in_)) != EOF;) rest.push_back(static_cast<char>(c));
    return rest;
  }

  std::string inText_ = "";
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  char* outBuf_ = nullptr;
  size_t outSize_ = 0;
};

TEST_F(Console, PromptIsTheDumpAnEmptyLineAndTheClearSequence) {
  regs = registers{0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xFFFE, 0x0101};
  input("s\n");
  debugPrompt(in_, out_);
  EXPECT_EQ(output(),
            "Flags:\nZERO: true\nSUBTRACT: false\nHALFCARRY: true\nCARRY: true\nRegistos:\n"
            "a: 1\nf: B0\nb: 0\nc: 13\nd: 0\ne: D8\nh: 1\nl: 4D\n\nsp: FFFE\npc: 101\n\n" +
                std::string(kClear));
}

TEST_F(Console, Commands) {
  const struct {
    const char* line;
    int64_t count;
  } cases[] = {
      {"s\n", 100},    {"m\n", 1000}, {"h\n", 400000}, {"continue\n", -1}, {"  s and more\n", 100},
      {"m\r\n", 1000}, {"S\n", 0},    {"step\n", 0},   {"\n", 0},          {"s", 100},
      {"", -1},  // the end of input: run on, as after "continue"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    debugcount = 0;
    input(c.line);
    debugPrompt(in_, out_);
    EXPECT_EQ(debugcount, c.count);
    std::fclose(in_);
    in_ = nullptr;
  }
}

TEST_F(Console, ShowPrintsTheByteThroughTheBusThenWaitsForALine) {
  ram[0xFF44] = 153;
  ram[0x0000] = 7;
  ram[0x1234] = 0x42;
  ram[0xFFFF] = 0x1F;
  ram[0xFF00] = 0x20;  // direction keys selected
  keys = 0xEF;         // right held
  const struct {
    const char* address;
    const char* printed;
  } cases[] = {
      {"ff44", "153\n"}, {"FF44 junk", "153\n"}, {"0x10", "7\n"}, {"12345", "66\n"},
      {"-1", "31\n"},    {"ff00", "238\n"},      {"", ""},        {"zz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const size_t before = output().size();
    debugcount = 0;
    input(std::string("show\n") + c.address + "\nany line\nnext\n");
    debugPrompt(in_, out_);
    const std::string printed = output().substr(before);
    const std::string dump = regs.String() + "\n";
    EXPECT_EQ(printed, dump + c.printed + kClear);
    EXPECT_EQ(debugcount, 0);
    EXPECT_EQ(restOfInput(), "next\n");  // three lines taken: show, the address, the wait
    std::fclose(in_);
    in_ = nullptr;
  }
}

// A prompt that finds no more input prints its dump and clear sequence once,
// then the console is silent as after "continue": no prompt after every
// instruction. The input may also end inside "show".
TEST_F(Console, EndOfInputStopsThePrompting) {
  const std::string dump = regs.String() + "\n";
  const struct {
    const char* input;
    int prompts;  // until the console stops prompting
    std::string printed;
  } cases[] = {
      {"", 1, dump + kClear},
      {"x\n", 2, dump + kClear + dump + kClear},
      {"show", 1, dump + kClear},
      {"show\n10", 1, dump + "0\n" + kClear},
      {"show\n10\n", 1, dump + "0\n" + kClear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const size_t before = output().size();
    debugcount = 0;
    input(c.input);
    int prompts = 0;
    for (int step = 0; step < 50; ++step) {
      const size_t printed = output().size();
      debugStep(in_, out_);
      if (output().size() != printed) ++prompts;
    }
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_EQ(debugcount, -1);
    EXPECT_EQ(output().substr(before), c.printed);
    std::fclose(in_);
    in_ = nullptr;
  }
}

// Unreadable input (a descriptor open only for writing) ends the same way.
TEST_F(Console, AFailingReadStopsThePrompting) {
  in_ = std::fopen("/dev/null", "w");
  ASSERT_NE(in_, nullptr);
  debugcount = 0;
  debugPrompt(in_, out_);
  EXPECT_EQ(debugcount, -1);
}

// Counts the instructions after which the console prompts, on a cartridge
// that loops on JR -2 at 0x0100.
class Countdown : public Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    std::vector<uint8_t> image = MakeImage(0x8000, 0);
    image[0x0100] = 0x18;
    image[0x0101] = 0xFE;
    LoadTestImage(image);
    Reset();
  }
  // Runs n instructions; returns the 1-based numbers of those that prompted.
  std::vector<long> run(long n) {
    std::vector<long> prompts;
    for (long i = 1; i <= n; ++i) {
      const size_t before = output().size();
      Execute();
      debugStep(in_, out_);
      if (output().size() != before) prompts.push_back(i);
    }
    return prompts;
  }
};

TEST_F(Countdown, FirstPromptAfterTheFirstInstructionThenAfterTheCountPlusOne) {
  const struct {
    const char* command;
    long after;
  } cases[] = {{"s", 101}, {"m", 1001}, {"h", 400001}, {"show", 1}, {"x", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    debugcount = 0;
    const bool show = std::string(c.command) == "show";
    input(std::string(c.command) + (show ? "\n0\n\n" : "\n") + "continue\n");
    const std::vector<long> prompts = run(c.after + 1000);
    EXPECT_EQ(prompts, (std::vector<long>{1, 1 + c.after}));
    EXPECT_EQ(debugcount, -1);
    std::fclose(in_);
    in_ = nullptr;
  }
}

// A cartridge that waits for V-blank with HALT, four instructions a frame:
//   0x0100 di; ld a,1; ldh (0xFF),a    IE = V-blank, no interrupt entered
//   0x0105 xor a; ldh (0x0F),a         IF cleared
//   0x0108 halt
//   0x0109 jr 0x0105
// The console on the frame loop, shortcuts and all; the plain steps are the
// reference.
template <bool kShort>
struct ConsoleHost : FrameHost {
  static constexpr bool kShortcuts = kShort;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  int64_t cycles = 0;
  std::vector<int64_t> promptCycles;  // cycles run when each prompt came
  std::vector<int> promptLy;

  void execute() {
    const long before = std::ftell(out);
    ExecuteDebug(in, out);
    if (std::ftell(out) != before) {
      promptCycles.push_back(cycles + cicles_op);
      promptLy.push_back(Ly);
    }
  }
  void stepped(int64_t n) { cycles += n; }
};

class HaltedConsole : public Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    start();
  }
  void start() {
    ClearMachine();
    std::vector<uint8_t> image = MakeImage(0x8000, 0);
    const uint8_t code[] = {0xF3, 0x3E, 0x01, 0xE0, 0xFF, 0xAF, 0xE0, 0x0F, 0x76, 0x18, 0xFA};
    std::copy(std::begin(code), std::end(code), image.begin() + 0x100);
    LoadTestImage(image);
    Reset();
  }
  template <bool kShort>
  ConsoleHost<kShort> run(const std::string& commands) {
    ConsoleHost<kShort> host;
    if (in_) std::fclose(in_);
    input(commands);
    host.in = in_;
    host.out = out_;
    for (int frame = 0; frame < 60; ++frame) RunFrame(host, /*below=*/true);
    return host;
  }
};

// Only executed instructions count: "s" over 25 waits for V-blank runs 101
// instructions, some 24 LCD frames, not 101 idle steps of 4 cycles; an empty
// line on the halted CPU runs until it wakes at line 144 and executes the JR.
TEST_F(HaltedConsole, IdleHaltedStepsRunSilently) {
  const ConsoleHost<true> host = run<true>("s\n\ncontinue\n");
  ASSERT_EQ(host.promptCycles.size(), 3u) << output();
  // 0x0101 after the DI; after the 101st instruction from there, the 25th HALT.
  const std::vector<size_t> pcs = {output().find("pc: 101\n"), output().find("pc: 109\n"),
                                   output().find("pc: 105\n")};
  EXPECT_TRUE(pcs[0] < pcs[1] && pcs[1] < pcs[2] && pcs[2] != std::string::npos) << output();
  const int64_t waited = host.promptCycles[1] - host.promptCycles[0];
  EXPECT_GT(waited, 23 * kLcdFrameCycles);
  EXPECT_LT(waited, 25 * kLcdFrameCycles);
  const int64_t woke = host.promptCycles[2] - host.promptCycles[1];
  EXPECT_GT(woke, 0);
  EXPECT_LE(woke, kLcdFrameCycles);
  EXPECT_EQ(host.promptLy[2], 144);

  // The halted stretches booked at once give the same console as the plain steps.
  const std::string withShortcuts = output();
  start();
  const ConsoleHost<false> plain = run<false>("s\n\ncontinue\n");
  EXPECT_EQ(plain.promptCycles, host.promptCycles);
  EXPECT_EQ(plain.cycles, host.cycles);
  EXPECT_EQ(output().substr(withShortcuts.size()), withShortcuts);
}

// A CPU that stops or locks up fetches nothing, so its steps prompt no
// more than a halted one's, on the full hardware. The cartridge selects both
// joypad groups (as the boot program leaves P1) and runs, at 0x0100, STOP
// and then NOP, NOP; or an undefined opcode. An empty line at the prompt
// after STOP waits for the NOP, which runs only once A is pressed, two
// frames in; the locked CPU never prompts again.
struct StopConsoleHost : ConsoleHost<true> {
  int64_t pressAt = 0;  // 0: no press
  void input() {
    if (pressAt != 0 && cycles >= pressAt) setKeys(0xEF);
  }
  int64_t inputHorizon() const {
    return pressAt == 0 || cycles >= pressAt ? kNoHorizon : pressAt - cycles;
  }
};

TEST_F(Console, StoppedAndLockedStepsDoNotPrompt) {
  const struct {
    const char* what;
    uint8_t first, second;
    int64_t pressAt;
    size_t prompts;
  } cases[] = {
      {"stopped until A", 0x10, 0x00, 2 * kLcdFrameCycles, 3},
      {"locked up", 0xD3, 0x00, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = MakeImage(0x8000, 0);
    const uint8_t code[] = {c.first, c.second, 0x00, 0x00, 0x18, 0xFE};  // ...; nop; nop; jr $
    std::copy(std::begin(code), std::end(code), image.begin() + 0x100);
    ASSERT_EQ(StartMachine(image, "stop.gb", kFullHardware), "");
    if (in_) std::fclose(in_);
    input("\n\ncontinue\n");
    StopConsoleHost host;
    host.in = in_;
    host.out = out_;
    host.pressAt = c.pressAt;
    for (int frame = 0; frame < 4; ++frame) RunFrame(host, /*below=*/true);
    ASSERT_EQ(host.promptCycles.size(), c.prompts) << output();
    if (c.prompts == 3) {
      EXPECT_LT(host.promptCycles[0], 100);
      EXPECT_GE(host.promptCycles[1], c.pressAt);
      EXPECT_LT(host.promptCycles[1], c.pressAt + 100);
    }
    EXPECT_EQ(restOfInput(), c.prompts == 3 ? "" : "\ncontinue\n");
  }
}

}  // namespace
