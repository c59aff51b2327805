// Save states: a state taken and restored gives the very same run, a state
// that can't be used is refused and leaves the machine alone.
#include "machine/save_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "audio/sound.h"
#include "cartridge/cartridge_ram.h"
#include "cartridge/rom.h"
#include "cpu/cpu.h"
#include "machine/frame_loop.h"
#include "cartridge/mappers.h"
#include "machine/machine.h"
#include "machine/timed.h"
#include "memory/memory.h"
#include "video/video.h"

namespace {

std::vector<uint8_t> demoImage() {
  std::ifstream in(LUMACART_DEMO_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> state() {
  std::vector<uint8_t> s(kStateSize);
  EXPECT_TRUE(SaveState(s.data(), s.size()));
  return s;
}

// Frames and states of n LCD frames, the buttons changing with the frame number.
struct Trace {
  std::vector<std::vector<uint8_t>> frames, states;
};

std::vector<uint8_t> withVersion(std::vector<uint8_t> s, uint32_t version) {
  for (int i = 0; i < 4; ++i) s[8 + i] = static_cast<uint8_t>(version >> (8 * i));
  return s;
}

Trace runFrames(int first, int n) {
  FrameHost host;
  Trace r;
  for (int f = first; f < first + n; ++f) {
    setKeys(static_cast<uint8_t>(f % 40 < 20 ? 0xEF : 0x7F));  // right, then down
    RunLcdFrame(host);
    r.frames.emplace_back(framebuffer, framebuffer + sizeof framebuffer);
    r.states.push_back(state());
  }
  return r;
}

class SaveStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(StartMachine(demoImage(), "demo.gb"), ""); }
  void TearDown() override { ClearMachine(); }
};

TEST_F(SaveStateTest, RestoredStateRunsTheSameFramesAndStates) {
  runFrames(0, 150);
  const std::vector<uint8_t> at150 = state();
  const Trace first = runFrames(150, 60);
  ASSERT_EQ(LoadState(at150.data(), at150.size()), "");
  EXPECT_EQ(state(), at150);
  const Trace again = runFrames(150, 60);
  EXPECT_EQ(first.frames, again.frames);
  EXPECT_EQ(first.states, again.states);
}

TEST_F(SaveStateTest, TwoRunsWithTheSameButtonsGiveIdenticalStates) {
  const Trace a = runFrames(0, 100);
  ASSERT_EQ(StartMachine(demoImage(), "demo.gb"), "");
  const Trace b = runFrames(0, 100);
  EXPECT_EQ(a.states.back(), b.states.back());
}

TEST_F(SaveStateTest, TooSmallABufferIsRefusedAndLeftAlone) {
  std::vector<uint8_t> small(kStateSize - 1, 0xAB);
  EXPECT_FALSE(SaveState(small.data(), small.size()));
  EXPECT_EQ(small, std::vector<uint8_t>(kStateSize - 1, 0xAB));
  EXPECT_FALSE(SaveState(nullptr, kStateSize));
}

TEST_F(SaveStateTest, UnusableStatesAreRefusedAndTheMachineKept) {
  runFrames(0, 30);
  const std::vector<uint8_t> good = state();
  runFrames(30, 5);
  const std::vector<uint8_t> before = state();

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> s = good;
    s[at] = value;
    return s;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"one byte long", longer},
      {"wrong magic", changed(0, 'X')},
      {"other version", changed(8, static_cast<uint8_t>(kStateVersion + 1))},
      {"wrong recorded size", changed(12, static_cast<uint8_t>(good[12] ^ 1))},
      {"another cartridge", changed(StateOffsetOf(&RomHash), good[StateOffsetOf(&RomHash)] ^ 0x55)},
      {"all zero", std::vector<uint8_t>(kStateSize, 0)},
      {"all 0xFF", std::vector<uint8_t>(kStateSize, 0xFF)},
  };

  // A state of format version 1, which also held the LCD's quiet record
  // (20 bytes more): refused for its version, whatever its size.
  std::vector<uint8_t> older = good;
  older.insert(older.begin() + 200, 20, 0);
  older[8] = 1;
  for (int i = 0; i < 4; ++i) older[12 + i] = static_cast<uint8_t>(older.size() >> (8 * i));
  cases.push_back({"the format before", older});
  EXPECT_NE(LoadState(older.data(), older.size()).find("version 1;"), std::string::npos);
  EXPECT_EQ(state(), before);

  // The sound's part comes last; its first 48 bytes are its registers, then the power flag.
  std::vector<uint8_t> sound = good;
  sound[kStateSize - kSoundStateSize + 48] = 2;
  cases.push_back({"sound powered 2", sound});
  EXPECT_NE(LoadState(sound.data(), sound.size()).find("sound"), std::string::npos);
  EXPECT_EQ(state(), before);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(LoadState(c.data.data(), c.data.size()), "");
    EXPECT_EQ(state(), before);
  }
  EXPECT_NE(LoadState(nullptr, kStateSize), "");
  EXPECT_EQ(LoadState(good.data(), good.size()), "");
  EXPECT_EQ(state(), good);
}

