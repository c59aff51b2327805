/*
 * Reads the argument list in one left-to-right pass and builds the usage listing. ParseOptions
 * splits each option into a name and an optional value, then stores the value by name. Refusals
 * and help requests leave through refuse, which sets usage and error together. Options stored
 * before that point stay in the result, so usage tells whether the values count.
 */
#include "frontend/options.h"

namespace {

// Matches whole spellings only; on failure out keeps its earlier value.
bool parseBool(std::string_view text, bool& out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == t) return out = true, true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (text == f) return out = false, true;
  return false;
}

ParsedOptions refuse(ParsedOptions parsed, std::string error) {
  parsed.usage = true;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    // Catches what is left after the dashes: "---x" leaves "-x" and "-=x" leaves "=x".
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return refuse(parsed, "bad flag syntax: " + arg);
    // Advances before the value is read, so that i already names the argument a separate value
    // would come from.
    ++i;

    bool hasValue = false;
    std::string value;
    // Only the first '=' splits: "-rom=a=b" gives "a=b", and "-rom=" gives an empty value without
    // taking the next argument.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    if (name == "debug") {
      if (!hasValue) {
        parsed.debug = true;
      } else if (!parseBool(value, parsed.debug)) {
        return refuse(parsed, "invalid boolean value \"" + value + "\" for -debug: parse error");
      }
    } else if (name == "rom" || name == "hardware") {
      if (!hasValue) {
        if (i == args.size()) return refuse(parsed, "flag needs an argument: -" + name);
        // Taken whatever it looks like: "-rom -debug" sets rom to "-debug" and leaves debug alone.
        value = args[i++];
      }
      if (name == "rom") {
        parsed.rom = value;
      } else if (const std::optional<Hardware> named = HardwareNamed(value)) {
        parsed.hardware = *named;
      } else {
        return refuse(parsed, "invalid value \"" + value +
                                  "\" for flag -hardware: basic or full");
      }
    } else if (name == "h" || name == "help") {
      return refuse(parsed, "");
    } else {
      return refuse(parsed, "flag provided but not defined: -" + name);
    }
  }
  return parsed;
}

std::string UsageText(std::string_view program) {
  std::string text = "Usage of ";
  text += program;
  text +=
      ":\n"
      "  -debug\n"
      "    \tSet to true to enable debugging\n"
      "  -hardware string\n"
      "    \tThe machine: basic, the window's own, or full, every cartridge controller with\n"
      "    \tsound and battery saves in a .sav beside the cartridge (default \"basic\")\n"
      "  -rom string\n"
      "    \tPath to rom file (default \"Bc.gb\")\n";
  return text;
}
