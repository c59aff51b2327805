// The samples themselves. Built three times, with the widest vector code the
// processor has, with the narrower one and with the plain loops: each build
// must give every cartridge's sound its golden hash, so all three agree.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"

namespace {

std::vector<int16_t> takeAll() {
  std::vector<int16_t> all(2 * SoundQueued());
  all.resize(2 * TakeSound(all.data(), all.size() / 2));
  return all;
}

uint64_t fnv1a(const std::vector<int16_t>& samples) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const int16_t v : samples)
    for (const int shift : {0, 8}) hash = (hash ^ ((static_cast<uint16_t>(v) >> shift) & 0xFF)) * 0x100000001B3ull;
  return hash;
}

TEST(SoundOutput, TheBuildRunsItsOwnCodePath) {
  const std::string path = SoundCodePath();
  if (std::string(LUMACART_EXPECTED_SOUND_PATH) == "avx2" && path == "sse2")
    GTEST_SKIP() << "this processor has no AVX2";
  EXPECT_EQ(path, LUMACART_EXPECTED_SOUND_PATH);
}

TEST(SoundOutput, EachCartridgeSoundsAsItsGoldenHashSays) {
  struct Case {
    const char* image;
    int frames;
    int rate;
    uint64_t hash;
  } cases[] = {
      {LUMACART_TONES_IMAGE, 450, 48000, 3417014636649330399ull},
      {LUMACART_TUNE_IMAGE, 300, 48000, 9978194189853009049ull},
      {LUMACART_TUNE_IMAGE, 300, 44100, 9655319770946440693ull},  // a rate whose second is no whole number of blocks
  };
  for (const Case& c : cases) {
    std::ifstream in(c.image, std::ios::binary);
    ASSERT_TRUE(in) << c.image;
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(SetSoundRate(c.rate));
    ASSERT_EQ(StartMachine(image, c.image, kFullHardware), "");
    FrameHost host;
    std::vector<int16_t> all;
    for (int f = 0; f < c.frames; ++f) {
      RunLcdFrame(host);
      const std::vector<int16_t> some = takeAll();
      all.insert(all.end(), some.begin(), some.end());
    }
    EXPECT_EQ(fnv1a(all), c.hash) << c.image << " at " << c.rate << " Hz, " << all.size() / 2 << " samples";
    ClearMachine();
  }
  SetSoundRate(kDefaultSoundRate);
}

// A steady level that steps (NR50's volume, with channel 1's DAC on and the
// channel silent) jumps at the output, and the output capacitor takes the
// jump away: by 0.999958 a cycle, 1/e in 5.68 ms.
TEST(SoundOutput, TheFilterTakesASteadyLevelAwayAtTheCapacitorsRate) {
  for (const int rate : {8000, 48000, 192000}) {
    ASSERT_TRUE(SetSoundRate(rate));
    std::vector<uint8_t> image = MakeImage(0x8000, 0);
    image[0x100] = 0x18;  // jr $
    image[0x101] = 0xFE;
    ASSERT_EQ(StartMachine(image, "still.gb", kFullHardware), "");
    FrameHost host;
    writeByte(0xFF12, 0xF0);  // the DAC on, the channel not triggered: a steady +15
    writeByte(0xFF25, 0x11);  // channel 1 to both sides
    writeByte(0xFF24, 0x77);
    for (int f = 0; f < 30; ++f) RunLcdFrame(host);  // half a second: the capacitor charged
    takeAll();
    writeByte(0xFF24, 0x00);  // 8 times the level down to once
    for (int f = 0; f < 3; ++f) RunLcdFrame(host);
    const std::vector<int16_t> out = takeAll();
    size_t peak = 0;
    for (size_t i = 0; i < out.size(); i += 2)
      if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
    ASSERT_GT(std::abs(out[peak]), 1000) << rate;
    // From 1 ms after the jump on, where the band-limited step has settled.
    const auto at = [&](double ms) { return out[peak + 2 * static_cast<size_t>(ms * rate / 1000)]; };
    for (const double ms : {1.0, 5.0}) {
      const double ratio = static_cast<double>(at(ms + 4)) / at(ms);
      EXPECT_NEAR(ratio, std::pow(0.999958, 4 * 4194.304), 0.01) << rate << " Hz, from " << ms << " ms";
    }
    const size_t late = peak + 2 * static_cast<size_t>(0.005 * rate);
    EXPECT_EQ(out[late], out[late + 1]) << "left and right alike";
    ClearMachine();
  }
  SetSoundRate(kDefaultSoundRate);
}

}  // namespace
