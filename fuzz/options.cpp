// The command line of lumacart: the input is an argument list, its arguments
// separated by zero bytes (as they lie in memory), at most kMaxArgs of them.
//
// Besides the sanitizers, it checks that a refusal always comes with the usage
// and that an accepted line means what it says: giving the parsed rom and
// debug back in either written form parses to the same values.
#include "frontend/options.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxArgs = 64;

[[noreturn]] void fault(const char* what, const ParsedOptions& parsed) {
  std::fprintf(stderr, "fuzz_options: %s (rom \"%s\", debug %d, usage %d, error \"%s\")\n", what,
               parsed.rom.c_str(), parsed.debug, parsed.usage, parsed.error.c_str());
  std::abort();
}

void expectSame(const ParsedOptions& parsed, const std::vector<std::string>& again) {
  const ParsedOptions reparsed = ParseOptions(again);
  if (reparsed.usage || reparsed.rom != parsed.rom || reparsed.debug != parsed.debug)
    fault("the parsed values written back parse differently", reparsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  const char* text = reinterpret_cast<const char*>(data);
  for (size_t start = 0; start <= size && args.size() < kMaxArgs;) {
    size_t end = start;
    while (end < size && data[end] != 0) ++end;
    args.emplace_back(text + start, end - start);
    start = end + 1;
  }

  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.usage) {
    if (!parsed.error.empty()) fault("an error without the usage", parsed);
    const std::string debug = parsed.debug ? "true" : "false";
    expectSame(parsed, {"-rom=" + parsed.rom, "-debug=" + debug});
    expectSame(parsed, {"--debug=" + debug, "--rom", parsed.rom});
  }
  return 0;
}
