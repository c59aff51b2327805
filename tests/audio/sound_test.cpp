// The sound registers as a program sees them: what reads return, power off
// and on, wave RAM while the wave channel plays, and the basic machine's
// plain cells. What the channels sound like is checked from the samples by
// the Python tests with the tones cartridge.
#include "audio/sound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"

namespace {

class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    // A cartridge that spins in place: jr $ at 0x0100.
    std::vector<uint8_t> image = MakeImage(0x8000, 0);
    image[0x100] = 0x18;
    image[0x101] = 0xFE;
    ASSERT_EQ(StartMachine(image, "sound.gb", kFullHardware), "");
  }
  void TearDown() override { ClearMachine(); }

  static void runFrames(int frames) {
    FrameHost host;
    for (int i = 0; i < frames; ++i) RunLcdFrame(host);
  }
};

TEST_F(Sound, RegistersReadBackWithTheirUnusedAndWriteOnlyBitsSet) {
  struct Case {
    uint16_t address;
    uint8_t mask;
  } cases[] = {
      {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF13, 0xFF}, {0xFF14, 0xBF},
      {0xFF15, 0xFF}, {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF},
      {0xFF1A, 0x7F}, {0xFF1B, 0xFF}, {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF},
      {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00}, {0xFF22, 0x00}, {0xFF23, 0xBF},
      {0xFF24, 0x00}, {0xFF25, 0x00}, {0xFF27, 0xFF}, {0xFF2F, 0xFF},
  };
  for (const uint8_t value : {0x00, 0x3C, 0x40}) {  // none of them triggers a channel
    for (const auto& c : cases) {
      writeByte(c.address, value);
      EXPECT_EQ(readByte(c.address), value | c.mask) << std::hex << c.address << " " << +value;
    }
  }
  writeByte(0xFF3A, 0x5A);
  EXPECT_EQ(readByte(0xFF3A), 0x5A) << "wave RAM reads what was written while the channel is off";
}

TEST_F(Sound, Nr52ShowsPowerAndTheChannelsOn) {
  EXPECT_EQ(readByte(0xFF26), 0xF1) << "as the boot program leaves it: channel 1 on";
  writeByte(0xFF26, 0x8E);  // the channel bits are read-only
  EXPECT_EQ(readByte(0xFF26), 0xF1);
  writeByte(0xFF17, 0xF0);
  writeByte(0xFF19, 0x80);  // channel 2 triggered with its DAC on
  writeByte(0xFF21, 0x00);
  writeByte(0xFF23, 0x80);  // channel 4 triggered with its DAC off: stays off
  writeByte(0xFF1A, 0x80);
  writeByte(0xFF1E, 0x80);
  EXPECT_EQ(readByte(0xFF26), 0xF7);
  writeByte(0xFF1A, 0x00);  // a DAC turned off turns its channel off
  EXPECT_EQ(readByte(0xFF26), 0xF3);
}

TEST_F(Sound, PowerOffClearsTheRegistersKeepsWaveRamAndTheLengths) {
  writeByte(0xFF30, 0x12);
  writeByte(0xFF24, 0x55);
  writeByte(0xFF26, 0x00);
  EXPECT_EQ(readByte(0xFF26), 0x70);
  EXPECT_EQ(readByte(0xFF24), 0x00);
  EXPECT_EQ(readByte(0xFF11), 0x3F);
  writeByte(0xFF24, 0x77);  // ignored while off
  writeByte(0xFF12, 0xF0);
  EXPECT_EQ(readByte(0xFF24), 0x00);
  EXPECT_EQ(readByte(0xFF12), 0x00);
  EXPECT_EQ(readByte(0xFF30), 0x12);
  writeByte(0xFF31, 0x34);  // wave RAM takes writes whatever the power
  EXPECT_EQ(readByte(0xFF31), 0x34);

  // A length written while off counts once the power is back: 63 of 64 gone.
  writeByte(0xFF16, 0x3F);
  writeByte(0xFF26, 0x80);
  EXPECT_EQ(readByte(0xFF26), 0xF0);
  EXPECT_EQ(readByte(0xFF16), 0x3F) << "the duty is cleared";
  writeByte(0xFF17, 0xF0);
  writeByte(0xFF19, 0xC0);  // trigger, length counter on
  EXPECT_EQ(readByte(0xFF26), 0xF2);
  runFrames(2);  // a length step every 1/256 s
  EXPECT_EQ(readByte(0xFF26), 0xF0);
}

