// The debug console of lumacart on bad standard input: the end of input, a
// line of 1 MiB (cut to 4096 bytes), binary bytes, "show" followed by junk.
// The cartridge is all NOPs from 0x0100, so the n-th prompt shows pc
// 0x100 + n; each prompt ends with the clear sequence; after "continue" the
// program keeps running and prints only the remaining time of each frame.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/robustness/program_run.h"
#include "tests/support/machine_state.h"

namespace {

const std::string kClear = "\x1b[H\x1b[2J";

struct Prompt {
  unsigned pc = 0;
  std::string peek;  // what the prompt printed after the dump
};

// The prompts in out, and in rest what follows the last clear sequence.
std::vector<Prompt> prompts(const std::string& out, std::string& rest) {
  std::vector<Prompt> list;
  size_t start = 0;
  for (size_t clear = out.find(kClear); clear != std::string::npos;
       clear = out.find(kClear, start)) {
    const std::string segment = out.substr(start, clear - start);
    start = clear + kClear.size();
    Prompt p;
    const size_t pc = segment.rfind("\npc: ");
    const size_t end = segment.find("\n\n", pc == std::string::npos ? 0 : pc);
    if (segment.find("Flags:\n") == std::string::npos || pc == std::string::npos ||
        end == std::string::npos) {
      p.peek = "(no register dump) " + segment;
    } else {
      p.pc = static_cast<unsigned>(std::stoul(segment.substr(pc + 5, end - pc - 5), nullptr, 16));
      p.peek = segment.substr(end + 2);
    }
    list.push_back(p);
  }
  rest = out.substr(start);
  return list;
}

// The remaining-time line of a debug frame: 16.2ms, -3.2s, 1m5s, 850µs, ...
bool isDurationLine(std::string_view line) {
  if (line.starts_with('-')) line.remove_prefix(1);
  bool unit = false;
  for (std::string_view u : {"ns", "µs", "ms", "s"})
    if (line.ends_with(u)) {
      line.remove_suffix(u.size());
      unit = true;
      break;
    }
  if (!unit || line.empty() || !std::isdigit(static_cast<unsigned char>(line.front())) ||
      !std::isdigit(static_cast<unsigned char>(line.back())))
    return false;
  for (char c : line)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'h' && c != 'm')
      return false;
  return true;
}

// After the last prompt: at least one complete line, each a remaining time.
bool runsOnAfterTheLastPrompt(const std::string& rest) {
  if (rest.empty() || rest.back() != '\n') return false;
  size_t start = 0;
  for (size_t end = rest.find('\n'); end != std::string::npos; end = rest.find('\n', start)) {
    if (!isDurationLine(rest.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

class BadConsoleInput : public testing::Test {
 protected:
  void SetUp() override {
#ifndef LUMACART_PROGRAM
    GTEST_SKIP() << "built without the SDL program lumacart";
#else
    std::string why;
    display_ = TestDisplay(why);
    if (display_.empty()) GTEST_SKIP() << "no X server for the window: " << why;
    dir_ = TestFolder();
    std::vector<uint8_t> image = MakeImage(0x8000, 0x00);
    image[0x0150] = 0xA7;  // the byte the "show" case peeks at
    rom_ = dir_ + "/nops.gb";
    WriteFile(rom_, image);
#endif
  }

  // Runs lumacart -debug on input until its output satisfies until.
  RunResult run(const std::string& input, std::function<bool(const std::string&)> until) {
    const std::string inputPath = dir_ + "/input";
    WriteFile(inputPath, std::vector<uint8_t>(input.begin(), input.end()));
    RunSpec spec;
#ifdef LUMACART_PROGRAM
    spec.args = {LUMACART_PROGRAM, "-debug", "-rom", rom_};
#endif
    spec.input = inputPath;
    spec.env = {"DISPLAY=" + display_};
    spec.until = std::move(until);
    spec.linger = 0.2;
    return RunProgram(spec, dir_, "lumacart");
  }

  // Input that ends with "continue": the prompts must be exactly expected
  // (pc 0x101 on), and then the program runs on.
  void expectPromptsThenRunning(const std::string& input, const std::vector<std::string>& peeks,
                                std::optional<std::string> err = std::nullopt) {
    const RunResult r = run(input, [](const std::string& out) {
      std::string rest;
      prompts(out, rest);
      return runsOnAfterTheLastPrompt(rest);
    });
    ASSERT_EQ(CrashReport(r), "");
    EXPECT_TRUE(r.stopped) << "ended by itself with status " << r.status << ":\n" << r.err;
    std::string rest;
    const std::vector<Prompt> list = prompts(r.out, rest);
    ASSERT_EQ(list.size(), peeks.size()) << r.out.substr(0, 4000);
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].pc, 0x101 + i) << "prompt " << i;
      EXPECT_EQ(list[i].peek, peeks[i]) << "prompt " << i;
    }
    EXPECT_TRUE(runsOnAfterTheLastPrompt(rest)) << rest.substr(0, 4000);
    if (err) {
      EXPECT_EQ(r.err, *err);
    }
  }

  std::string display_, dir_, rom_;
};

// The end of input stops the prompting as "continue" would: no flood of
// prompts, the run goes on. Input that ends without a line feed, or inside
// "show", ends the same way once a read finds nothing more.
TEST_F(BadConsoleInput, EndOfInputRunsOnAsAfterContinue) {
  expectPromptsThenRunning("", {""});
  expectPromptsThenRunning("\n\n", {"", "", ""});
  expectPromptsThenRunning("x\nshow\n0150", {"", "167\n"});
}

// Only the first 4096 bytes of a line are kept, noted once on the error
// stream: a line of 1 MiB is one unknown word; the commands after it count.
TEST_F(BadConsoleInput, LineOfOneMebibyteIsOneUnknownWord) {
  const std::string note =
      "debug console: a line longer than 4096 bytes; the rest of it is ignored\n";
  expectPromptsThenRunning(std::string(1 << 20, 'x') + "\ncontinue\n", {"", ""}, note);
  expectPromptsThenRunning(std::string(4096, 'x') + "\ncontinue\n", {"", ""}, "");
}

TEST_F(BadConsoleInput, BinaryBytesAreUnknownWords) {
  // Bytes without letters, so that no line spells a command by chance.
  std::vector<char> bytes;
  for (int b = 0; b < 256; ++b)
    if (b != '\n' && !(b >= 'A' && b <= 'Z') && !(b >= 'a' && b <= 'z'))
      bytes.push_back(static_cast<char>(b));
  std::mt19937 random(7);
  std::string input;
  for (int line = 0; line < 64; ++line) {
    for (int i = 0; i < 40; ++i) input.push_back(bytes[random() % bytes.size()]);
    input.push_back('\n');
  }
  expectPromptsThenRunning(input + "continue\n", std::vector<std::string>(65, ""));
}

TEST_F(BadConsoleInput, ShowWithJunkPeeksOnlyAtAnAddress) {
  using namespace std::string_literals;
  expectPromptsThenRunning(
      "show\nzz\n\n"                // no hexadecimal digit: nothing
      "show\n0150junk\n\n"          // the first four characters: the byte at 0x0150
      "show\n\n\n"                  // no word: "show" itself is parsed, and fails
      "show\n\x80\xff\x00\x01\n\n"  // binary: nothing
      "show   junk\nG\n\n"          // words after the command are ignored
      "continue\n"s,
      {"", "167\n", "", "", "", ""});
}

}  // namespace