// A state of format version 5, from before the timed CPU's state was held
// (the fields from the system counter to the LCD's frame flag): refused for
// its version, with the machine kept, whatever its size.
TEST_F(SaveStateTest, AStateOfTheVersionBeforeIsRefusedForItsVersion) {
  ASSERT_EQ(StartMachine(demoImage(), "demo.gb", kFullHardware), "");
  runFrames(0, 30);
  const std::vector<uint8_t> now = state();
  std::vector<uint8_t> older = now;
  const size_t from = StateOffsetOf(&systemCounter);
  const size_t to = StateOffsetOf(&lcdFrameWaiting) + sizeof lcdFrameWaiting;
  older.erase(older.begin() + static_cast<std::ptrdiff_t>(from),
              older.begin() + static_cast<std::ptrdiff_t>(to));
  older[8] = 5;
  for (int i = 0; i < 4; ++i) older[12 + i] = static_cast<uint8_t>(older.size() >> (8 * i));
  for (const std::vector<uint8_t>& s : {older, withVersion(now, 5)}) {
    EXPECT_EQ(LoadState(s.data(), s.size()),
              "save state of format version 5; this build reads " + std::to_string(kStateVersion));
    EXPECT_EQ(state(), now);
  }
}

// The state with value (of the variable's width, little-endian) where it holds global.
template <class T>
std::vector<uint8_t> withField(std::vector<uint8_t> s, const T& global, int64_t value) {
  const size_t at = StateOffsetOf(&global);
  EXPECT_LT(at + sizeof(T), s.size());
  for (size_t i = 0; i < sizeof(T); ++i) s[at + i] = static_cast<uint8_t>(value >> (8 * i));
  return s;
}

// Each value that no running machine holds, in a state otherwise good, is
// refused and the machine kept; the offsets are the format's own.
TEST_F(SaveStateTest, EachImpossibleValueIsRefused) {
  runFrames(0, 30);
  const std::vector<uint8_t> good = state();
  const struct {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"timer period of 3 cycles", withField(good, tfreq, 3)},
      {"timer period of 17 cycles", withField(good, tfreq, 17)},
      {"timer period of -16 cycles", withField(good, tfreq, -16)},
      {"frame cycles -1", withField(good, CicleCounter, -1)},
      {"frame cycles 2^41", withField(good, CicleCounter, int64_t{1} << 41)},
      {"frame cycles 2^40 - 1", withField(good, CicleCounter, (int64_t{1} << 40) - 1)},
      {"frame cycles of 129 LCD frames", withField(good, CicleCounter, 129 * 70224)},
      {"timer accumulator 2^40", withField(good, ciclesThisUpdate, int64_t{1} << 40)},
      {"line cycle 2^40", withField(good, ciclesVideo, int64_t{1} << 40)},
      {"instruction cycles -4", withField(good, cicles_op, -4)},
      {"timer accumulator -1", withField(good, ciclesThisUpdate, -1)},
      {"divider accumulator 2^41", withField(good, ciclesToDiv, int64_t{1} << 41)},
      {"line cycle -1", withField(good, ciclesVideo, -1)},
      {"debug count -2", withField(good, debugcount, -2)},
      {"ime 2", withField(good, ime, 2)},
      {"halted 2", withField(good, halted, 2)},
      {"locked up but not halted", withField(withField(good, halted, 0), cpuLocked, 1)},
      {"bank mode 2", withField(good, bankMode, 2)},
      {"waiting line 0xFF", withField(good, nextLine0Waiting, 0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadState(c.data.data(), c.data.size()), "save state with values no machine holds");
    EXPECT_EQ(state(), good);
  }
  // The same fields at values a machine may hold are taken.
  for (const auto& s : {withField(good, tfreq, 1024), withField(good, debugcount, -1),
                        withField(good, ciclesToDiv, 255),
                        withField(withField(good, halted, 1), cpuLocked, 1)}) {
    EXPECT_EQ(LoadState(s.data(), s.size()), "");
  }
}