TEST_F(Sound, WaveRamReadsFFWhileTheWaveChannelPlays) {
  writeByte(0xFF1A, 0x00);
  for (int i = 0; i < 16; ++i)
    writeByte(static_cast<uint16_t>(0xFF30 + i), static_cast<uint8_t>(i * 17));
  writeByte(0xFF1A, 0x80);
  writeByte(0xFF1D, 0x00);
  writeByte(0xFF1E, 0x80);  // the slowest period: one read every 4096 cycles
  EXPECT_EQ(readByte(0xFF35), 0xFF);
  writeByte(0xFF35, 0x00);  // between the channel's reads: ignored
  runFrames(1);
  writeByte(0xFF1A, 0x00);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(readByte(static_cast<uint16_t>(0xFF30 + i)), i * 17);
}

// On the cycle the channel reads a byte, a read anywhere in wave RAM gives
// that byte; on the cycles around it, 0xFF.
TEST_F(Sound, WaveRamReadsTheChannelsByteOnTheCycleItReadsIt) {
  writeByte(0xFF1A, 0x00);
  for (int i = 0; i < 16; ++i)
    writeByte(static_cast<uint16_t>(0xFF30 + i), static_cast<uint8_t>(0x10 + i));
  writeByte(0xFF1A, 0x80);
  writeByte(0xFF1D, 0x00);
  const int64_t trigger = CicleCounter;
  writeByte(0xFF1E, 0x80);  // period 0: a sample read every 4096 cycles, the first 4096 + 6 on
  const struct {
    int64_t after;
    uint8_t seen;
  } reads[] = {{4101, 0xFF}, {4102, 0x10},  {4103, 0xFF}, {8197, 0xFF},
               {8198, 0x11}, {12294, 0x11}, {16390, 0x12}};
  for (const auto& r : reads) {
    CicleCounter = trigger + r.after;
    EXPECT_EQ(readByte(0xFF3A), r.seen) << r.after << " cycles after the trigger";
  }
}

TEST_F(Sound, LengthExpiresAndSweepOverflowsTurnChannelsOff) {
  writeByte(0xFF1B, 0xFF);  // the wave channel's length at 1
  writeByte(0xFF1A, 0x80);
  writeByte(0xFF1E, 0xC0);
  writeByte(0xFF10, 0x11);  // sweep up, pace 1, shift 1
  writeByte(0xFF12, 0xF0);
  writeByte(0xFF13, 0x00);
  writeByte(0xFF14, 0x85);  // period 0x500: 0x500 + 0x280 fits, the next check does not
  EXPECT_EQ(readByte(0xFF26) & 0x05, 0x05);
  runFrames(4);
  EXPECT_EQ(readByte(0xFF26) & 0x05, 0x00);
  writeByte(0xFF13, 0xFF);
  writeByte(0xFF14, 0x87);  // 0x7FF + 0x3FF overflows at the trigger itself
  EXPECT_EQ(readByte(0xFF26) & 0x01, 0x00);
}

TEST_F(Sound, DividerWritesClockTheFrameSequencer) {
  // Length 1 on channel 2: the first length step ends it. DIV written while
  // its bit 4 is set is a fall of bit 4, a frame sequencer step; two make a
  // length step whichever the sequencer's phase.
  writeByte(0xFF17, 0xF0);
  writeByte(0xFF16, 0x3F);
  writeByte(0xFF19, 0xC0);
  for (int i = 0; i < 2 && (readByte(0xFF26) & 0x02); ++i) {
    ram[0xFF04] = 0x10;
    writeByte(0xFF04, 0);
  }
  EXPECT_EQ(readByte(0xFF26) & 0x02, 0x00);
}

