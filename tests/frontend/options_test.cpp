/*
 * Checks ParseOptions and UsageText against tables of argument lists, given without the program
 * name. One table holds lines that must parse, with the values they give; another holds lines that
 * must end in the usage text, with the error to show. The remaining tests cover the help text and
 * the choice of hardware. Each case parses its own list, so the order of the cases doesn't matter.
 */
#include "frontend/options.h"

#include <gtest/gtest.h>

namespace {

// Both values are compared in each case, so a line that sets only one also checks the other's
// default, Bc.gb or false.
struct Accepted {
  std::vector<std::string> args;
  std::string rom;
  bool debug;
};

TEST(Options, AcceptedCommandLines) {
  // -debug takes a value only after an equals sign: in "-debug false" it is on, and "false" ends
  // the parsing. An option given twice keeps its last value.
  const Accepted cases[] = {
      {{}, "Bc.gb", false},
      {{"-rom", "a.gb"}, "a.gb", false},
      {{"--rom", "a.gb"}, "a.gb", false},
      {{"-rom=a.gb"}, "a.gb", false},
      {{"--rom=a.gb"}, "a.gb", false},
      {{"-rom="}, "", false},
      {{"-rom=x=y.gb"}, "x=y.gb", false},
      {{"-rom", "-debug"},
       "-debug",
       false},  // a string option takes the next argument whatever it is
      {{"-rom", "a.gb", "-rom", "b.gb"}, "b.gb", false},
      {{"-debug"}, "Bc.gb", true},
      {{"--debug"}, "Bc.gb", true},
      {{"-debug", "-rom", "a.gb"}, "a.gb", true},
      {{"-debug=true"}, "Bc.gb", true},
      {{"-debug=1"}, "Bc.gb", true},
      {{"-debug=T"}, "Bc.gb", true},
      {{"-debug=True"}, "Bc.gb", true},
      {{"-debug=false"}, "Bc.gb", false},
      {{"-debug=0"}, "Bc.gb", false},
      {{"-debug=F"}, "Bc.gb", false},
      {{"-debug=FALSE"}, "Bc.gb", false},
      {{"-debug", "-debug=false"}, "Bc.gb", false},
      // Parsing stops at the first non-option, at a lone "-" and after "--".
      {{"-debug", "false"}, "Bc.gb", true},
      {{"a.gb", "-debug"}, "Bc.gb", false},
      {{"-", "-debug"}, "Bc.gb", false},
      {{"--", "-debug"}, "Bc.gb", false},
      {{"-rom", "a.gb", "--", "-bogus"}, "a.gb", false},
      {{"-debug", "x", "-bogus"}, "Bc.gb", true},
  };
  for (const Accepted& c : cases) {
    std::string line;
    // Tracing the whole line also suits the empty list, on which front() would be undefined.
    for (const std::string& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE("args:" + line);
    const ParsedOptions parsed = ParseOptions(c.args);
    EXPECT_FALSE(parsed.usage) << parsed.error;
    EXPECT_EQ(parsed.rom, c.rom);
    EXPECT_EQ(parsed.debug, c.debug);
  }
}

struct Refused {
  std::vector<std::string> args;
  std::string error;  // empty: a help request
};

TEST(Options, RefusedCommandLinesAndHelp) {
  // An undefined option is named with one dash however it was typed, so --bogus=1 gives -bogus,
  // while a syntax error quotes the argument unchanged. Names and hardware values are
  // case-sensitive.
  const Refused cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-Debug"}, "flag provided but not defined: -Debug"},
      {{"-debug", "-x"}, "flag provided but not defined: -x"},
      {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"-debug="}, "invalid boolean value \"\" for -debug: parse error"},
      {{"-rom"}, "flag needs an argument: -rom"},
      {{"---rom", "a.gb"}, "bad flag syntax: ---rom"},
      {{"-=a.gb"}, "bad flag syntax: -=a.gb"},
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--help"}, ""},
      {{"-rom", "a.gb", "-h"}, ""},
      {{"-hardware"}, "flag needs an argument: -hardware"},
      {{"-hardware", "Full"}, "invalid value \"Full\" for flag -hardware: basic or full"},
      {{"-hardware="}, "invalid value \"\" for flag -hardware: basic or full"},
  };
  for (const Refused& c : cases) {
    // front() needs at least one argument, which each case here has.
    SCOPED_TRACE(c.args.front());
    const ParsedOptions parsed = ParseOptions(c.args);
    EXPECT_TRUE(parsed.usage);
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(Options, UsageListsEachOptionWithItsHelpAndRomsDefault) {
  const std::string usage = UsageText("lumacart");
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(usage.rfind("Usage of lumacart:\n", 0), 0u) << usage;
  const size_t debug = usage.find("-debug\n");
  const size_t rom = usage.find("-rom string\n");
  ASSERT_NE(debug, std::string::npos) << usage;
  ASSERT_NE(rom, std::string::npos) << usage;
  // Searching from the option's position makes the test fail if the help comes only before the
  // name.
  EXPECT_NE(usage.find("Set to true to enable debugging", debug), std::string::npos);
  EXPECT_NE(usage.find("Path to rom file (default \"Bc.gb\")", rom), std::string::npos);
}

TEST(Options, HardwareIsBasicUnlessFullIsNamed) {
  const struct {
    std::vector<std::string> args;
    Hardware hardware;
    std::string rom;
  } cases[] = {
      {{"-rom", "a.gb"}, kBasicHardware, "a.gb"},
      {{"-hardware", "full", "-rom", "a.gb"}, kFullHardware, "a.gb"},
      {{"--hardware=full"}, kFullHardware, "Bc.gb"},
      {{"-hardware", "full", "-hardware=basic"}, kBasicHardware, "Bc.gb"},
  };
  // Checking rom as well shows that -hardware takes just one argument: after "-hardware full",
  // "-rom a.gb" must still be read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ParsedOptions parsed = ParseOptions(c.args);
    EXPECT_FALSE(parsed.usage) << parsed.error;
    EXPECT_EQ(parsed.hardware, c.hardware);
    EXPECT_EQ(parsed.rom, c.rom);
  }
  EXPECT_NE(UsageText("lumacart").find("-hardware string\n"), std::string::npos);
}

}  // namespace