// The sound and the cycle count of a full machine's state must agree within
// a frame or so: else the next run would first catch the sound up for days.
// The sound's own fields must agree with each other.
// A setting byte no setting has is named for what it is.
TEST_F(SaveStateTest, TheSoundStandsWithinAFrameAndTheSettingIsOneThereIs) {
  ASSERT_EQ(StartMachine(demoImage(), "demo.gb", kFullHardware), "");
  runFrames(0, 10);
  const std::vector<uint8_t> good = state();
  const std::vector<uint8_t> far = withField(good, CicleCounter, 100 * 70224);
  EXPECT_EQ(LoadState(far.data(), far.size()),
            "save state whose sound is not within a frame of its cycle count");
  EXPECT_EQ(state(), good);
  // The timer and the LCD stand at the M-cycle clock between runs.
  for (const int64_t* behind : {&timerSyncedAt, &lcdSyncedAt}) {
    const std::vector<uint8_t> ahead = withField(good, *behind, timedNow + 4);
    const std::vector<uint8_t> lagging = withField(good, timedNow, timedNow + (int64_t{1} << 40));
    for (const auto* crafted : {&ahead, &lagging})
      EXPECT_EQ(LoadState(crafted->data(), crafted->size()),
                "save state whose timer or LCD is not within a frame of its clock");
    EXPECT_EQ(state(), good);
  }
  // Powering the sound off turns its channels off: a state with it off and channel 1 on is none.
  std::vector<uint8_t> off = good;
  const size_t sound = kStateSize - kSoundStateSize;
  ASSERT_EQ(off[sound + 48], 1) << "powered";
  ASSERT_EQ(off[sound + 50], 1) << "channel 1 on";
  off[sound + 48] = 0;
  EXPECT_EQ(LoadState(off.data(), off.size()), "save state with sound values no machine holds");
  EXPECT_EQ(state(), good);

  // A run as long as a host makes at once (64 LCD frames) saves a state that loads, under both.
  for (const Hardware& setting : {kBasicHardware, kFullHardware}) {
    ASSERT_EQ(StartMachine(demoImage(), "demo.gb", setting), "");
    FrameHost host;
    RunCycles(host, 64 * 70224);
    const std::vector<uint8_t> longRun = state();
    EXPECT_EQ(LoadState(longRun.data(), longRun.size()), "") << HardwareName(setting);
  }
  ASSERT_EQ(StartMachine(demoImage(), "demo.gb", kFullHardware), "");
  ASSERT_EQ(LoadState(good.data(), good.size()), "");

  // The setting byte follows the last of the fields.
  const size_t settingAt = StateOffsetOf(&lcdFrameWaiting) + sizeof lcdFrameWaiting;
  for (const auto& [byte, name] : {std::pair{uint8_t{1}, "unknown (byte 1)"},
                                   {uint8_t{0xFF}, "unknown (byte 255)"},
                                   {uint8_t{0}, "basic"}}) {
    std::vector<uint8_t> other = good;
    other[settingAt] = byte;
    EXPECT_EQ(LoadState(other.data(), other.size()),
              std::string("save state of another hardware setting (the state's is ") + name +
                  ", this machine's full)");
    EXPECT_EQ(state(), good);
  }
}

