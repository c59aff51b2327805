// The fast frame loop against the reference stepper on whole cartridges: the
// demo, the benchmark cartridges and the CPU test cartridges, with buttons
// pressed between frames and in the middle of them. See tests/support/lockstep.h.
#include "tests/support/lockstep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/quiet_steps.h"
#include "machine/save_state.h"
#include "tests/support/machine_state.h"

namespace {

struct Cartridge {
  const char* name;
  std::string path;
  int64_t frames;
  Hardware setting = kBasicHardware;
};

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kCpuTests = LUMACART_SHARED_DIR "/testroms/cpu_instrs";

constexpr Hardware kTimingWithMonochromeLcd{.mappers = true, .exactDivider = true, .timing = true};

const Cartridge kCartridges[] = {
    {"demo", LUMACART_DEMO_IMAGE, 400},
    {"floor", LUMACART_FLOOR_IMAGE, 40},
    {"poll", LUMACART_POLL_IMAGE, 60},
    {"banks", LUMACART_BANKS_IMAGE, 60},
    {"lockstep", LUMACART_LOCKSTEP_IMAGE, 240},
    {"raster", LUMACART_RASTER_IMAGE, 120},
    {"cpu_instrs", kCpuTests + "/cpu_instrs.gb", 600},
    {"special", kCpuTests + "/individual/01-special.gb", 300},
    {"interrupts", kCpuTests + "/individual/02-interrupts.gb", 200},
    {"misc_instrs", kCpuTests + "/individual/08-misc_instrs.gb", 200},
    {"op_a_hl", kCpuTests + "/individual/11-op_a_hl.gb", 300},
    // The full hardware: every bank controller, RAM banks and gate, the clock.
    {"demo_full", LUMACART_DEMO_IMAGE, 200, kFullHardware},
    {"lockstep_full", LUMACART_LOCKSTEP_IMAGE, 240, kFullHardware},
    {"raster_full", LUMACART_RASTER_IMAGE, 240, kFullHardware},
    {"mbc1_full", LUMACART_MAPPERS "/mbc1.gb", 60, kFullHardware},
    {"mbc2_full", LUMACART_MAPPERS "/mbc2.gb", 60, kFullHardware},
    {"mbc3_full", LUMACART_MAPPERS "/mbc3.gb", 400, kFullHardware},
    {"mbc5_full", LUMACART_MAPPERS "/mbc5.gb", 60, kFullHardware},
    {"tones", LUMACART_TONES_IMAGE, 450, kFullHardware},
    {"tune", LUMACART_TUNE_IMAGE, 300, kFullHardware},
    {"cpu_instrs_full", kCpuTests + "/cpu_instrs.gb", 300, kFullHardware},
    // The full hardware's timing checks: interrupts, TIMA's reload, the sprite DMA.
    {"ei_delay_full", LUMACART_TIMING "/ei_delay.gb", 20, kFullHardware},
    {"timer_reload_full", LUMACART_TIMING "/timer_reload.gb", 20, kFullHardware},
    {"dma_full", LUMACART_TIMING "/dma.gb", 20, kFullHardware},
    {"video_blocking_full", LUMACART_TIMING "/video_blocking.gb", 20, kFullHardware},
    {"wakeup_full", LUMACART_TIMING "/wakeup.gb", 20, kFullHardware},
    // The LCD's check cartridges: writes and reads at chosen M-cycles of mode 3.
    {"picture_midline", LUMACART_PICTURE "/midline.gb", 20, kFullHardware},
    {"picture_sprites", LUMACART_PICTURE "/sprites.gb", 20, kFullHardware},
    {"picture_mode3_length", LUMACART_PICTURE "/mode3_length.gb", 20, kFullHardware},
    {"picture_stat_line", LUMACART_PICTURE "/stat_line.gb", 20, kFullHardware},
    {"picture_lcd_on", LUMACART_PICTURE "/lcd_on.gb", 20, kFullHardware},
    // The full hardware's timing with the monochrome LCD: the LCD's edges that
    // request nothing pass unseen, to be caught up by the accesses that look.
    {"lockstep_timing", LUMACART_LOCKSTEP_IMAGE, 240, kTimingWithMonochromeLcd},
    {"raster_timing", LUMACART_RASTER_IMAGE, 240, kTimingWithMonochromeLcd},
    {"poll_timing", LUMACART_POLL_IMAGE, 60, kTimingWithMonochromeLcd},
    {"demo_timing", LUMACART_DEMO_IMAGE, 200, kTimingWithMonochromeLcd},
    // The full LCD on the per-instruction clock: the halted runs pass over its steps.
    {"raster_picture", LUMACART_RASTER_IMAGE, 240, Hardware{.mappers = true, .sound = true, .picture = true}},
};

// Presses and releases all over the frame, a few in the same step, as a
// person at the keys would, plus one frame's worth of a button held.
std::vector<ButtonEvent> buttonScript() {
  std::vector<ButtonEvent> events;
  const uint8_t values[] = {0xFE, 0xFF, 0xEF, 0x7F, 0xFF, 0xF7, 0xF7, 0xBE, 0xFF, 0x00, 0xFF};
  int64_t frame = 2;
  for (int i = 0; i < 60; ++i) {
    events.push_back({frame, (i * 40503) % 70000, values[i % std::size(values)]});
    if (i % 4 == 0) events.push_back({frame, events.back().cycle, 0xFF});
    frame += 1 + i % 7;
  }
  return events;
}

class Lockstep : public testing::TestWithParam<Cartridge> {};

TEST_P(Lockstep, FastLoopEndsEveryFrameAsThePlainSteps) {
  const Cartridge& cart = GetParam();
  if (!std::filesystem::exists(cart.path)) GTEST_SKIP() << "no " << cart.path;
  ASSERT_EQ(StartMachine(readFile(cart.path), cart.name, cart.setting), "");
  EXPECT_EQ(RunLockstep(cart.frames, buttonScript()), "");
  EXPECT_EQ(RunLockstep(cart.frames / 4, {}), "") << "with no buttons";
  ClearMachine();
}

// A state saved mid-run and loaded into a cleared machine runs on exactly as
// the plain steps do from it.
TEST_P(Lockstep, FromALoadedState) {
  const Cartridge& cart = GetParam();
  if (!std::filesystem::exists(cart.path)) GTEST_SKIP() << "no " << cart.path;
  const std::vector<uint8_t> image = readFile(cart.path);
  ASSERT_EQ(StartMachine(image, cart.name, cart.setting), "");
  ScriptedHost<true> host;
  const std::vector<ButtonEvent> none;
  host.events = &none;
  for (int64_t f = 0; f < cart.frames / 2; ++f) RunScheduledFrame(host, f);
  std::vector<uint8_t> state(kStateSize);
  SaveState(state.data(), state.size());
  ASSERT_EQ(StartMachine(image, cart.name, cart.setting), "");
  ASSERT_EQ(LoadState(state.data(), state.size()), "");
  EXPECT_EQ(RunLockstep(20, buttonScript()), "");
  ClearMachine();
}

// LY beyond the last line, as only a loaded state can hold it: the line's end
// finishes a frame there as well, in both loops.
TEST(LockstepLoadedState, LyPastTheLastLine) {
  const std::string demo = LUMACART_DEMO_IMAGE;
  if (!std::filesystem::exists(demo)) GTEST_SKIP() << "no " << demo;
  ASSERT_EQ(StartMachine(readFile(demo), "demo"), "");
  ScriptedHost<true> host;
  const std::vector<ButtonEvent> none;
  host.events = &none;
  for (int64_t f = 0; f < 30; ++f) RunScheduledFrame(host, f);
  std::vector<uint8_t> state(kStateSize);
  SaveState(state.data(), state.size());
  const size_t ramAt = kStateSize - sizeof ram - sizeof framebuffer - sizeof nextLine0;
  state[ramAt + 0xFF44] = 200;
  ASSERT_EQ(LoadState(state.data(), state.size()), "");
  EXPECT_EQ(RunLockstep(6, none), "");
  ClearMachine();
}

// STAT read every way an instruction can read it, at positions that wander
// over the line, by a program that otherwise leaves it alone for more than a
// frame, so that the fast loop has stopped taking the LCD's quiet mode steps
// one by one: each value lands in work RAM, which the comparison covers.
// Every eighth round a sprite DMA from page 0xFF copies STAT into OAM, and
// STAT's H-blank select is flipped.
TEST(LockstepStatReads, EveryWayOfReadingStatSeesTheMode) {
  std::vector<uint8_t> image = MakeImage(0x8000, 0x00);
  const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0x0150
  const uint8_t program[] = {
      0xF3,              // di
      0x31, 0xF0, 0xDF,  // ld sp, 0xDFF0
      0x11, 0x00, 0xC1,  // ld de, 0xC100: where the values go, round a page
      0x3E, 0x91,        // ld a, 0x91
      0xE0, 0x40,        // ldh (0x40), a: LCD and background on
      // round: about 84,000 cycles that read no STAT
      0x01, 0xB8, 0x0B,  // ld bc, 3000
      0x0B,              // dec bc
      0x78,              // ld a, b
      0xB1,              // or c
      0x20, 0xFB,        // jr nz, dec bc
      0xF0, 0x80,        // ldh a, (0x80): the round's number
      0x3C,              // inc a
      0xE0, 0x80,        // ldh (0x80), a
      0x47,              // ld b, a
      0x05,              // dec b: 16 cycles more each round
      0x20, 0xFD,        // jr nz, dec b
      0xF0, 0x41,        // ldh a, (0x41)
      0x12, 0x1C,        // ld (de), a; inc e
      0xFA, 0x41, 0xFF,  // ld a, (0xFF41)
      0x12, 0x1C,        // ld (de), a; inc e
      0x0E, 0x41,        // ld c, 0x41
      0xF2,              // ldh a, (c)
      0x12, 0x1C,        // ld (de), a; inc e
      0x21, 0x41, 0xFF,  // ld hl, 0xFF41
      0x7E,              // ld a, (hl)
      0x12, 0x1C,        // ld (de), a; inc e
      0xB6,              // or (hl)
      0x12, 0x1C,        // ld (de), a; inc e
      0xF9,              // ld sp, hl
      0xC1,              // pop bc: C from STAT, B from SCY
      0x31, 0xF0, 0xDF,  // ld sp, 0xDFF0
      0x79,              // ld a, c
      0x12, 0x1C,        // ld (de), a; inc e
      0xF0, 0x80,        // ldh a, (0x80)
      0xE6, 0x07,        // and 7
      0x20, 0x0A,        // jr nz, round's end
      0x3E, 0xFF,        // ld a, 0xFF
      0xE0, 0x46,        // ldh (0x46), a: DMA from 0xFF00
      0xF0, 0x41,        // ldh a, (0x41)
      0xEE, 0x08,        // xor 8
      0xE0, 0x41,        // ldh (0x41), a
      0xC3, 0x5B, 0x01,  // jp round
  };
  std::copy(std::begin(entry), std::end(entry), image.begin() + 0x100);
  std::copy(std::begin(program), std::end(program), image.begin() + 0x150);
  ASSERT_EQ(StartMachine(image, "stat.gb"), "");
  EXPECT_EQ(RunLockstep(150, {}), "");
  ClearMachine();
}

// A halted CPU woken by each source of the full LCD's STAT interrupt, round
// after round from a table of selects and LYC values: LYC 0 (which matches
// from a few dots into line 153), 153 (only at that line's start), the
// lines around V-blank's, and modes 0, 1 and 2. Each wake-up stores LY, STAT
// and DIV in work RAM, so a request the fast loop takes late shows there and
// in the clock.
TEST(LockstepStatWakeUps, EverySourceWakesTheHaltAsInThePlainSteps) {
  std::vector<uint8_t> image = MakeImage(0x8000, 0x00);
  const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0x0150
  const uint8_t program[] = {
      0xF3,              // di
      0x31, 0xF0, 0xDF,  // ld sp, 0xDFF0
      0x3E, 0x02,        // ld a, 0x02
      0xE0, 0xFF,        // ldh (0xFF), a: IE, the STAT interrupt
      0x11, 0x00, 0xC1,  // ld de, 0xC100: where the values go, round a page
      // round (0x015B)
      0xF0, 0x80,        // ldh a, (0x80): the round's number
      0x3C,              // inc a
      0xE0, 0x80,        // ldh (0x80), a
      0xE0, 0x43,        // ldh (0x43), a: SCX, so that mode 3 lasts longer by its fine part
      0xE6, 0x07,        // and 7
      0x87,              // add a, a
      0x21, 0x00, 0x02,  // ld hl, 0x0200: the table
      0x85,              // add a, l
      0x6F,              // ld l, a
      0x2A,              // ld a, (hl+)
      0xE0, 0x41,        // ldh (0x41), a: the select
      0x7E,              // ld a, (hl)
      0xE0, 0x45,        // ldh (0x45), a: LYC
      0xAF,              // xor a
      0xE0, 0x0F,        // ldh (0x0F), a: IF clear
      0x76, 0x00,        // halt; nop (read twice when a request came first)
      0xF0, 0x44,        // ldh a, (0x44)
      0x12, 0x1C,        // ld (de), a; inc e
      0xF0, 0x41,        // ldh a, (0x41)
      0x12, 0x1C,        // ld (de), a; inc e
      0xF0, 0x04,        // ldh a, (0x04)
      0x12, 0x1C,        // ld (de), a; inc e
      0xC3, 0x5B, 0x01,  // jp round
  };
  // (select, LYC): LY=LYC for 0, 153, 1, 144 and 152; mode 0; mode 2; mode 1.
  const uint8_t table[] = {0x40, 0, 0x40, 153, 0x40, 1, 0x40, 144, 0x08, 200, 0x20, 200, 0x10, 200, 0x40, 152};
  std::copy(std::begin(entry), std::end(entry), image.begin() + 0x100);
  std::copy(std::begin(program), std::end(program), image.begin() + 0x150);
  std::copy(std::begin(table), std::end(table), image.begin() + 0x200);
  ASSERT_EQ(StartMachine(image, "wake.gb", kFullHardware), "");
  EXPECT_EQ(RunLockstep(60, {}), "");
  ClearMachine();
}

// The inputs with which the lock-step fuzz target once found a difference,
// run as the target runs them, under both settings and the full timing with
// the monochrome LCD.
TEST(LockstepRegression, FuzzFindingsRunAsThePlainSteps) {
  const std::filesystem::path dir = LUMACART_SOURCE_DIR "/fuzz/corpus/regression/lockstep";
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::vector<uint8_t> data = readFile(entry.path().string());
    ++inputs;
    for (const Hardware& setting : {kBasicHardware, kFullHardware, kTimingWithMonochromeLcd}) {
      if (!StartMachine(data, "fuzz.gb", setting).empty()) continue;
      EXPECT_EQ(RunLockstep(4, ScriptFromTail(data.data(), data.size(), 4)), "")
          << entry.path() << " (" << HardwareName(setting) << ")";
    }
  }
  EXPECT_GT(inputs, 0) << "no inputs in " << dir;
  ClearMachine();
}

#ifdef LUMACART_EXPECTED_DISPATCH
TEST(LockstepDispatch, TheFastLoopRunsWithTheDispatchUnderTest) {
  EXPECT_STREQ(kQuietDispatch, LUMACART_EXPECTED_DISPATCH);
}
#endif

INSTANTIATE_TEST_SUITE_P(Cartridges, Lockstep, testing::ValuesIn(kCartridges),
                         [](const testing::TestParamInfo<Cartridge>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
