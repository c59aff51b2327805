// The samples themselves. Built twice, with the vector code the processor
// has and with the plain loops: each build must give every cartridge's sound
// its golden hash, so the two agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "audio/sound_output.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"
#include "video/video.h"

namespace {

std::vector<int16_t> takeAll() {
  std::vector<int16_t> all(2 * SoundQueued());
  all.resize(2 * TakeSound(all.data(), all.size() / 2));
  return all;
}

uint64_t fnv1a(const std::vector<int16_t>& samples) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const int16_t v : samples)
    for (const int shift : {0, 8})
      hash = (hash ^ ((static_cast<uint16_t>(v) >> shift) & 0xFF)) * 0x100000001B3ull;
  return hash;
}

TEST(SoundOutput, TheBuildRunsItsOwnCodePath) {
  EXPECT_EQ(std::string(SoundCodePath()), LUMACART_EXPECTED_SOUND_PATH);
}

TEST(SoundOutput, EachCartridgeSoundsAsItsGoldenHashSays) {
  struct Case {
    const char* image;
    int frames;
    int rate;
    uint64_t hash;
  } cases[] = {
      {LUMACART_TONES_IMAGE, 450, 48000, 14511346507483064193ull},
      {LUMACART_TUNE_IMAGE, 300, 48000, 6221258257754679745ull},
      {LUMACART_TUNE_IMAGE, 300, 44100,
       17104742810641820997ull},  // a rate whose second is no whole number of blocks
      // The noise's moves merged (at 8000 Hz the noise moves 33 times a
      // sample: its steps are exact).
      {LUMACART_BUSY_IMAGE, 120, 48000, 17406326431958907565ull},
      {LUMACART_BUSY_IMAGE, 120, 44100, 3813679925329193945ull},
      {LUMACART_BUSY_IMAGE, 120, 8000, 14582926225724528257ull},
      {LUMACART_BUSY_IMAGE, 60, 192000, 16362341039584105821ull},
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
    EXPECT_EQ(fnv1a(all), c.hash) << c.image << " at " << c.rate << " Hz, " << all.size() / 2
                                  << " samples";
    ClearMachine();
  }
  SetSoundRate(kDefaultSoundRate);
}