// Where a field of the sound's part of a state lies, the part being last:
// 48 bytes of registers, the power and the sequencer, each channel's 15 (its
// timer from byte 7), the sweep's 5, the wave's last sample, when it read
// it, the LFSR, and how far the sound is computed.
size_t soundField(size_t at) { return kStateSize - kSoundStateSize + at; }
size_t channelNextAt(int i) { return soundField(50 + 15 * i + 7); }
const size_t kLastReadAt = soundField(116), kNowAt = soundField(126);

std::vector<uint8_t> withInt64(std::vector<uint8_t> state, size_t at, int64_t value) {
  std::memcpy(state.data() + at, &value, sizeof value);  // little-endian, as the state is
  return state;
}

// What a machine sounds like and holds after two and a half seconds: the
// seconds rebased once, a silent channel triggered.
std::vector<int16_t> runAndSound(std::vector<uint8_t>& after) {
  FrameHost host;
  std::vector<int16_t> all;
  for (int f = 0; f < 150; ++f) {
    if (f == 140) writeByte(0xFF19, 0x80);  // channel 2, silent until now
    RunLcdFrame(host);
    std::vector<int16_t> some(2 * SoundQueued());
    some.resize(2 * TakeSound(some.data(), some.size() / 2));
    all.insert(all.end(), some.begin(), some.end());
  }
  after.assign(kStateSize, 0);
  SaveState(after.data(), after.size());
  return all;
}

// A silent channel's timer and a wave read before the sound's time 0 mean
// nothing: whatever a state holds there, it runs as the state it was taken
// from. A wave read after the sound's time no machine makes.
TEST_F(Sound, WhatAStateHoldsInUnusedTimersChangesNothing) {
  writeByte(0xFF17, 0xF0);
  writeByte(0xFF16, 0x80);  // channel 2's DAC on, its duty at half, not triggered
  writeByte(0xFF25, 0xFF);
  std::vector<uint8_t> taken(kStateSize);
  ASSERT_TRUE(SaveState(taken.data(), taken.size()));
  ASSERT_EQ(LoadState(taken.data(), taken.size()), "");
  std::vector<uint8_t> wantState;
  const std::vector<int16_t> want = runAndSound(wantState);
  ASSERT_NE(want, std::vector<int16_t>(want.size(), 0)) << "channel 2 is heard";
  const struct {
    const char* what;
    size_t at;
    int64_t value;
  } cases[] = {
      {"channel 2's timer at the lowest", channelNextAt(1), INT64_MIN},
      {"channel 2's timer with bit 63 flipped", channelNextAt(1), INT64_MIN + 100},
      {"channel 3's timer at the highest", channelNextAt(2), INT64_MAX},
      {"channel 4's timer in the past", channelNextAt(3), -1},
      {"a wave read long ago", kLastReadAt, INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> changed = withInt64(taken, c.at, c.value);
    ASSERT_EQ(LoadState(changed.data(), changed.size()), "");
    std::vector<uint8_t> gotState;
    EXPECT_EQ(runAndSound(gotState), want);
    EXPECT_EQ(gotState, wantState);
  }
  int64_t now;
  std::memcpy(&now, taken.data() + kNowAt, sizeof now);
  const std::vector<uint8_t> ahead = withInt64(taken, kLastReadAt, now + 1);
  EXPECT_NE(LoadState(ahead.data(), ahead.size()), "");
}

TEST(SoundBasic, TheRegistersArePlainCells) {
  std::vector<uint8_t> image = MakeImage(0x8000, 0);
  image[0x100] = 0x18;
  image[0x101] = 0xFE;
  ASSERT_EQ(StartMachine(image, "sound.gb", kBasicHardware), "");
  EXPECT_EQ(readByte(0xFF26), 0xF1);
  writeByte(0xFF26, 0x00);
  writeByte(0xFF11, 0x00);
  EXPECT_EQ(readByte(0xFF11), 0x00);
  writeByte(0xFF1A, 0x80);
  writeByte(0xFF1E, 0x80);
  EXPECT_EQ(readByte(0xFF30), 0x00);
  FrameHost host;
  RunLcdFrame(host);
  EXPECT_EQ(SoundQueued(), 0u);
  ClearMachine();
}

}  // namespace
