// The debug console: after each instruction of the debug frame loop it may
// stop the machine, print the register dump and take one command from
// standard input.
//
// debugcount decides after each executed instruction: 0 prompts, -1 never
// prompts again, any other value counts down by one. A halted, stopped or
// locked CPU's idle steps execute nothing and run silently: they neither
// count nor prompt, so
// "s" over a wait for V-blank runs 101 real instructions, and stepping a
// halted CPU runs until it wakes and executes one (an interrupt entered on
// waking is part of that step). The commands set it: "s" 100,
// "m" 1000, "h" 400000 (the next prompt comes after that many instructions
// plus one), "continue" -1; "show" reads an address from the next line, prints
// the byte there in decimal and waits for one more line; any other word or an
// empty line prompts again after the next instruction. Only a line's first
// word counts; the rest of the line is ignored. Every prompt ends with the
// terminal clear sequence. When a read of the prompt finds the input ended
// (or failing) before any character, the console stops prompting as after
// "continue" and the run goes on freely; a last line without its line feed
// is still a command. A line keeps at most its first kMaxConsoleLine bytes:
// the rest of a longer one is read and dropped, with a note on the error
// stream, so that no input (a line that never ends, /dev/zero) grows memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// Execute(), then, when the step executed an instruction, the debug
// countdown on the console (stdin, stdout).
void ExecuteDebug();
void ExecuteDebug(std::FILE* in, std::FILE* out);

// The countdown after an instruction, prompting on in and out.
void debugStep(std::FILE* in, std::FILE* out);

// One prompt cycle: dump, command, clear sequence.
void debugPrompt(std::FILE* in, std::FILE* out);

inline constexpr size_t kMaxConsoleLine = 4096;

// The next line of in without its line feed, cut to kMaxConsoleLine bytes
// (noted once on err when it was longer); empty at the end of input.
std::string readLine(std::FILE* in, std::FILE* err = stderr);

// The first run of characters other than space, tab, carriage return and
// line feed; empty when the line has none.
std::string_view FirstWord(std::string_view line);

// The "%4X" scan: at most four characters, an optional sign then hexadecimal
// digits in either case, stopping at the first other character. Empty when
// no digit is read.
std::optional<int> ParseHex4(std::string_view word);
