#include "machine/save_state.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "audio/sound.h"
#include "base/hardware.h"
#include "cartridge/mappers.h"
#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "machine/timed.h"
#include "memory/memory.h"
#include "video/picture.h"
#include "video/video.h"

int32_t areaShownRecord = -1;

namespace {

constexpr char kMagic[8] = {'L', 'U', 'M', 'A', 'S', 'T', 'A', 'T'};

// Values that no running machine holds, which the steps' arithmetic is not
// built for. Between runs the cycle count is at most a run's length (here
// 128 LCD frames, more than any host runs at once), and the counts towards
// the timer's, the divider's and the LCD's next steps lie within a frame.
constexpr int64_t kFar = int64_t{1} << 40;
constexpr bool aCount(int64_t c) { return c >= 0 && c <= kFar; }
constexpr bool aRunCount(int64_t c) { return c >= 0 && c <= 128 * kLcdFrameCycles; }
constexpr bool aFrameCount(int64_t c) { return c >= 0 && c <= 4 * kLcdFrameCycles; }
constexpr bool aTimerPeriod(int64_t p) {
  return p == 0 || p == 16 || p == 64 || p == 256 || p == 1024;
}
constexpr bool aDebugCount(int64_t d) { return d >= -1 && d <= kFar; }
constexpr bool anAreaShown(int32_t s) { return s >= -1 && s <= 0x10C; }
constexpr bool aTimaReload(TimaReload r) { return r <= TimaReload::reloading; }
constexpr bool aDmaDelay(uint8_t d) { return d <= 2; }
constexpr bool aDmaIndex(uint8_t i) { return i <= 0xA0; }
constexpr bool aSerialCount(uint8_t n) { return n <= 8; }
constexpr bool aClock(int64_t c) { return c >= 0; }

int32_t areaShownNumber(const AreaShown& s) {
  switch (s.what) {
    case AreaShows::kNothing: return -1;
    case AreaShows::kRamBank: return s.ramBank;
    case AreaShows::kClockRegister: return 0x100 + s.clockRegister;
  }
  return -1;
}

uint8_t settingBits(const Hardware& h) {
  return (h.mappers ? 1 : 0) | (h.sound ? 2 : 0) | (h.timing ? 4 : 0);
}

// Every field of the state after the cartridge's size and hash, in its
// order, as the machine's own globals, each with the checks a loaded value
// must pass (a bool must be 0 or 1). SaveState writes them; LoadState checks
// them all before it sets any. Derived caches are left out: they are rebuilt
// or started empty on load.
template <class Visit>
constexpr void eachField(Visit&& v) {
  v(regs.a), v(regs.f), v(regs.b), v(regs.c), v(regs.d), v(regs.e), v(regs.h), v(regs.l);
  v(regs.sp), v(regs.pc);
  v(CicleCounter, aRunCount), v(cicles_op, aFrameCount), v(ciclesThisUpdate, aFrameCount);
  v(ciclesToDiv, aFrameCount), v(tfreq, aTimerPeriod), v(debugcount, aDebugCount);
  v(ciclesVideo, aFrameCount);
  v(ime), v(halted), v(keys), v(romBank), v(ramBank), v(bankMode), v(nextLine0Waiting);
  v(ram), v(framebuffer), v(nextLine0);
  v(mbc.ramEnabled), v(mbc.bank1), v(mbc.bank2), v(mbc.romHigh), v(mbc.mode);
  v(mbc.lowBank), v(mbc.highBank), v(areaShownRecord, anAreaShown), v(mbc.clock.r), v(mbc.latched.r);
  v(systemCounter), v(timaReload, aTimaReload), v(eiPending), v(haltBug), v(cpuStopped);
  v(cpuLocked);
  v(spriteDma.active), v(spriteDma.startIn, aDmaDelay), v(spriteDma.nextPage), v(spriteDma.source);
  v(spriteDma.index, aDmaIndex), v(serialBitsLeft, aSerialCount), v(timedNow, aClock);
  v(timerSyncedAt, aClock), v(lcdSyncedAt, aClock), v(lcdFrameWaiting);
}

std::string settingName(uint64_t bits) {
  if (bits == settingBits(kBasicHardware)) return "basic";
  if (bits == settingBits(kFullHardware)) return "full";
  return "unknown (byte " + std::to_string(bits) + ")";
}

// After the fields: the hardware setting, the clock's cycles of the second
// under way, and the cartridge's RAM in room for the largest.
constexpr size_t kCartridgeStateBytes = 1 + 8 + kCartRamMax;

constexpr size_t kHeaderBytes = sizeof kMagic + 4 + 4;
constexpr size_t kCartridgeBytes = 8 + 8;  // the image's size and hash

// The sound's fields (audio/sound.h) come last.
constexpr size_t stateSize() {
  size_t n = kHeaderBytes + kCartridgeBytes + kPictureStateSize + kSoundStateSize;
  eachField([&](auto& field, auto...) { n += sizeof field; });
  return n + kCartridgeStateBytes;
}

template <class T>
void put(uint8_t*& out, T value) {
  for (size_t i = 0; i < sizeof value; ++i)
    *out++ = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

uint64_t get(const uint8_t*& in, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(*in++) << (8 * i);
  return v;
}

struct Writer {
  uint8_t* out;
  template <class T, class... Check>
  void operator()(const T& field, Check...) {
    if constexpr (std::is_array_v<T>) {
      if (static_cast<const void*>(field) == framebuffer)
        CopyFrameBuffer(out);  // as the LCD left it, wherever the last finished frame is kept
      else
        std::memcpy(out, field, sizeof field);
      out += sizeof field;
    } else {
      put(out, field);
    }
  }
};

// The first pass of a load: whether every field holds a value it may hold.
struct Checker {
  const uint8_t* in;
  bool plausible = true;
  template <class T, class... Check>
  void operator()(const T&, Check... check) {
    if constexpr (std::is_array_v<T>) {
      in += sizeof(T);
    } else {
      const uint64_t raw = get(in, sizeof(T));
      if constexpr (std::is_same_v<T, bool>) plausible = plausible && raw <= 1;
      const T value = static_cast<T>(raw);
      plausible = plausible && (check(value) && ...);
    }
  }
};

// The second: every field set.
struct Reader {
  const uint8_t* in;
  template <class T, class... Check>
  void operator()(T& field, Check...) {
    if constexpr (std::is_array_v<T>) {
      std::memcpy(field, in, sizeof field);
      in += sizeof field;
    } else {
      field = static_cast<T>(get(in, sizeof(T)));
    }
  }
};

}  // namespace

constinit const size_t kStateSize = stateSize();

bool SaveState(uint8_t* out, size_t size) {
  if (out == nullptr || size < kStateSize) return false;
  if (hardware.picture) pictureSettle();  // the LCD as the reference steps hold it now
  uint8_t* const sound = out + kStateSize - kSoundStateSize;
  std::memcpy(out, kMagic, sizeof kMagic);
  out += sizeof kMagic;
  put(out, kStateVersion);
  put(out, static_cast<uint32_t>(kStateSize));
  put(out, static_cast<uint64_t>(RomData.size()));
  put(out, RomHash);
  areaShownRecord = areaShownNumber(mbc.shown);
  Writer writer{out};
  eachField(writer);
  out = writer.out;
  put(out, settingBits(hardware));
  put(out, clockPendingCycles());
  if (!cartRam.empty()) std::memcpy(out, cartRam.data(), cartRam.size());
  std::memset(out + cartRam.size(), 0, kCartRamMax - cartRam.size());
  SavePicture(sound - kPictureStateSize);
  SaveSound(sound);
  return true;
}

size_t StateOffsetOf(const void* global) {
  if (global == &RomHash) return kHeaderBytes + 8;
  size_t at = kHeaderBytes + kCartridgeBytes, found = kStateSize;
  eachField([&](const auto& field, auto...) {
    if (static_cast<const void*>(&field) == global) found = at;
    at += sizeof field;
  });
  return found;
}

std::string LoadState(const uint8_t* data, size_t size) {
  const std::string wrongSize = "state of " + std::to_string(size) + " bytes; a state is " +
                                std::to_string(kStateSize) + " bytes";
  if (data == nullptr || size < kHeaderBytes) return wrongSize;
  const uint8_t* in = data;
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0) return "not a save state (wrong magic)";
  in += sizeof kMagic;
  // Before the size: a state of another format version is refused for its version.
  const auto version = get(in, 4);
  if (version != kStateVersion)
    return "save state of format version " + std::to_string(version) + "; this build reads " +
           std::to_string(kStateVersion);
  if (get(in, 4) != kStateSize) return "save state of the wrong size";
  if (size != kStateSize) return wrongSize;
  const uint64_t romSize = get(in, 8), romHash = get(in, 8);
  if (romSize != RomData.size() || romHash != RomHash) return "save state of another cartridge";
  Checker check{in};
  eachField(check);
  const uint8_t* cartridge = check.in;
  if (const uint64_t setting = get(cartridge, 1); setting != settingBits(hardware))
    return "save state of another hardware setting (the state's is " + settingName(setting) +
           ", this machine's " + std::string(HardwareName(hardware)) + ")";
  const int64_t clockCycles = static_cast<int64_t>(get(cartridge, 8));
  if (!check.plausible || !aCount(clockCycles)) return "save state with values no machine holds";

