// The fast frame loop against the reference stepper on any cartridge image
// with any buttons: one differing byte aborts.
//
// The whole input is the image, loaded as a file's bytes would be. Its last
// 3 * kEvents bytes (all of them when shorter) double as the button script
// (ScriptFromTail): kEvents events of three bytes, the frames to wait (0-3),
// the cycle in that frame (byte * 275) and the new joypad byte. An image the
// loader accepts runs kFrames frames of the lock-step schedule (tests/support/lockstep.h),
// under the basic hardware and then the full one (its type byte choosing the bank controller):
// each frame from the same state through the plain steps and through the
// fast loop, their save states, finished frames and serial output compared.
#include "tests/support/lockstep.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "machine/machine.h"

namespace {

constexpr int64_t kFrames = 4;
constexpr size_t kEvents = 4;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The core prints "JOYPAD" and the short-image message; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("fuzz_lockstep: stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<ButtonEvent> events = ScriptFromTail(data, size, kEvents);

  for (const Hardware& setting : {kBasicHardware, kFullHardware}) {
    if (!StartMachine(std::vector<uint8_t>(data, data + size), "fuzz.gb", setting).empty())
      continue;
    if (const std::string where = RunLockstep(kFrames, events); !where.empty()) {
      std::fprintf(stderr, "fuzz_lockstep: the fast loop left the plain steps' path (%s hardware): %s\n",
                   std::string(HardwareName(setting)).c_str(), where.c_str());
      std::abort();
    }
    ClearMachine();
  }
  return 0;
}
