// A cartridge image of any bytes and length, run for a few frames with the
// buttons changing.
//
// The whole input is the image, loaded as a file's bytes would be, so any
// cartridge file is a seed as it is. An image the loader accepts is reset and
// runs kFrames frames of the core's frame loop. Its last kScriptBytes bytes
// (all of them when shorter), where cartridges keep padding, double as the
// button script: kEvents events of two bytes, a wait of (byte + 1) * 256
// cycles and then the new joypad byte keys; a bit that goes from 1 (released)
// to 0 (held) is a press and requests the joypad interrupt.
//
// Besides the sanitizers, the run checks after every frame what no program can
// change: bank 0 of ram is the image's first 16 KiB, and 0x4000-0x7FFF holds
// the bank the bank registers select (bank n modulo the banks the image holds,
// 0xFF past its end) for types 1 to 3, otherwise the image's second 16 KiB (zero
// past the end of a short ROM-only image).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "cpu/interrupts.h"
#include "machine/frame_loop.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"
#include "video/video.h"

namespace {

constexpr int kFrames = 3;
constexpr size_t kEvents = 4;
constexpr size_t kScriptBytes = 2 * kEvents;

[[noreturn]] void fault(const char* what, unsigned address) {
  std::fprintf(stderr, "fuzz_cartridge: %s at 0x%04X (cart_type %u, romBank 0x%02X)\n", what,
               address, Head.cart_type, romBank);
  std::abort();
}

// What 0x4000-0x7FFF must hold now, byte for byte.
void expectedUpperBank(uint8_t* out) {
  const size_t size = RomData.size();
  size_t start = kBankSize;
  size_t fill = 0x00;  // a short ROM-only image leaves the rest as ram was
  if (Head.cart_type >= 1 && Head.cart_type <= 3) {
    const size_t banks = (size + kBankSize - 1) / kBankSize;
    const size_t bank = romBank == 0 ? 1 : romBank;  // bank 1 is mapped until a selection
    start = (bank % banks) * kBankSize;
    fill = 0xFF;
  }
  const size_t avail = start < size ? std::min(kBankSize, size - start) : 0;
  std::memcpy(out, RomData.data() + start, avail);
  std::memset(out + avail, static_cast<int>(fill), kBankSize - avail);
}

// Compares whole banks at once: a byte loop here would be traced for
// coverage and cost more than the emulation.
void checkBank(const uint8_t* expected, unsigned address, const char* what) {
  if (std::memcmp(&ram[address], expected, kBankSize) == 0) return;
  unsigned at = 0;
  while (ram[address + at] == expected[at]) ++at;
  fault(what, address + at);
}

void checkRom() {
  checkBank(RomData.data(), 0x0000, "bank 0 differs from the image");
  static uint8_t upper[kBankSize];
  expectedUpperBank(upper);
  checkBank(upper, 0x4000, "the upper bank differs from the selected bank");
}

// The script as the frame loop's input check: keys change at the first step
// that starts once the wait has passed.
struct ScriptHost : FrameHost {
  const uint8_t* script = nullptr;
  size_t events = 0, next = 0;
  int64_t elapsed = 0, at = 0;  // cycles run, and when the next event is due

  void input() {
    while (next < events && elapsed >= at) {
      setKeys(script[2 * next + 1]);
      if (++next < events) at += (script[2 * next] + 1) * 256;
    }
  }
  int64_t inputHorizon() const {
    if (next >= events) return kNoHorizon;
    return elapsed >= at ? 0 : at - elapsed + 3;  // steps that start before at see nothing
  }
  void stepped(int64_t cycles) { elapsed += cycles; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The core prints "JOYPAD" and the short-image message; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("fuzz_cartridge: stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t scriptSize = std::min(size, kScriptBytes);

  ClearMachine();
  if (!LoadImage(std::vector<uint8_t>(data, data + size), "fuzz.gb").empty()) return 0;
  Reset();
  checkRom();

  ScriptHost host;
  host.script = data + size - scriptSize;
  host.events = scriptSize / 2;
  if (host.events > 0) host.at = (host.script[0] + 1) * 256;
  for (int frame = 0; frame < kFrames; ++frame) {
    RunFrame(host);
    checkRom();
  }
  return 0;
}