  const uint8_t* sound = data + kStateSize - kSoundStateSize;
  if (std::string error = CheckSound(sound); !error.empty()) return error;
  if (!CheckPicture(sound - kPictureStateSize)) return "save state with values no machine holds";
  // A locked CPU stays halted.
  if (data[StateOffsetOf(&cpuLocked)] && !data[StateOffsetOf(&halted)])
    return "save state with values no machine holds";
  const uint8_t* counter = data + StateOffsetOf(&CicleCounter);
  const int64_t cycles = static_cast<int64_t>(get(counter, sizeof CicleCounter));
  // The timer and the LCD run behind the M-cycle clock and catch up to it;
  // between runs they stand at it, so a state whose parts lie far apart is
  // no machine's (and catching them up would take as long as the gap).
  const auto timedAt = [&](const int64_t& global) {
    const uint8_t* at = data + StateOffsetOf(&global);
    return static_cast<int64_t>(get(at, sizeof global));
  };
  const int64_t now = timedAt(timedNow);
  for (const int64_t synced : {timedAt(timerSyncedAt), timedAt(lcdSyncedAt)})
    if (synced > now || now - synced > 4 * kLcdFrameCycles)
      return "save state whose timer or LCD is not within a frame of its clock";
  if (hardware.sound && !SoundTimesNear(sound, cycles))
    return "save state whose sound is not within a frame of its cycle count";

  eachField(Reader{in});
  LoadSound(sound);
  LoadPicture(sound - kPictureStateSize);
  mbc.clockCycles = clockCycles;
  mbc.clockMark = CicleCounter;
  if (!cartRam.empty()) std::memcpy(cartRam.data(), cartridge, cartRam.size());
  if (hardware.mappers) mapperRegistersLoaded();  // the banks and what 0xA000 shows, derived anew
  clearLcdQuietRecord();  // the next LCD step is a full one, which records it anew
  p_pixels = framebuffer;
  videoMemoryChanged();  // memory and frame buffer replaced behind the bus
  restartLastFrame();
  if (hardware.timing) {
    nextEventAt = 0;  // planned anew
    TimedCatchUp();
    ShowStoppedLcdLine();  // the frame buffer holds the row as the LCD left it
  }
  return "";
}
