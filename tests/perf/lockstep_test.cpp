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
#include "machine/save_state.h"

namespace {

struct Cartridge {
  const char* name;
  std::string path;
  int64_t frames;
};

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kCpuTests = LUMACART_SHARED_DIR "/testroms/cpu_instrs";

const Cartridge kCartridges[] = {
    {"demo", LUMACART_DEMO_IMAGE, 400},
    {"floor", LUMACART_FLOOR_IMAGE, 40},
    {"poll", LUMACART_POLL_IMAGE, 60},
    {"banks", LUMACART_BANKS_IMAGE, 60},
    {"cpu_instrs", kCpuTests + "/cpu_instrs.gb", 600},
    {"special", kCpuTests + "/individual/01-special.gb", 300},
    {"interrupts", kCpuTests + "/individual/02-interrupts.gb", 200},
    {"misc_instrs", kCpuTests + "/individual/08-misc_instrs.gb", 200},
    {"op_a_hl", kCpuTests + "/individual/11-op_a_hl.gb", 300},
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
  ASSERT_EQ(StartMachine(readFile(cart.path), cart.name), "");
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
  ASSERT_EQ(StartMachine(image, cart.name), "");
  ScriptedHost<true> host;
  const std::vector<ButtonEvent> none;
  host.events = &none;
  for (int64_t f = 0; f < cart.frames / 2; ++f) RunScheduledFrame(host, f);
  std::vector<uint8_t> state(kStateSize);
  SaveState(state.data(), state.size());
  ASSERT_EQ(StartMachine(image, cart.name), "");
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

// The inputs with which the lock-step fuzz target once found a difference,
// run as the target runs them.
TEST(LockstepRegression, FuzzFindingsRunAsThePlainSteps) {
  const std::filesystem::path dir = LUMACART_SOURCE_DIR "/fuzz/corpus/regression/lockstep";
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::vector<uint8_t> data = readFile(entry.path().string());
    ++inputs;
    if (!StartMachine(data, "fuzz.gb").empty()) continue;
    EXPECT_EQ(RunLockstep(4, ScriptFromTail(data.data(), data.size(), 4)), "") << entry.path();
  }
  EXPECT_GT(inputs, 0) << "no inputs in " << dir;
  ClearMachine();
}

INSTANTIATE_TEST_SUITE_P(Cartridges, Lockstep, testing::ValuesIn(kCartridges),
                         [](const testing::TestParamInfo<Cartridge>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
