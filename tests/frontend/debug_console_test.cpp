#include "frontend/debug_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpu/cpu.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"

namespace {

constexpr char kClear[] = "\x1b[H\x1b[2J";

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
      {"m\r\n", 1000}, {"S\n", 0},    {"step\n", 0},   {"\n", 0},          {"", 0},  // end of input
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

TEST_F(Console, EndOfInputPromptsAfterEveryInstruction) {
  input("");
  debugPrompt(in_, out_);
  debugPrompt(in_, out_);
  const std::string once = regs.String() + "\n" + kClear;
  EXPECT_EQ(output(), once + once);
  EXPECT_EQ(debugcount, 0);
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

}  // namespace
