// The debug console reading a fuzzed standard input: the input is the stream
// the console reads, to its end and one prompt beyond.
//
// The machine is a blank one after the power-on reset (ram zero, so every
// instruction is a NOP and each dump differs from the last). After every
// instruction the console's countdown runs as the debug frame loop runs it.
// A count set by "s", "m" or "h" is cut short to its last step, and after
// "continue" has been seen to silence the console the count is set back to 0,
// so that every line of the input is read.
//
// Besides the sanitizers, it checks the shape of every prompt's output (the
// dump with its empty line, at most one byte in decimal, the clear sequence),
// that the console neither reads nor prints between prompts, and the word
// reader and the "%4X" parse on the input as one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cpu/cpu.h"
#include "cpu/registers.h"
#include "frontend/debug_console.h"
#include "tests/support/machine_state.h"

namespace {

constexpr int kMaxPrompts = 4096;
constexpr std::string_view kClear = "\x1b[H\x1b[2J";

[[noreturn]] void fault(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_console: %s: \"%.*s\"\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void checkWordReaders(std::string_view line) {
  const std::string_view word = FirstWord(line);
  if (!word.empty()) {
    const size_t at = static_cast<size_t>(word.data() - line.data());
    if (word.data() < line.data() || at + word.size() > line.size())
      fault("the word lies outside its line", word);
    for (size_t i = 0; i < at; ++i)
      if (!isBlank(line[i])) fault("the word skips a character other than a blank", line);
    if (at + word.size() < line.size() && !isBlank(line[at + word.size()]))
      fault("the word stops before a blank", word);
  }
  for (char c : word)
    if (isBlank(c)) fault("a blank inside the word", word);

  if (const std::optional<int> value = ParseHex4(word))
    if (*value < -0xFFF || *value > 0xFFFF) fault("a \"%4X\" value beyond four characters", word);
}

// One prompt's output: the dump and its empty line, a peeked byte or nothing,
// the clear sequence.
void checkPrompt(std::string_view printed, const std::string& dump) {
  if (printed.substr(0, dump.size()) != dump)
    fault("the prompt does not open with the dump", printed);
  printed.remove_prefix(dump.size());
  if (printed.size() < kClear.size() || printed.substr(printed.size() - kClear.size()) != kClear)
    fault("the prompt does not end with the clear sequence", printed);
  printed.remove_suffix(kClear.size());
  if (printed.empty()) return;
  if (printed.size() < 2 || printed.size() > 4 || printed.back() != '\n')
    fault("the peek is not one byte in decimal", printed);
  int value = 0;
  for (char c : printed.substr(0, printed.size() - 1)) {
    if (c < '0' || c > '9') fault("the peek is not one byte in decimal", printed);
    value = value * 10 + (c - '0');
  }
  if (value > 255 || (printed[0] == '0' && printed.size() > 2))
    fault("the peek is not one byte in decimal", printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkWordReaders(std::string_view(reinterpret_cast<const char*>(data), size));

  FILE* in =
      size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "r") : std::fopen("/dev/null", "r");
  char* printed = nullptr;
  size_t printedSize = 0;
  FILE* out = open_memstream(&printed, &printedSize);
  if (in == nullptr || out == nullptr) fault("no streams for the console");

  ClearMachine();
  Reset();
  for (int prompts = 0; prompts < kMaxPrompts;) {
    Execute();
    const bool prompting = debugcount == 0;
    const std::string dump = prompting ? regs.String() + "\n" : std::string();
    const size_t before = printedSize;
    const long readBefore = std::ftell(in);
    const bool lastPrompt = prompting && std::feof(in);

    debugStep(in, out);
    std::fflush(out);
    const std::string_view text(printed + before, printedSize - before);
    if (prompting) {
      checkPrompt(text, dump);
      ++prompts;
      if (lastPrompt) break;
    } else if (!text.empty() || std::ftell(in) != readBefore) {
      fault("the console acts between prompts", text);
    }

    switch (debugcount) {
      case 0:
      case 1:
        break;
      case 100:
      case 1000:
      case 400000:
        debugcount = 1;
        break;
      case -1:
        if (!prompting) debugcount = 0;
        break;
      default:
        fault("a count no command sets", std::to_string(debugcount));
    }
  }

  std::fclose(in);
  std::fclose(out);
  std::free(printed);
  return 0;
}