// Every state one changed byte away from a real one, in the fields outside
// the memory and the frame buffer, is refused with the machine kept, or runs
// its next frames safely (the sanitizer build checks the memory they touch).
TEST_F(SaveStateTest, EveryAcceptedChangedStateRunsItsNextFrames) {
  for (const Hardware& setting : {kBasicHardware, kFullHardware}) {
    SCOPED_TRACE(HardwareName(setting));
    ASSERT_EQ(StartMachine(demoImage(), "demo.gb", setting), "");
    runFrames(0, 20);
    const std::vector<uint8_t> good = state();
    std::vector<size_t> positions;
    for (size_t at = 0; at < StateOffsetOf(ram); ++at) positions.push_back(at);
    for (size_t at = StateOffsetOf(&mbc.ramEnabled);
         at < kStateSize - kSoundStateSize - kCartRamMax; ++at)
      positions.push_back(at);
    for (size_t at = kStateSize - kSoundStateSize; at < kStateSize; ++at) positions.push_back(at);
    int accepted = 0;
    for (const size_t at : positions) {
      for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        std::vector<uint8_t> changed = good;
        changed[at] ^= flip;
        if (!LoadState(changed.data(), changed.size()).empty()) {
          ASSERT_EQ(state(), good) << "a refused state changed the machine, byte " << at;
          continue;
        }
        ++accepted;
        FrameHost host;
        RunFrame(host);
        RunFrame(host);
        ASSERT_EQ(LoadState(good.data(), good.size()), "");
      }
    }
    EXPECT_GT(accepted, 0);
  }
}

