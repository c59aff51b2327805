// The command line: the options rom, hardware and debug.
//
// Rules, as for Go's flag package: an option is -name or --name; a value is
// given as -name=value or, for rom and hardware, as the next argument
// (-rom path, -hardware full).
// The boolean debug is true when given alone and takes a value only as
// -debug=value (1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False).
// Parsing stops at the first argument that is not an option ("-" alone counts
// as one of those) or after a lone "--"; the rest is ignored. A later
// occurrence of an option overrides an earlier one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/hardware.h"

struct ParsedOptions {
  std::string rom = "Bc.gb";
  bool debug = false;
  Hardware hardware = kBasicHardware;  // basic or full
  bool usage = false;  // the command line is refused, or -h / -help asked for the usage
  std::string error;   // why it is refused; empty for a help request
};

// args: the arguments after the program name.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The usage listing: each option with its help text, and rom's default.
std::string UsageText(std::string_view program);
