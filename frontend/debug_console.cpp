/*
 * Runs the CPU a step at a time and, when the shared countdown debugcount is at zero, stops to
 * talk on the given streams. ExecuteDebug steps, debugStep counts, and debugPrompt dumps the
 * registers and sets the next countdown from a command's first word. The helpers after it turn
 * input into lines, words and numbers and touch no machine state.
 */
#include "frontend/debug_console.h"

#include "cpu/cpu.h"
#include "machine/timed.h"
#include "memory/memory.h"

namespace {

constexpr char kClear[] = "\x1b[H\x1b[2J";  // cursor home, erase display

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// A read that found no line at all: the input had ended (or fails) before it.
bool ended(std::FILE* in, const std::string& line) {
  // An empty line leaves both flags clear, because reading stops at its line feed.
  return line.empty() && (std::feof(in) || std::ferror(in));
}

}  // namespace

void ExecuteDebug() { ExecuteDebug(stdin, stdout); }

void ExecuteDebug(std::FILE* in, std::FILE* out) {
  // A halted, stopped or locked CPU's step only lets time pass.
  const bool fetches = !halted && !cpuStopped;
  // fetches is sampled before this call, since the instruction run here may itself halt the CPU
  // and must still count.
  Execute();
  if (fetches) debugStep(in, out);
}

void debugStep(std::FILE* in, std::FILE* out) {
  if (debugcount == 0) {
    debugPrompt(in, out);
  } else if (debugcount != -1) {
    --debugcount;
  }
}

void debugPrompt(std::FILE* in, std::FILE* out) {
  write(out, regs.String() + "\n");
  const std::string command = readLine(in);
  std::string word(FirstWord(command));
  // Tested before the words: ended input also gives an empty word, which would prompt again after
  // every instruction.
  if (ended(in, command)) {
    debugcount = -1;  // no more input: run on as after "continue"
  } else if (word == "s") {
    debugcount = 100;
  } else if (word == "m") {
    debugcount = 1000;
  } else if (word == "h") {
    debugcount = 400000;
  } else if (word == "continue") {
    debugcount = -1;
  } else if (word == "show") {
    const std::string line = readLine(in);
    // On a blank address line word stays "show", which ParseHex4 rejects, so nothing is printed.
    if (const std::string_view next = FirstWord(line); !next.empty()) word = next;
    if (const std::optional<int> address = ParseHex4(word))
      write(out, std::to_string(readByte(static_cast<uint16_t>(*address))) + "\n");
    // The user presses Enter to go on; where the input ends first, it runs on.
    if (ended(in, line) || ended(in, readLine(in))) debugcount = -1;
  }
  write(out, kClear);
}

std::string readLine(std::FILE* in, std::FILE* err) {
  std::string line;
  int c;
  // The size is tested after the read, so a line of exactly 4096 bytes still has its line feed
  // consumed and draws no note.
  while ((c = std::fgetc(in)) != EOF && c != '\n' && line.size() < kMaxConsoleLine)
    line.push_back(static_cast<char>(c));
  if (c != EOF && c != '\n') {
    std::fprintf(err, "debug console: a line longer than %zu bytes; the rest of it is ignored\n",
                 kMaxConsoleLine);
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
    }
  }
  return line;
}

std::string_view FirstWord(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !isBlank(line[end])) ++end;
  return line.substr(start, end - start);
}

std::optional<int> ParseHex4(std::string_view word) {
  // The sign takes one of the four places: "-12AB" is cut to "-12A" and gives -298.
  word = word.substr(0, 4);
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  int value = 0;
  size_t digits = 0;
  for (; i < word.size() && hexDigit(word[i]) >= 0; ++i, ++digits)
    value = value * 16 + hexDigit(word[i]);
  if (digits == 0) return std::nullopt;
  return negative ? -value : value;
}