// Every variable a running machine changes is written into the state and set
// again from it: the state with the variable changed differs, and loading it
// brings the change back. The bank registers are among them: on an MBC1
// cartridge the low bits of the bank number live on in romBank and shape the
// next selection of the high bits.
TEST_F(SaveStateTest, EveryVariableOfTheMachineGoesThroughTheState) {
  std::vector<uint8_t> image(64 * 0x4000);
  for (size_t bank = 0; bank < 64; ++bank) image[bank * 0x4000 + 0x10] = static_cast<uint8_t>(bank);
  image[0x0147] = 0x01;
  ASSERT_EQ(StartMachine(image, "banked.gb"), "");
  FrameHost host;
  RunLcdFrame(host);
  const std::vector<uint8_t> base = state();
  const auto roundTrip = [&](auto& global, auto other) {
    const auto was = global;
    global = other;
    const std::vector<uint8_t> changed = state();
    global = was;
    if (changed == base) return std::string("not written");
    if (const std::string error = LoadState(changed.data(), changed.size()); !error.empty())
      return error;
    const bool back = global == other;
    EXPECT_EQ(LoadState(base.data(), base.size()), "");
    return back ? std::string("") : std::string("not read back");
  };
  const struct {
    const char* what;
    std::function<std::string()> check;
  } cases[] = {
      {"romBank", [&] { return roundTrip(romBank, uint8_t{0x05}); }},
      {"ramBank", [&] { return roundTrip(ramBank, uint8_t{0x02}); }},
      {"bankMode", [&] { return roundTrip(bankMode, !bankMode); }},
      {"tfreq", [&] { return roundTrip(tfreq, int64_t{tfreq == 64 ? 16 : 64}); }},
      {"ciclesThisUpdate", [&] { return roundTrip(ciclesThisUpdate, ciclesThisUpdate + 4); }},
      {"ciclesToDiv", [&] { return roundTrip(ciclesToDiv, ciclesToDiv + 4); }},
      {"CicleCounter", [&] { return roundTrip(CicleCounter, CicleCounter + 4); }},
      {"cicles_op", [&] { return roundTrip(cicles_op, cicles_op + 4); }},
      {"ciclesVideo", [&] { return roundTrip(ciclesVideo, ciclesVideo + 4); }},
      {"debugcount", [&] { return roundTrip(debugcount, debugcount + 5); }},
      {"ime", [&] { return roundTrip(ime, !ime); }},
      {"halted", [&] { return roundTrip(halted, !halted); }},
      {"keys", [&] { return roundTrip(keys, uint8_t(keys ^ 0x21)); }},
      {"nextLine0Waiting", [&] { return roundTrip(nextLine0Waiting, !nextLine0Waiting); }},
      {"regs.sp", [&] { return roundTrip(regs.sp, uint16_t(regs.sp ^ 0x0101)); }},
      {"regs.pc", [&] { return roundTrip(regs.pc, uint16_t(regs.pc ^ 0x0101)); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(), "") << c.what;

  writeByte(0x2000, 0x07);  // bank 7
  const std::vector<uint8_t> at7 = state();
  writeByte(0x2000, 0x03);
  ASSERT_EQ(LoadState(at7.data(), at7.size()), "");
  writeByte(0x4000, 0x01);  // high bits 1: bank 0x27, from the loaded low bits
  EXPECT_EQ(ram[0x4010], 0x27);
}

// A refused image, given as bytes or as a file, leaves the running machine as it was.
TEST_F(SaveStateTest, ARefusedCartridgeLeavesTheRunningOneAlone) {
  runFrames(0, 20);
  const std::vector<uint8_t> before = state();
  EXPECT_NE(StartMachine(std::vector<uint8_t>(100, 0), "short.gb"), "");
  EXPECT_NE(StartMachineFromFile("/nonexistent/cartridge.gb"), "");
  EXPECT_EQ(state(), before);
  ASSERT_EQ(StartMachineFromFile(LUMACART_DEMO_IMAGE), "");
  EXPECT_EQ(regs.pc, 0x0100);
}

}  // namespace

// What 0xA000-0xBFFF shows comes from the loaded registers, not from the
// moment of the load: an MBC3's write there goes to the clock register or
// the RAM bank that the state had selected.
TEST_F(SaveStateTest, TheCartridgeAreaShowsWhatTheLoadedRegistersSelect) {
  std::vector<uint8_t> image(4 * 0x4000);
  image[0x0147] = 0x10;  // MBC3 with its clock, RAM and battery
  image[0x0149] = 0x03;  // four banks of RAM
  ASSERT_EQ(StartMachine(image, "clock.gb", kFullHardware), "");
  writeByte(0x0000, 0x0A);  // RAM and clock enabled
  const struct {
    uint8_t saved, after;  // the 0x4000 register when saving, and after it
  } cases[] = {{0x08, 0x01}, {0x02, 0x08}, {0x02, 0x03}, {0x0D, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "saved 0x" << std::hex << int{c.saved} << ", after 0x" << int{c.after});
    writeByte(0x4000, c.saved);
    const std::vector<uint8_t> saved = state();
    const std::vector<uint8_t> ramBefore = CartridgeRam();
    const uint8_t secondsBefore = mbc.clock.r[0];
    const uint8_t latchedBefore = mbc.latched.r[0];
    writeByte(0x4000, c.after);
    ASSERT_EQ(LoadState(saved.data(), saved.size()), "");
    writeByte(0xA000, 0x2A);
    std::vector<uint8_t> expected = ramBefore;
    if (c.saved <= 0x03) expected[c.saved * 0x2000] = 0x2A;
    EXPECT_EQ(CartridgeRam(), expected);
    EXPECT_EQ(mbc.clock.r[0], c.saved == 0x08 ? 0x2A : secondsBefore);
    // A clock register reads its latched copy, which only a latch changes.
    EXPECT_EQ(ram[0xA000], c.saved == 0x0D ? 0xFF : c.saved == 0x08 ? latchedBefore : 0x2A);
  }
}
