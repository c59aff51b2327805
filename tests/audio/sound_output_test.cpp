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
#include "machine/save_state.h"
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
      {LUMACART_TONES_IMAGE, 450, 48000, 18218359575741622304ull},
      {LUMACART_TUNE_IMAGE, 300, 48000, 14782558208311326857ull},
      {LUMACART_TUNE_IMAGE, 300, 44100, 18120166919813184825ull},  // a rate whose second is no whole number of blocks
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

// What the output thread changes is where the samples are made, never
// which: the same run gives the same samples and the same state with it as
// without. The tune hands a tape over every eighty frames or so; the busy
// sound (the wave channel at its highest pitch, the noise at its fastest)
// fills a tape within each frame. Each run saves the machine at a third of
// the way and loads it back at two thirds, and takes some samples whole
// (waiting for the thread) now and then, and the rest as they come.
TEST(SoundOutput, TheOutputThreadMakesTheSameSamplesAndState) {
  std::ifstream in(LUMACART_TUNE_IMAGE, std::ios::binary);
  ASSERT_TRUE(in) << LUMACART_TUNE_IMAGE;
  const std::vector<uint8_t> tune{std::istreambuf_iterator<char>(in), {}};
  std::vector<uint8_t> still = MakeImage(0x8000, 0);
  still[0x100] = 0x18;  // jr $
  still[0x101] = 0xFE;
  struct Heard {
    std::vector<int16_t> samples;
    std::vector<uint8_t> state;
  };
  const auto hear = [&](const std::vector<uint8_t>& image, bool busy, bool threaded, int frames) {
    Heard h;
    EXPECT_EQ(StartMachine(image, "heard.gb", kFullHardware), "");
    if (busy) {
      writeByte(0xFF1A, 0x00);
      for (uint16_t a = 0xFF30; a < 0xFF40; ++a) writeByte(a, 0xF0);
      for (const auto& [address, value] : {std::pair{0xFF1A, 0x80}, {0xFF1C, 0x20}, {0xFF1D, 0xFF}, {0xFF1E, 0x87},
                                          {0xFF21, 0xF0}, {0xFF22, 0x00}, {0xFF23, 0x80}, {0xFF25, 0xCC}})
        writeByte(static_cast<uint16_t>(address), static_cast<uint8_t>(value));
    }
    if (threaded) {
      EXPECT_TRUE(SoundOutputThread(true));
    }
    std::vector<uint8_t> saved(kStateSize);
    FrameHost host;
    int16_t some[2 * 1024];
    for (int f = 1; f <= frames; ++f) {
      RunLcdFrame(host);
      if (f % 97 == 0 || f == 10) {
        const std::vector<int16_t> all = takeAll();
        h.samples.insert(h.samples.end(), all.begin(), all.end());
      } else {
        for (size_t n; (n = TakeReadySound(some, 1024)) > 0;) h.samples.insert(h.samples.end(), some, some + 2 * n);
      }
      if (f == frames / 3) {
        EXPECT_TRUE(SaveState(saved.data(), saved.size()));
      }
      if (f == 2 * frames / 3) {
        EXPECT_EQ(LoadState(saved.data(), saved.size()), "");
      }
    }
    const std::vector<int16_t> rest = takeAll();
    h.samples.insert(h.samples.end(), rest.begin(), rest.end());
    h.state.resize(kStateSize);
    EXPECT_TRUE(SaveState(h.state.data(), h.state.size()));
    EXPECT_TRUE(SoundOutputThread(false));
    ClearMachine();
    return h;
  };
  for (const auto& [image, busy, frames] : {std::tuple{&tune, false, 600}, {&still, true, 30}}) {
    const Heard plain = hear(*image, busy, false, frames), threaded = hear(*image, busy, true, frames);
    ASSERT_GT(plain.samples.size(), size_t{2} * 800 * frames) << (busy ? "busy" : "tune");
    EXPECT_TRUE(plain.samples == threaded.samples) << (busy ? "busy" : "tune");
    EXPECT_TRUE(plain.state == threaded.state) << (busy ? "busy" : "tune");
  }
}

}  // namespace