// The noise as it is merged, at its fastest clock (8 cycles: 5.5 moves an
// output sample at 48000 Hz, 1.4 at 192000) and clocked every 64 cycles at
// 8000 Hz (4 a sample): its samples stay 33 dB below the same moves as
// steps (measured 35 at 5.5 a sample, 50 at 1.4: the kernel's curvature
// between eighths, in the upper half of the band, where the noise itself
// masks anything 5 dB below it), and the mix ends exactly where the steps
// leave it. The moves are the LFSR's own, clocked here one at a time.
TEST(SoundOutput, MergedNoiseSoundsAsItsSteps) {
  struct Heard {
    std::vector<int16_t> samples;
    int64_t mixLeft, mixRight;
  };
  const auto hear = [](bool merged, int rate, int64_t period, int32_t swing) {
    SetOutputRate(rate);
    StartOutputAt(0, 0, true);
    DropQueued();
    OutputMergeGains(8, 3);
    constexpr int64_t kSample = int64_t{64} << 16;  // a sample's phases, times 1 << 16
    uint16_t lfsr = 0;
    int64_t time = 5;  // of the next clock, in cycles
    Heard h;
    std::vector<uint64_t> moves(64);
    for (int64_t block = 0; block < 300; ++block) {
      NoiseMoves noise{0,
                       64,
                       time * rate - 64 * kSample * block,
                       period * rate,
                       0,
                       lfsr,
                       false,
                       (lfsr & 1) != 0,
                       swing};
      while ((time + period * noise.clocks) * rate < 64 * kSample * (block + 1)) ++noise.clocks;
      MarkNoiseMoves(noise, moves.data());
      for (int64_t k = 0; k < noise.clocks; ++k)
        lfsr = static_cast<uint16_t>(lfsr >> 1 | (~(lfsr ^ lfsr >> 1) & 1) << 14);
      int parity = 0;
      for (const uint64_t word : moves) parity ^= std::popcount(word) & 1;
      EXPECT_EQ(parity, noise.high != ((lfsr & 1) != 0)) << "block " << block;
      time += period * noise.clocks;
      if (merged) {
        OutputNoiseMoves(noise);
      } else {
        bool high = noise.high;
        for (int64_t s = 0; s < 64; ++s)
          for (uint64_t word = moves[s]; word != 0; word &= word - 1) {
            const int32_t change = high ? -swing : swing;
            high = !high;
            OutputStep(s * kPhases + std::countr_zero(word), 8 * change, 3 * change);
          }
      }
      OutputSamples(64, true);
    }
    OutputSamples(64, true);  // the last moves' spreads, emitted
    FinishOutput();
    h.samples = takeAll();
    h.mixLeft = outputStage.sumL, h.mixRight = outputStage.sumR;
    return h;
  };
  for (const auto& [rate, period] : {std::pair{48000, 8}, {192000, 8}, {8000, 64}})
    for (const int32_t swing : {30, -17}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, period " << period << ", swing " << swing);
      const Heard steps = hear(false, rate, period, swing),
                  merged = hear(true, rate, period, swing);
      ASSERT_EQ(steps.samples.size(), merged.samples.size());
      double signal = 0, error = 0;
      for (size_t i = 0; i < steps.samples.size(); ++i) {
        const double d = merged.samples[i] - steps.samples[i];
        signal += static_cast<double>(steps.samples[i]) * steps.samples[i], error += d * d;
      }
      EXPECT_GT(signal, 0);
      EXPECT_LT(10 * std::log10(error / signal), -33) << "dB";
      EXPECT_EQ(merged.mixLeft, steps.mixLeft);
      EXPECT_EQ(merged.mixRight, steps.mixRight);
    }
  ClearSound();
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
    writeByte(0xFF12, 0x00);  // the DAC off stops channel 1, which the boot program left on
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
    const auto at = [&](double ms) {
      return out[peak + 2 * static_cast<size_t>(ms * rate / 1000)];
    };
    for (const double ms : {1.0, 5.0}) {
      const double ratio = static_cast<double>(at(ms + 4)) / at(ms);
      EXPECT_NEAR(ratio, std::pow(0.999958, 4 * 4194.304), 0.01)
          << rate << " Hz, from " << ms << " ms";
    }
    const size_t late = peak + 2 * static_cast<size_t>(0.005 * rate);
    EXPECT_EQ(out[late], out[late + 1]) << "left and right alike";
    ClearMachine();
  }
  SetSoundRate(kDefaultSoundRate);
}

std::vector<uint8_t> imageOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Without samples the channels run as they do with them: every frame and
// all of memory the same, the sound registers included, and the channels'
// part of a state (all but the output stage's record, its last 0xA9 bytes,
// since version 5 with the filter's block); nothing is queued,
// and switching the samples off drops what was. Switched on again, the
// samples come at the rate's pace from there.
TEST(SoundOutput, WithoutSamplesTheMachineRunsTheSame) {
  struct Run {
    std::vector<uint64_t> frames;
    std::vector<uint8_t> memory, channels;
  };
  const auto run = [](const std::vector<uint8_t>& image, bool samples) {
    Run r;
    SetSoundSamples(samples);
    EXPECT_EQ(StartMachine(image, "heard.gb", kFullHardware), "");
    FrameHost host;
    for (int f = 0; f < 240; ++f) {
      RunLcdFrame(host);
      uint64_t hash = 0xCBF29CE484222325ull;
      for (const uint8_t b : framebuffer) hash = (hash ^ b) * 0x100000001B3ull;
      for (uint16_t a = 0xFF10; a < 0xFF40; ++a) hash = (hash ^ readByte(a)) * 0x100000001B3ull;
      r.frames.push_back(hash);
      if (samples) {
        EXPECT_GT(SoundQueued(), 700u);
        takeAll();
      } else {
        EXPECT_EQ(SoundQueued(), 0u);
      }
    }
    r.memory.assign(ram, ram + 0x10000);
    std::vector<uint8_t> state(kStateSize);
    EXPECT_TRUE(SaveState(state.data(), state.size()));
    r.channels.assign(state.begin(), state.end() - 0xA9);
    return r;
  };
  for (const char* path : {LUMACART_TUNE_IMAGE, LUMACART_BUSY_IMAGE}) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> image = imageOf(path);
    const Run heard = run(image, true), unheard = run(image, false);
    EXPECT_TRUE(heard.frames == unheard.frames);
    EXPECT_TRUE(heard.memory == unheard.memory);
    EXPECT_TRUE(heard.channels == unheard.channels);

    SetSoundSamples(true);
    FrameHost host;
    RunLcdFrame(host);
    const std::vector<int16_t> some = takeAll();
    EXPECT_NEAR(static_cast<double>(some.size() / 2), 48000 * 70224.0 / 4194304, 2);
    EXPECT_NE(some, std::vector<int16_t>(some.size(), 0));
    RunLcdFrame(host);
    ASSERT_GT(SoundQueued(), 0u);
    SetSoundSamples(false);
    EXPECT_EQ(SoundQueued(), 0u);
    EXPECT_FALSE(SoundSamples());
    ClearMachine();
  }
  SetSoundSamples(true);
}

