#include "machine/save_state.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "cpu/cpu.h"
#include "memory/memory.h"
#include "memory/rom.h"
#include "video/video.h"

namespace {

constexpr char kMagic[8] = {'L', 'U', 'M', 'A', 'S', 'T', 'A', 'T'};

// FNV-1a over the image: enough to tell one cartridge's states from another's.
uint64_t imageHash() {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const uint8_t b : RomData) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// Every field in one place, in its order; the writer and the reader both walk it.
struct Fields {
  uint64_t romSize, romHash;
  registers r;
  int64_t counter, op, thisUpdate, toDiv, freq, debug, video;
  uint8_t interrupts, halt, joypad, lowBank, highBank, mode, lineWaiting;
  uint64_t quietFrom, quietSpan;
  uint32_t quietCells;

  template <class Visit>
  void each(Visit&& v) {
    v(romSize), v(romHash);
    v(r.a), v(r.f), v(r.b), v(r.c), v(r.d), v(r.e), v(r.h), v(r.l), v(r.sp), v(r.pc);
    v(counter), v(op), v(thisUpdate), v(toDiv), v(freq), v(debug), v(video);
    v(interrupts), v(halt), v(joypad), v(lowBank), v(highBank), v(mode), v(lineWaiting);
    v(quietFrom), v(quietSpan), v(quietCells);
  }
};

Fields capture() {
  Fields f;
  f.romSize = RomData.size(), f.romHash = imageHash();
  f.r = regs;
  f.counter = CicleCounter, f.op = cicles_op, f.thisUpdate = ciclesThisUpdate;
  f.toDiv = ciclesToDiv, f.freq = tfreq, f.debug = debugcount, f.video = ciclesVideo;
  f.interrupts = ime, f.halt = halted, f.joypad = keys;
  f.lowBank = romBank, f.highBank = ramBank, f.mode = bankMode, f.lineWaiting = nextLine0Waiting;
  f.quietFrom = lcdQuietFrom, f.quietSpan = lcdQuietSpan, f.quietCells = lcdQuietCells;
  return f;
}

size_t fieldBytes() {
  size_t n = 0;
  Fields f{};
  f.each([&](auto& x) { n += sizeof x; });
  return n;
}

constexpr size_t kHeaderBytes = sizeof kMagic + 4 + 4;

template <class T>
void put(uint8_t*& out, T value) {
  for (size_t i = 0; i < sizeof value; ++i)
    *out++ = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

template <class T>
T get(const uint8_t*& in) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(*in++) << (8 * i);
  return static_cast<T>(v);
}

void putBytes(uint8_t*& out, const void* from, size_t n) {
  std::memcpy(out, from, n);
  out += n;
}

// Values that no running machine holds, which the steps' arithmetic is not built for.
bool plausible(const Fields& f) {
  constexpr int64_t kFar = int64_t{1} << 40;
  for (const int64_t c : {f.counter, f.op, f.thisUpdate, f.toDiv, f.video})
    if (c < 0 || c > kFar) return false;
  if (f.freq != 0 && f.freq != 16 && f.freq != 64 && f.freq != 256 && f.freq != 1024) return false;
  if (f.debug < -1 || f.debug > kFar) return false;
  for (const uint8_t b : {f.interrupts, f.halt, f.mode, f.lineWaiting})
    if (b > 1) return false;
  return true;
}

}  // namespace

const size_t kStateSize =
    kHeaderBytes + fieldBytes() + sizeof ram + sizeof framebuffer + sizeof nextLine0;

bool SaveState(uint8_t* out, size_t size) {
  if (out == nullptr || size < kStateSize) return false;
  putBytes(out, kMagic, sizeof kMagic);
  put(out, kStateVersion);
  put(out, static_cast<uint32_t>(kStateSize));
  Fields f = capture();
  f.each([&](auto& x) { put(out, x); });
  putBytes(out, ram, sizeof ram);
  putBytes(out, framebuffer, sizeof framebuffer);
  putBytes(out, nextLine0, sizeof nextLine0);
  return true;
}

std::string LoadState(const uint8_t* data, size_t size) {
  if (data == nullptr || size != kStateSize)
    return "state of " + std::to_string(size) + " bytes; a state is " +
           std::to_string(kStateSize) + " bytes";
  const uint8_t* in = data;
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0) return "not a save state (wrong magic)";
  in += sizeof kMagic;
  if (const auto version = get<uint32_t>(in); version != kStateVersion)
    return "save state of format version " + std::to_string(version) + "; this build reads " +
           std::to_string(kStateVersion);
  if (get<uint32_t>(in) != kStateSize) return "save state of the wrong size";
  Fields f{};
  f.each([&](auto& x) { x = get<std::remove_reference_t<decltype(x)>>(in); });
  if (f.romSize != RomData.size() || f.romHash != imageHash())
    return "save state of another cartridge";
  if (!plausible(f)) return "save state with values no machine holds";

  regs = f.r;
  CicleCounter = f.counter, cicles_op = f.op, ciclesThisUpdate = f.thisUpdate;
  ciclesToDiv = f.toDiv, tfreq = f.freq, debugcount = f.debug, ciclesVideo = f.video;
  ime = f.interrupts, halted = f.halt, keys = f.joypad;
  romBank = f.lowBank, ramBank = f.highBank, bankMode = f.mode, nextLine0Waiting = f.lineWaiting;
  lcdQuietFrom = f.quietFrom, lcdQuietSpan = f.quietSpan, lcdQuietCells = f.quietCells;
  std::memcpy(ram, in, sizeof ram);
  in += sizeof ram;
  std::memcpy(framebuffer, in, sizeof framebuffer);
  in += sizeof framebuffer;
  std::memcpy(nextLine0, in, sizeof nextLine0);
  p_pixels = framebuffer;
  videoMemoryChanged();  // memory and frame buffer replaced behind the bus
  return "";
}
