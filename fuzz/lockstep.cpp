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
//
// On the full hardware an undefined opcode locks the CPU up for good, and
// random bytes hold one in every 23 or so: that run takes the image with
// most of them made defined opcodes (outside the header's data), keeping the
// ones a hash of their place and the next byte picks, about one in 32, so
// the lock-up is still compared without cutting most programs short.
#include "tests/support/lockstep.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace {

constexpr int64_t kFrames = 4;
constexpr size_t kEvents = 4;

constexpr bool undefinedOpcode(uint8_t b) {
  return b == 0xD3 || b == 0xDB || b == 0xDD || b == 0xE3 || b == 0xE4 || b == 0xEB || b == 0xEC ||
         b == 0xED || b == 0xF4 || b == 0xFC || b == 0xFD;
}

// A defined opcode of the same column near each undefined one (D3 -> C3,
// E4 -> D4, ED -> CD, ...), any other byte as it is.
constexpr std::array<uint8_t, 256> kDefinedNear = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = static_cast<uint8_t>(b);
    for (const int flip : {0x10, 0x30, 0x20})
      if (undefinedOpcode(t[b])) t[b] = static_cast<uint8_t>(b ^ flip);
  }
  return t;
}();
static_assert([] {
  for (int b = 0; b < 256; ++b)
    if (undefinedOpcode(kDefinedNear[b]) || (!undefinedOpcode(b) && kDefinedNear[b] != b))
      return false;
  return true;
}());

// Whether the undefined opcode at place i, followed by next, is kept.
bool keptUndefined(size_t i, uint8_t next) {
  const uint32_t h = (static_cast<uint32_t>(i) * 0x9E3779B1u) ^ (next * 0x85EBCA6Bu);
  return (h >> 27) == 0;
}

std::vector<uint8_t> fewerUndefined(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  for (size_t i = 0; i < size; ++i) {
    if (i >= 0x0104 && i < 0x0150) continue;  // the logo and the header's fields
    if (undefinedOpcode(image[i]) && !keptUndefined(i, i + 1 < size ? data[i + 1] : 0))
      image[i] = kDefinedNear[image[i]];
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The core prints "JOYPAD" and the short-image message; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("fuzz_lockstep: stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<ButtonEvent> events = ScriptFromTail(data, size, kEvents);

  for (const Hardware& setting : {kBasicHardware, kFullHardware}) {
    std::vector<uint8_t> image =
        setting.timing ? fewerUndefined(data, size) : std::vector<uint8_t>(data, data + size);
    if (!StartMachine(std::move(image), "fuzz.gb", setting).empty()) continue;
    if (const std::string where = RunLockstep(kFrames, events); !where.empty()) {
      std::fprintf(stderr, "fuzz_lockstep: the fast loop left the plain steps' path (%s hardware): %s\n",
                   std::string(HardwareName(setting)).c_str(), where.c_str());
      std::abort();
    }
    ClearMachine();
  }
  return 0;
}