// NRx2 written while a channel plays changes its volume at once, by the
// rule chosen for this model: +1 when the old pace was 0 and the envelope
// still runs, else +2 in decrease mode; a change of direction makes it 16
// less; 4 bits kept. An envelope that would pass 0 or 15 stops until the
// next trigger, whatever NRx2 says after. Heard on channel 2's square at
// about 1 kHz, whose swing is the volume's, against its swing at the start.
TEST(SoundOutput, WritesToNrx2ChangeAPlayingChannelsVolume) {
  struct Case {
    uint8_t before, after;
    int volume;
  } cases[] = {
      {0x80, 0x80, 9},   // decrease, pace 0: +1
      {0x88, 0x08, 9},   // increase, pace 0: +1, as on every unit
      {0x87, 0x80, 10},  // decrease, pace 7: +2
      {0x80, 0x88, 7},   // +1, then the direction changes: 16 - 9
      {0x8F, 0x88, 8},   // increase, pace 7: unchanged
      {0x80, 0x8A, 7},   // +1 and the change of direction, the new pace aside
      {0xF9, 0xF1, 1},   // stopped at 15: 16 - 15, and no step down after
  };
  std::vector<uint8_t> still = MakeImage(0x8000, 0);
  still[0x100] = 0x18;  // jr $
  still[0x101] = 0xFE;
  // The left side's spread about its mean over the third of three frames.
  const auto swing = [] {
    FrameHost host;
    for (int f = 0; f < 3; ++f) RunLcdFrame(host);
    const std::vector<int16_t> out = takeAll();
    double sum = 0, squares = 0, n = 0;
    for (size_t i = out.size() / 6 * 4; i < out.size(); i += 2, ++n)
      sum += out[i], squares += static_cast<double>(out[i]) * out[i];
    return std::sqrt(squares / n - (sum / n) * (sum / n));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << +c.before << " then " << +c.after);
    ASSERT_EQ(StartMachine(still, "still.gb", kFullHardware), "");
    for (const auto& [address, value] : {std::pair{0xFF25, 0x22},
                                         {0xFF24, 0x77},
                                         {0xFF16, 0x80},
                                         {0xFF17, static_cast<int>(c.before)},
                                         {0xFF18, 0x7D},
                                         {0xFF19, 0x87}})
      writeByte(static_cast<uint16_t>(address), static_cast<uint8_t>(value));
    const double before = swing();
    ASSERT_GT(before, 500);
    writeByte(0xFF17, c.after);
    EXPECT_NEAR(swing() / before * (c.before >> 4), c.volume, 0.1);
    ClearMachine();
  }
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
      for (const auto& [address, value] : {std::pair{0xFF1A, 0x80},
                                           {0xFF1C, 0x20},
                                           {0xFF1D, 0xFF},
                                           {0xFF1E, 0x87},
                                           {0xFF21, 0xF0},
                                           {0xFF22, 0x00},
                                           {0xFF23, 0x80},
                                           {0xFF25, 0xCC}})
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
        for (size_t n; (n = TakeReadySound(some, 1024)) > 0;)
          h.samples.insert(h.samples.end(), some, some + 2 * n);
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
    const Heard plain = hear(*image, busy, false, frames),
                threaded = hear(*image, busy, true, frames);
    ASSERT_GT(plain.samples.size(), size_t{2} * 800 * frames) << (busy ? "busy" : "tune");
    EXPECT_TRUE(plain.samples == threaded.samples) << (busy ? "busy" : "tune");
    EXPECT_TRUE(plain.state == threaded.state) << (busy ? "busy" : "tune");
  }
}

}  // namespace
