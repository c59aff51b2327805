// Save states of any bytes against the loader, under both hardware
// settings: one that is refused leaves the machine as it was, and one that
// is accepted takes writes to the cartridge's area, runs its next two
// frames within a bound of time, saves a state that loads again, and trips
// no sanitizer.
//
// An input of up to kEditsMax bytes is a real state with edits: its first
// byte chooses one of the states the target takes of each cartridge after a
// few frames under each setting, and each further three bytes set one byte
// of it (two bytes of position, mostly among the fields outside the bulk
// memory, then the value). A longer input is a state itself, fitted to a
// state's size (cut, or filled with zeros) so that most inputs reach past
// the size check. The cartridge is the one the state names (its size and
// hash) among the cartridges the target knows, or the first of them. When
// LUMACART_STATE_SEEDS names a folder, the target first writes the seeds
// there: those real states whole, and one edit input naming each.
// LUMACART_STATE_SETTING=basic or full keeps to one setting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "cartridge/cartridge_ram.h"
#include "cartridge/mappers.h"
#include "memory/memory.h"
#include "cartridge/rom.h"

namespace {

struct Cartridge {
  std::string name;
  std::vector<uint8_t> image;
  uint64_t size = 0, hash = 0;
};

std::vector<Cartridge> cartridges;
std::vector<Hardware> settings = {kBasicHardware, kFullHardware};
std::vector<std::vector<uint8_t>> realStates;
std::vector<std::string> realNames;
std::vector<size_t> fieldBytes;  // where the state holds more than memory or pictures

constexpr size_t kEditsMax = 4096;

constexpr int kFrames = 2;
// Two frames take milliseconds even under the sanitizers: a tenth of this
// means a loop the state made long.
constexpr double kBoundSeconds = 2.0;

uint64_t little(const uint8_t* at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
  return v;
}

[[noreturn]] void fail(const char* what, const Hardware& setting) {
  std::fprintf(stderr, "fuzz_state: %s (%s hardware)\n", what,
               std::string(HardwareName(setting)).c_str());
  std::abort();
}

std::vector<uint8_t> saved() {
  std::vector<uint8_t> s(kStateSize);
  SaveState(s.data(), s.size());
  return s;
}

void takeRealStates() {
  for (const Cartridge& c : cartridges) {
    for (const Hardware& setting : {kBasicHardware, kFullHardware}) {
      if (!StartMachine(c.image, c.name, setting).empty()) continue;
      FrameHost host;
      int ran = 0;
      for (const int frames : {3, 40}) {
        for (; ran < frames; ++ran) RunFrame(host);
        realStates.push_back(saved());
        realNames.push_back(c.name + "-" + std::string(HardwareName(setting)) + "-" +
                            std::to_string(frames));
      }
    }
  }
  for (size_t at = 0; at < StateOffsetOf(ram); ++at) fieldBytes.push_back(at);
  for (size_t at = StateOffsetOf(&mbc.ramEnabled); at < kStateSize - kSoundStateSize - kCartRamMax;
       ++at)
    fieldBytes.push_back(at);
  for (size_t at = kStateSize - kSoundStateSize; at < kStateSize; ++at) fieldBytes.push_back(at);
}

void writeSeeds(const std::string& folder) {
  for (size_t i = 0; i < realStates.size(); ++i) {
    const std::vector<uint8_t>& s = realStates[i];
    std::ofstream(folder + "/" + realNames[i] + ".state", std::ios::binary)
        .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    const char choice = static_cast<char>(i);
    std::ofstream(folder + "/" + realNames[i] + ".edits", std::ios::binary).write(&choice, 1);
  }
}

// The state an input stands for.
std::vector<uint8_t> stateOf(const uint8_t* data, size_t size) {
  if (size == 0 || size > kEditsMax) {
    std::vector<uint8_t> state(data, data + size);
    state.resize(kStateSize, 0);
    return state;
  }
  std::vector<uint8_t> state = realStates[data[0] % realStates.size()];
  for (size_t i = 1; i + 3 <= size; i += 3) {
    const size_t position = data[i] << 8 | data[i + 1];
    // A position with its top bit set reaches anywhere, the memory too.
    const size_t at = position & 0x8000 ? (position & 0x7FFF) * 9 % kStateSize
                                        : fieldBytes[position % fieldBytes.size()];
    state[at] = data[i + 2];
  }
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The core prints "JOYPAD" and the short-image message; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("fuzz_state: stdout");
  std::string list = LUMACART_STATE_CARTRIDGES;
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(';', start), list.size());
    const std::string path = list.substr(start, end - start);
    start = end + 1;
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) continue;  // a standard cartridge where ../shared is absent
    Cartridge c;
    c.name = path.substr(path.rfind('/') + 1);
    c.image.assign(std::istreambuf_iterator<char>(in), {});
    if (!StartMachine(c.image, c.name, kBasicHardware).empty()) continue;
    c.size = RomData.size(), c.hash = RomHash;
    cartridges.push_back(std::move(c));
  }
  if (cartridges.empty()) {
    std::fprintf(stderr, "fuzz_state: none of the cartridges %s is there\n",
                 LUMACART_STATE_CARTRIDGES);
    std::exit(1);
  }
  takeRealStates();
  if (const char* folder = std::getenv("LUMACART_STATE_SEEDS")) writeSeeds(folder);
  if (const char* name = std::getenv("LUMACART_STATE_SETTING")) {
    const std::optional<Hardware> one = HardwareNamed(name);
    if (!one) {
      std::fprintf(stderr, "fuzz_state: LUMACART_STATE_SETTING is basic or full, not %s\n", name);
      std::exit(1);
    }
    settings = {*one};
  }
  ClearMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> state = stateOf(data, size);
  const Cartridge* cart = &cartridges[0];
  for (const Cartridge& c : cartridges)
    if (c.size == little(state.data() + 16) && c.hash == little(state.data() + 24)) cart = &c;

  for (const Hardware& setting : settings) {
    if (!StartMachine(cart->image, cart->name, setting).empty())
      fail("a known cartridge refused", setting);
    const std::vector<uint8_t> before = saved();
    if (size > kEditsMax && size != kStateSize) {
      if (LoadState(data, size).empty() && size != kStateSize - kSoundStateAdded)
        fail("a state of the wrong size accepted", setting);
      if (saved() != before) fail("a refused state changed the machine", setting);
    }
    if (!LoadState(state.data(), state.size()).empty()) {
      if (saved() != before) fail("a refused state changed the machine", setting);
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    // The cartridge's area first, where a state's banks would make a write land.
    for (const uint16_t at : {0xA000, 0xB123, 0xBFFF})
      writeByte(at, static_cast<uint8_t>(readByte(at) + 1));
    FrameHost host;
    for (int i = 0; i < kFrames; ++i) RunFrame(host);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > kBoundSeconds) fail("an accepted state's two frames took too long", setting);
    const std::vector<uint8_t> after = saved();
    if (const std::string why = LoadState(after.data(), after.size()); !why.empty())
      fail(("a saved state was refused: " + why).c_str(), setting);
  }
  ClearMachine();
  return 0;
}
