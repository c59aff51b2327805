#include "audio/sound.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "audio/sound_output.h"
#include "base/clock.h"
#include "base/hardware.h"
#include "base/ram.h"

// The channels, the frame sequencer, the registers and the sound's state;
// the output stage is audio/sound_output.cpp's. Glossary. Sound time: cycles
// since the sound started, less the whole seconds taken off as they pass
// (kept below two seconds). A channel's next: the sound time at which its
// period divider next overflows. A channel's level: what it adds to the mix
// now, its DAC's output. A step: the change of the mix at a moment, which the
// output stage spreads over kTaps output samples. An emit: the output samples
// made final, up to the sound time the sound is computed to.

namespace {

constexpr int kRateShift = 22;     // kSoundClock is 1 << 22
constexpr int64_t kChunk = 16384;  // cycles brought up at once; their steps fit in kBuffer
constexpr int64_t kSecond = kSoundClock;
constexpr int kGather = 256;  // output samples gathered before they are emitted
// The top of the output's band, as a share of the rate: 23/50, the steps'
// kernel's cut-off.
constexpr int64_t kBandTop = 23, kBandTopUnit = 50;

static_assert(kSecond == int64_t{1} << kRateShift);
// The output samples a chunk's noise moves reach, one word of moves each.
static_assert(kMaxSoundRate * kChunk / kSecond + 2 <= kBuffer);
// Steps land before sample kGather, or within a chunk of the last emitted,
// and a spread reaches kTaps + 3 samples on.
static_assert(std::max<int64_t>(kGather, kMaxSoundRate * kChunk / kSecond + 1) + kTaps + 4 <
              kBuffer);

// What a read returns of each bit of 0xFF10-0xFF2F that is unused or write-only.
constexpr uint8_t kReadMask[0x20] = {
    0x80, 0x3F, 0x00, 0xFF, 0xBF,  // NR10-NR14
    0xFF, 0x3F, 0x00, 0xFF, 0xBF,  // -, NR21-NR24
    0x7F, 0xFF, 0x9F, 0xFF, 0xBF,  // NR30-NR34
    0xFF, 0xFF, 0x00, 0x00, 0xBF,  // -, NR41-NR44
    0x00, 0x00, 0x70,              // NR50-NR52
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

constexpr int64_t kWaveStartDelay =
    6;  // cycles from a trigger before the wave channel's timer counts

constexpr uint8_t kDuty[4] = {0x01, 0x81, 0x87, 0x7E};  // step 0 in bit 7

struct Channel {
  uint8_t on = 0;
  uint16_t length = 0;  // steps of the length counter left; 0 = expired
  uint8_t volume = 0;   // the envelope's volume
  uint8_t envTimer = 0;
  uint8_t step = 0;   // duty step (squares), sample index (wave)
  uint8_t fresh = 0;  // squares: no duty step since power on, which plays as 0
  int64_t next = 0;
};

// Everything the channels change as they run, every field in a save state,
// which records the output stage's after it.
struct SoundState {
  uint8_t regs[0x30] = {};  // what was written to 0xFF10-0xFF3F (wave RAM from 0x20)
  uint8_t power = 0;
  uint8_t sequencer = 0;  // the frame sequencer's next step, 0-7
  Channel ch[4];
  uint16_t shadow = 0;  // channel 1's sweep: the period it works on
  uint8_t sweepTimer = 0, sweepOn = 0, sweepNegated = 0;
  uint8_t sample = 0;     // the wave channel's last sample read
  int64_t lastRead = -1;  // when it read it
  uint16_t lfsr = 0;
  int64_t now = 0;                   // how far the sound is computed
  int64_t runBase = 0;               // sound time at CicleCounter 0
  int64_t emitted = 0;               // output samples final, since sound time 0
  int32_t rate = kDefaultSoundRate;  // the output's, as emitted counts it

  template <class Visit>
  constexpr void each(Visit&& v) {
    for (uint8_t& r : regs) v(r);
    v(power), v(sequencer);
    for (Channel& c : ch)
      v(c.on), v(c.length), v(c.volume), v(c.envTimer), v(c.step), v(c.fresh), v(c.next);
    v(shadow), v(sweepTimer), v(sweepOn), v(sweepNegated), v(sample), v(lastRead), v(lfsr);
    v(now), v(runBase), v(emitted), v(rate);
  }
};

SoundState apu;
int outputRate = kDefaultSoundRate;  // the host's choice; kept by ClearSound
bool samplesOn = true;               // the host's choice too (SetSoundSamples)

// Derived from the state, set again whenever what they depend on changes.
int32_t level[4];            // what each channel adds to the mix now
int32_t gainL[4], gainR[4];  // NR51's routing times NR50's volume (1-8), per side

bool dacOn(int i) {
  if (i == 2) return apu.regs[0x0A] & 0x80;
  return apu.regs[0x02 + 5 * i] & 0xF8;
}
bool anyDacOn() { return dacOn(0) || dacOn(1) || dacOn(2) || dacOn(3); }

int64_t samplesAt(int64_t time) { return (time * apu.rate) >> kRateShift; }

// A step of the mix at the sound time time, to the output stage.
void addStep(int64_t time, int32_t left, int32_t right) {
  if (!samplesOn) return;
  OutputStep(((time * apu.rate) >> (kRateShift - kPhaseBits)) - (apu.emitted << kPhaseBits), left,
             right);
}

// The output samples final by now.
void emit() {
  const int64_t n = samplesAt(apu.now) - apu.emitted;
  if (n <= 0) return;
  apu.emitted += n;
  if (samplesOn) OutputSamples(n, anyDacOn());
}

// ---- The channels.

uint16_t periodOf(int i) {
  const int r = 5 * i;
  return static_cast<uint16_t>(apu.regs[r + 3] | (apu.regs[r + 4] & 0x07) << 8);
}

int64_t noisePeriod() {
  const uint8_t nr43 = apu.regs[0x12];
  const int64_t divisor = (nr43 & 0x07) ? 16 * (nr43 & 0x07) : 8;
  return divisor << (nr43 >> 4);
}

// The channel's digital output, 0-15.
int digital(int i) {
  const Channel& c = apu.ch[i];
  if (!c.on) return 0;
  switch (i) {
    case 2: {
      const int code = (apu.regs[0x0C] >> 5) & 3;
      return code == 0 ? 0 : apu.sample >> (code - 1);
    }
    case 3:
      return (apu.lfsr & 1) ? c.volume : 0;
    default:
      if (c.fresh) return 0;
      return (kDuty[apu.regs[1 + 5 * i] >> 6] >> (7 - c.step)) & 1 ? c.volume : 0;
  }
}

// The DAC turns digital 0-15 into +15 to -15 (a falling slope); a DAC that is off gives 0.
int32_t dacLevel(bool dac, int digital) { return dac ? 15 - 2 * digital : 0; }

// Channel i's level becomes now at time: its change is a step, on each side as routed.
void moveLevel(int i, int64_t time, int32_t now) {
  if (!samplesOn) return;  // the levels are made again when the samples are
  const int32_t change = now - level[i];
  if (change == 0) return;
  level[i] = now;
  addStep(time, change * gainL[i], change * gainR[i]);
}

void refresh(int i, int64_t time) { moveLevel(i, time, dacLevel(dacOn(i), digital(i))); }

void showStatus() {
  uint8_t v = apu.power ? 0xF0 : 0x70;
  for (int i = 0; i < 4; ++i)
    if (apu.ch[i].on) v |= static_cast<uint8_t>(1 << i);
  ram[0xFF26] = v;
}

// While the wave channel plays, a program reads 0xFF from wave RAM (but on
// the cycle the channel reads a byte: WaveRamRead).
void showWave() {
  waveRamPlaying = apu.ch[2].on;
  if (apu.ch[2].on)
    std::memset(&ram[0xFF30], 0xFF, 16);
  else
    std::memcpy(&ram[0xFF30], &apu.regs[0x20], 16);
}

void turnOff(int i) {
  if (!apu.ch[i].on) return;
  apu.ch[i].on = 0;
  refresh(i, apu.now);
  if (i == 2) showWave();
  showStatus();
}

// The duty steps from each step to the next that changes the duty's output.
constexpr auto kToChange = [] {
  std::array<std::array<uint8_t, 8>, 4> to{};
  for (int d = 0; d < 4; ++d)
    for (int step = 0; step < 8; ++step) {
      const auto bit = [&](int k) { return (kDuty[d] >> (7 - ((step + k) & 7))) & 1; };
      int k = 1;
      while (bit(k) == bit(0)) ++k;
      to[d][step] = static_cast<uint8_t>(k);
    }
  return to;
}();

// Goes from one change of the output to the next: at volume 0 there is none.
void runSquare(int i, int64_t to) {
  Channel& c = apu.ch[i];
  if (c.next > to) return;
  const int64_t period = (2048 - periodOf(i)) * 4;
  const auto& toChange = kToChange[apu.regs[1 + 5 * i] >> 6];
  const bool heard = samplesOn && c.volume != 0;
  while (c.next <= to) {
    const int64_t k = !heard ? 0 : c.fresh ? 1 : toChange[c.step];
    const int64_t at = c.next + (k - 1) * period;
    if (k == 0 || at > to) {
      const int64_t steps = (to - c.next) / period + 1;  // the steps up to to, none a change
      c.step = static_cast<uint8_t>((c.step + steps) & 7);
      c.fresh = 0;
      c.next += steps * period;
      return;
    }
    c.step = static_cast<uint8_t>((c.step + k) & 7);
    c.fresh = 0;
    refresh(i, at);
    c.next = at + period;
  }
}

// The wave channel's level after reading each of its 32 samples, and the
// reads from each to the next that changes it, for the wave RAM, volume
// code and DAC they were made from; made again when any of those differ.
struct WaveLevels {
  uint8_t ram[16] = {};
  uint8_t code = 0xFF;  // none made yet
  bool dac = false;
  int32_t level[32];
  int toChange[32];  // kNever where the level never changes
  int32_t mean;      // the level over all 32, rounded
};
constexpr int kNever = 1 << 30;
WaveLevels waveLevels;

const WaveLevels& levelsOfWave(bool dac) {
  WaveLevels& w = waveLevels;
  const uint8_t code = (apu.regs[0x0C] >> 5) & 3;
  if (w.code == code && w.dac == dac && std::memcmp(w.ram, apu.regs + 0x20, sizeof w.ram) == 0)
    return w;
  std::memcpy(w.ram, apu.regs + 0x20, sizeof w.ram);
  w.code = code, w.dac = dac;
  for (int k = 0; k < 32; ++k) {
    const uint8_t byte = w.ram[k >> 1], sample = (k & 1) ? byte & 0x0F : byte >> 4;
    w.level[k] = dacLevel(dac, code == 0 ? 0 : sample >> (code - 1));
  }
  int32_t sum = 0;
  for (const int32_t l : w.level) sum += l;
  w.mean = (sum + 16 + 32 * 16) / 32 - 16;  // rounded to the nearest, halves up
  for (int k = 0; k < 32; ++k) {
    int d = 1;
    while (d <= 32 && w.level[(k + d) & 31] == w.level[k]) ++d;
    w.toChange[k] = d > 32 ? kNever : d;
  }
  return w;
}

// The reads of a run from one change of the level to the next: the first
// read as it comes, since a trigger leaves the last sample read in place.
void runWaveHeard(int64_t period, int64_t reads) {
  Channel& c = apu.ch[2];
  const WaveLevels& w = levelsOfWave(dacOn(2));  // holds for the run
  if (32 * period * kBandTop * apu.rate < kSecond * kBandTopUnit) {
    // The whole wave lies above the output's band, where the steps' kernel
    // takes it away: what is left is its mean, with no steps to spread.
    moveLevel(2, c.next, w.mean);
    c.step = static_cast<uint8_t>((c.step + reads) & 31);
    c.next += reads * period;
    return;
  }
  c.step = (c.step + 1) & 31;
  moveLevel(2, c.next, w.level[c.step]);
  c.next += period;
  for (--reads; reads > 0;) {
    const int k = w.toChange[c.step];
    if (k > reads) {
      c.step = static_cast<uint8_t>((c.step + reads) & 31);
      c.next += reads * period;
      break;
    }
    c.step = static_cast<uint8_t>((c.step + k) & 31);
    moveLevel(2, c.next + (k - 1) * period, w.level[c.step]);
    c.next += k * period;
    reads -= k;
  }
}

void runWave(int64_t to) {
  Channel& c = apu.ch[2];
  if (c.next > to) return;
  const int64_t period = (2048 - periodOf(2)) * 2;
  const int64_t reads = (to - c.next) / period + 1;
  if (samplesOn) {
    runWaveHeard(period, reads);
  } else {
    c.step = static_cast<uint8_t>((c.step + reads) & 31);
    c.next += reads * period;
  }
  const uint8_t byte = apu.regs[0x20 + (c.step >> 1)];
  apu.sample = (c.step & 1) ? byte & 0x0F : byte >> 4;
  apu.lastRead = c.next - period;
}

// The LFSR's clocks as affine maps of its 15 bits: a clock shifts right and
// feeds in bit 0 XNOR bit 1 at bit 14 (and at bit 6 in the 7-bit mode), and
// 2^k clocks are that map composed with itself k times. Taking n clocks at
// once is one map for each bit of n.
struct LfsrMap {
  uint16_t column[15] = {};  // where each bit goes
  uint16_t constant = 0;     // what a register of 0 becomes
  constexpr uint16_t operator()(uint16_t x) const {
    uint16_t y = constant;
    for (int i = 0; i < 15; ++i) y ^= static_cast<uint16_t>(column[i] & -((x >> i) & 1));
    return y;
  }
  constexpr LfsrMap then(const LfsrMap& next) const {
    LfsrMap m;
    m.constant = next(constant);
    for (int i = 0; i < 15; ++i) m.column[i] = next(column[i]) ^ next.constant;
    return m;
  }
};
constexpr int kLfsrPowers = 40;
constexpr auto kLfsrClocks = [] {
  std::array<std::array<LfsrMap, kLfsrPowers>, 2> maps{};
  for (int narrow = 0; narrow < 2; ++narrow) {
    LfsrMap one;
    const uint16_t fed = narrow ? 0x4040 : 0x4000;
    for (int i = 0; i < 15; ++i) {
      uint16_t y = static_cast<uint16_t>(i > 0 ? 1 << (i - 1) : 0);
      if (narrow && i == 7) y = 0;  // bit 6 takes the fed bit instead
      if (i <= 1) y ^= fed;
      one.column[i] = y;
    }
    one.constant = fed;
    maps[narrow][0] = one;
    for (int k = 1; k < kLfsrPowers; ++k)
      maps[narrow][k] = maps[narrow][k - 1].then(maps[narrow][k - 1]);
  }
  return maps;
}();

uint16_t clockLfsr(uint16_t lfsr, bool narrow, int64_t clocks) {
  for (int k = 0; clocks != 0; ++k, clocks >>= 1)
    if (clocks & 1) lfsr = kLfsrClocks[narrow][k](lfsr);
  return lfsr;
}

// The LFSR clocked up to to, each change of its output (bit 0) handed to
// changed(time, output). Many clocks at once: the bits fed in over the next
// 14 clocks (6 in the 7-bit mode, which feeds bit 6 as well) come from bits
// the LFSR holds now, and where two neighbours differ the output changes.
template <class Changed>
void runLfsr(int64_t to, int64_t period, bool narrow, Changed&& changed) {
  Channel& c = apu.ch[3];
  unsigned lfsr = apu.lfsr;
  int64_t next = c.next;
  const int batch = narrow ? 6 : 14;
  for (int64_t left = (to - next) / period + 1; left > 0;) {  // the clocks up to to
    const int clocks = static_cast<int>(std::min<int64_t>(batch, left));
    left -= clocks;
    const unsigned before = lfsr, mask = (1u << clocks) - 1;
    uint32_t changes = (lfsr ^ lfsr >> 1) & mask;
    const unsigned fed = ~changes & mask;  // each new bit: 1 where its two agree
    lfsr = lfsr >> clocks | fed << (15 - clocks);
    if (narrow) lfsr = (lfsr & ~(mask << (7 - clocks))) | fed << (7 - clocks);
    unsigned out = before & 1;
    for (; changes != 0; changes &= changes - 1) {
      out ^= 1;
      changed(next + std::countr_zero(changes) * period, out != 0);
    }
    next += clocks * period;
  }
  apu.lfsr = static_cast<uint16_t>(lfsr);
  c.next = next;
}

// The LFSR's output over its period, for the moves of many clocks at once:
// from a state s, bit k of the sequence from place[s] on is the output
// (bit 0) after k clocks. In the 7-bit mode bits 0-6 go on by themselves.
// The state with all of its bits 1 feeds 1s and stays: it has no place.
template <int kBits>
struct LfsrSequence {
  static constexpr int kPeriod = (1 << kBits) - 1;
  static constexpr uint16_t kNone = 0xFFFF;
  uint64_t bits[(kPeriod + 128) / 64 + 1] = {};
  uint16_t place[1 << kBits];
  LfsrSequence() {
    std::fill(std::begin(place), std::end(place), kNone);
    unsigned state = 1;
    for (int k = 0; k < kPeriod + 128; ++k) {
      if (k < kPeriod) place[state] = static_cast<uint16_t>(k);
      bits[k / 64] |= uint64_t{state & 1} << (k % 64);
      const unsigned fed = ~(state ^ state >> 1) & 1;
      state = state >> 1 | fed << (kBits - 1);
    }
  }
  // The 64 outputs from place p on.
  uint64_t from(int p) const {
    const int word = p / 64, bit = p % 64;
    return bit == 0 ? bits[word] : bits[word] >> bit | bits[word + 1] << (64 - bit);
  }
};
const LfsrSequence<15> wideSequence;
const LfsrSequence<7> narrowSequence;

// The moves of the clocks from place on, as runLfsr finds them, 63 clocks
// at a time from the sequence: changed(k) for a move at clock k.
template <class Sequence, class Changed>
void movesBySequence(const Sequence& sequence, int place, int64_t clocks, Changed&& changed) {
  if (place == Sequence::kNone) return;
  for (int64_t k = 0; k < clocks;) {
    const int n = static_cast<int>(std::min<int64_t>(63, clocks - k));
    const uint64_t out = sequence.from(place);
    for (uint64_t changes = (out ^ out >> 1) & ((uint64_t{1} << n) - 1); changes != 0;
         changes &= changes - 1)
      changed(k + std::countr_zero(changes));
    k += n;
    place += n;
    if (place >= Sequence::kPeriod) place -= Sequence::kPeriod;
  }
}

void runNoise(int64_t to) {
  Channel& c = apu.ch[3];
  if (c.next > to) return;
  const int64_t period = noisePeriod();
  if ((apu.regs[0x12] >> 4) >= 14) {  // shifts 14 and 15 give the LFSR no clock
    c.next += ((to - c.next) / period + 1) * period;
    return;
  }
  const bool narrow = apu.regs[0x12] & 0x08;
  const int32_t whenZero = dacLevel(dacOn(3), 0), whenOne = dacLevel(dacOn(3), c.volume);
  // Unheard, or at volume 0 or with the DAC off, where the two are one, the level stays.
  if (!samplesOn || (whenZero == whenOne && level[3] == whenZero)) {
    const int64_t clocks = (to - c.next) / period + 1;
    apu.lfsr = clockLfsr(apu.lfsr, narrow, clocks);
    c.next += clocks * period;
    return;
  }
  // Clocked 2 to 16 times an output sample, the noise moves about 1 to 8
  // times a sample: its moves are merged. (More often, the merged moves'
  // errors add up past 33 dB below the noise: the steps are exact.)
  const bool high = apu.lfsr & 1;
  if (2 * period * apu.rate <= kSecond && 16 * period * apu.rate >= kSecond &&
      whenOne != whenZero && level[3] == (high ? whenOne : whenZero)) {
    OutputMergeGains(gainL[3], gainR[3]);
    const int64_t rate = apu.rate, emitted = apu.emitted << kPhaseBits;
    const auto phaseOf = [=](int64_t time) {
      return ((time * rate) >> (kRateShift - kPhaseBits)) - emitted;
    };
    NoiseMoves noise;
    noise.first = phaseOf(c.next) >> kPhaseBits;
    noise.n = (phaseOf(to) >> kPhaseBits) - noise.first + 1;
    noise.start =
        c.next * rate - ((emitted + (noise.first << kPhaseBits)) << (kRateShift - kPhaseBits));
    noise.step = period * rate;
    noise.clocks = (to - c.next) / period + 1;
    noise.lfsr = apu.lfsr, noise.narrow = narrow, noise.high = high;
    noise.swing = whenOne - whenZero;
    OutputNoiseMoves(noise);
    apu.lfsr = clockLfsr(apu.lfsr, narrow, noise.clocks);
    c.next += noise.clocks * period;
    level[3] = (apu.lfsr & 1) ? whenOne : whenZero;
  } else {
    runLfsr(to, period, narrow,
            [&](int64_t at, bool out) { moveLevel(3, at, out ? whenOne : whenZero); });
  }
}

// An off channel's next and a read before sound time 0 mean nothing: they
// are left alone and kept at -1, so that neither runs off with the seconds.
void rebaseSecond() {
  apu.now -= kSecond, apu.runBase -= kSecond;
  apu.lastRead = std::max<int64_t>(apu.lastRead - kSecond, -1);
  for (Channel& c : apu.ch)
    if (c.on) c.next -= kSecond;
  apu.emitted -= apu.rate;
}

bool standingStill = false;  // SoundStandsStill's catch-up: the channels' clock stops

// Every timer of the channels put later by cycles, as if they had not been.
void standStill(int64_t cycles) {
  if (apu.lastRead >= 0) apu.lastRead += cycles;
  for (Channel& c : apu.ch)
    if (c.on) c.next += cycles;
}

// The samples are put in the queue when the host may look (each run's ends),
// before the DACs change (all off cuts the output off), and when the
// buffer fills; in between, steps gather in the buffer.
void catchUpTo(int64_t target) {
  while (apu.now < target) {
    const int64_t to = std::min(target, apu.now + kChunk);
    if (samplesAt(to) - apu.emitted >= kGather) emit();
    if (standingStill) [[unlikely]] {
      standStill(to - apu.now);
    } else if (apu.power) {
      if (apu.ch[0].on) runSquare(0, to);
      if (apu.ch[1].on) runSquare(1, to);
      if (apu.ch[2].on) runWave(to);
      if (apu.ch[3].on) runNoise(to);
    }
    apu.now = to;
    if (apu.now >= 2 * kSecond) {
      rebaseSecond();
      target -= kSecond;
    }
  }
}

// What the channels' levels make of the mix on one side, by its gains.
int64_t mixOf(const int32_t* gain) {
  int64_t sum = 0;
  for (int i = 0; i < 4; ++i) sum += level[i] * gain[i];
  return sum;
}

// NR51's routing times NR50's volume (1-8), per side, from the registers.
void gainsFromRegisters() {
  const uint8_t nr50 = apu.regs[0x14], nr51 = apu.regs[0x15];
  for (int i = 0; i < 4; ++i) {
    gainL[i] = (nr51 >> (4 + i)) & 1 ? ((nr50 >> 4) & 7) + 1 : 0;
    gainR[i] = (nr51 >> i) & 1 ? (nr50 & 7) + 1 : 0;
  }
}

// After a write to NR50 or NR51 (or power off): the mix steps from what the
// old gains made of it to what the new make.
void mixerWritten() {
  const int64_t oldL = mixOf(gainL), oldR = mixOf(gainR);
  gainsFromRegisters();
  const int64_t newL = mixOf(gainL), newR = mixOf(gainR);
  if (newL != oldL || newR != oldR)
    addStep(apu.now, static_cast<int32_t>(newL - oldL), static_cast<int32_t>(newR - oldR));
}

// ---- The frame sequencer.

// The frame sequencer's clocks, at CicleCounter value at: each brings the
// sound up to that moment only before it changes what a channel plays (a
// volume, a period, a channel turned off); a clock that only counts leaves
// the sound where it is.
void clockLengths(int64_t at) {
  for (int i = 0; i < 4; ++i) {
    Channel& c = apu.ch[i];
    if ((apu.regs[4 + 5 * i] & 0x40) && c.length > 0 && --c.length == 0) {
      catchUpTo(apu.runBase + at);
      turnOff(i);
    }
  }
}

// Channel 1's next period from the shadow; one past 0x7FF turns the channel off.
int sweepCalc() {
  const uint8_t nr10 = apu.regs[0];
  const int delta = apu.shadow >> (nr10 & 7);
  int next = apu.shadow + delta;
  if (nr10 & 0x08) {
    next = apu.shadow - delta;
    apu.sweepNegated = 1;
  }
  if (next > 0x7FF) turnOff(0);
  return next;
}

void clockSweep(int64_t at) {
  if (apu.sweepTimer > 0) --apu.sweepTimer;
  if (apu.sweepTimer != 0) return;
  const uint8_t pace = (apu.regs[0] >> 4) & 7, shift = apu.regs[0] & 7;
  apu.sweepTimer = pace ? pace : 8;  // a pace of 0 counts as 8
  if (!apu.sweepOn || pace == 0) return;
  catchUpTo(apu.runBase + at);  // a step of the sweep may change the period or turn the channel off
  const int next = sweepCalc();
  if (next <= 0x7FF && shift != 0) {
    apu.shadow = static_cast<uint16_t>(next);
    apu.regs[3] = static_cast<uint8_t>(next);
    apu.regs[4] = static_cast<uint8_t>((apu.regs[4] & ~0x07) | next >> 8);
    sweepCalc();
  }
}

void clockEnvelopes(int64_t at) {
  for (const int i : {0, 1, 3}) {
    Channel& c = apu.ch[i];
    const uint8_t nrx2 = apu.regs[2 + 5 * i];
    const uint8_t pace = nrx2 & 7;
    if (pace == 0 || c.envTimer == 0) continue;  // a timer at 0: the envelope has stopped
    if (--c.envTimer != 0) continue;
    c.envTimer = pace;
    const int volume = c.volume + ((nrx2 & 0x08) ? 1 : -1);
    if (volume < 0 || volume > 15) {
      c.envTimer = 0;  // until the next trigger, whatever NRx2 says from now on
      continue;
    }
    catchUpTo(apu.runBase + at);
    c.volume = static_cast<uint8_t>(volume);
    refresh(i, apu.now);
  }
}

// ---- Writes.

void trigger(int i) {
  Channel& c = apu.ch[i];
  const uint8_t control = apu.regs[4 + 5 * i];
  const uint16_t full = i == 2 ? 256 : 64;
  // A length reloaded while the next step clocks no length starts one short.
  if (c.length == 0) c.length = (control & 0x40) && (apu.sequencer & 1) ? full - 1 : full;
  if (i == 2 && c.on && c.next == apu.now + 2) {
    // Triggered 2 cycles before it reads a byte, the wave channel overwrites
    // the start of wave RAM with what it reads.
    uint8_t* wave = &apu.regs[0x20];
    const int at = ((c.step + 1) & 31) >> 1;
    if (at < 4)
      wave[0] = wave[at];
    else
      std::memmove(wave, wave + (at & ~3), 4);
  }
  c.on = dacOn(i);
  switch (i) {
    case 2:
      c.next = apu.now + (2048 - periodOf(2)) * 2 + kWaveStartDelay;
      c.step = 0;
      showWave();
      break;
    case 3:
      c.next = apu.now + noisePeriod();
      apu.lfsr = 0;
      break;
    default:
      c.next = apu.now + (2048 - periodOf(i)) * 4;
      break;
  }
  if (i != 2) {
    const uint8_t nrx2 = apu.regs[2 + 5 * i];
    c.volume = nrx2 >> 4;
    c.envTimer = (nrx2 & 7) ? nrx2 & 7 : 8;
    if (apu.sequencer == 7) ++c.envTimer;  // the step about to clock envelopes counts one less
  }
  if (i == 0) {
    const uint8_t pace = (apu.regs[0] >> 4) & 7, shift = apu.regs[0] & 7;
    apu.shadow = periodOf(0);
    apu.sweepTimer = pace ? pace : 8;
    apu.sweepOn = pace != 0 || shift != 0;
    apu.sweepNegated = 0;
    if (shift != 0) sweepCalc();
  }
  refresh(i, apu.now);
  showStatus();
}

void writeControl(int i, uint8_t old, uint8_t value) {
  Channel& c = apu.ch[i];
  // Enabling the length counter while the next step clocks no length clocks it once.
  if ((apu.sequencer & 1) && !(old & 0x40) && (value & 0x40) && c.length > 0) {
    if (--c.length == 0 && !(value & 0x80)) turnOff(i);
  }
  if (value & 0x80) trigger(i);
}

// NRx2 written while the channel plays changes its volume at once. The
// monochrome units disagree in the rarer cases; this is the rule the Color
// units follow, whose common case (increase with a pace of 0: one step up)
// every unit shares.
void zombieVolume(Channel& c, uint8_t old, uint8_t value) {
  int volume = c.volume;
  if ((old & 0x07) == 0 && c.envTimer != 0)
    volume += 1;
  else if (!(old & 0x08))
    volume += 2;
  if ((old ^ value) & 0x08) volume = 16 - volume;
  c.volume = static_cast<uint8_t>(volume & 0x0F);
}

void loadLength(uint16_t address, uint8_t value) {
  if (address == 0xFF1B)
    apu.ch[2].length = static_cast<uint16_t>(256 - value);
  else
    apu.ch[(address - 0xFF11) / 5].length = static_cast<uint16_t>(64 - (value & 0x3F));
}

void showRegisters() {
  for (int r = 0; r < 0x16; ++r) ram[0xFF10 + r] = apu.regs[r] | kReadMask[r];
  for (int r = 0x17; r < 0x20; ++r) ram[0xFF10 + r] = 0xFF;
  showStatus();
}

void writePower(uint8_t value) {
  const bool on = value & 0x80;
  if (!on && apu.power) {
    std::memset(apu.regs, 0, 0x16);  // the lengths stay, on this model
    for (Channel& c : apu.ch) {
      c.on = 0;
      c.step = 0;
    }
    apu.power = 0;
    mixerWritten();
    for (int i = 0; i < 4; ++i) refresh(i, apu.now);
    showWave();
  } else if (on && !apu.power) {
    apu.power = 1;
    apu.sequencer = 0;  // the next step clocks the lengths, one DIV bit-4 fall on
    apu.ch[0].fresh = apu.ch[1].fresh = 1;
    apu.sample = 0;
  }
  showRegisters();
}

// The levels and gains again from the state, and the charge's gain from the rate.
void recompute() {
  for (int i = 0; i < 4; ++i) level[i] = dacLevel(dacOn(i), digital(i));
  gainsFromRegisters();
  SetOutputRate(apu.rate);
}

// The output stage begun anew at the mix as it stands, the capacitor
// charged to it (no pop) or not.
void startOutput(bool charged) {
  StartOutputAt(mixOf(gainL) << kUnitBits, mixOf(gainR) << kUnitBits, charged);
}

// A state's sound part: the channels', then the output stage's.
template <class Stage, class Visit>
constexpr void eachRecorded(SoundState& state, Stage& stage, Visit&& v) {
  state.each(v);
  EachRecordedOutput(stage, v);
}

void readRecorded(const uint8_t* in, auto& x) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof x; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  x = static_cast<std::remove_reference_t<decltype(x)>>(v);
}

// The output stage's record as a state holds it, to be checked.
struct RecordedOutput {
  int32_t buffer[2 * kTaps];
  int64_t sumL, sumR, capL, capR;
  int32_t drawnL, drawnR;
  uint8_t blockStep;
};

// A state taken, or a sound begun, at another rate than the host's: the
// sound keeps its hardware and takes the host's rate, with no steps in
// flight and the running sums at the mix as it is.
void takeOutputRate() {
  apu.rate = outputRate;
  recompute();
  apu.emitted = samplesAt(apu.now);
  startOutput(false);
}

}  // namespace

void ClearSound() {
  ClearOutput();
  apu = SoundState{};
  waveRamPlaying = false;
  apu.rate = outputRate;
  recompute();
  startOutput(false);
}

void SoundAfterBoot() {
  apu.ch[0].volume = 0;  // the chime has faded out
  refresh(0, apu.now);
  FinishOutput();
  startOutput(true);  // the boot program's seconds have charged the output capacitor
}

void SetSoundSamples(bool on) {
  FinishOutput();
  if (on == samplesOn) return;
  samplesOn = on;
  DropQueued();
  if (on) {
    recompute();  // the levels, which stand still while the samples are off
    apu.emitted = samplesAt(apu.now);
    startOutput(true);
  }
}

bool SoundSamples() { return samplesOn; }

void SoundWrite(uint16_t address, uint8_t value) {
  catchUpTo(apu.runBase + CicleCounter);
  if (address >= 0xFF30) {
    const int at = address - 0xFF30;
    if (!apu.ch[2].on) {
      apu.regs[0x20 + at] = value;
      ram[address] = value;
    } else if (apu.lastRead == apu.now) {
      apu.regs[0x20 + (apu.ch[2].step >> 1)] = value;  // the byte the channel reads takes it
    }
    return;
  }
  if (address == 0xFF12 || address == 0xFF17 || address == 0xFF1A || address == 0xFF21 ||
      address == 0xFF26)
    emit();  // a DAC may go on or off
  if (address == 0xFF26) {
    writePower(value);
    return;
  }
  if (!apu.power) {
    // Off, this model's length counters still take writes; nothing else does.
    if (address == 0xFF11 || address == 0xFF16 || address == 0xFF1B || address == 0xFF20)
      loadLength(address, value);
    return;
  }
  const int r = address - 0xFF10;
  const uint8_t old = apu.regs[r];
  apu.regs[r] = value;
  if (r < 0x20) ram[address] = value | kReadMask[r];
  switch (address) {
    case 0xFF10:
      // Leaving subtraction after a sweep step that subtracted turns channel 1 off.
      if (apu.sweepNegated && (old & 0x08) && !(value & 0x08)) turnOff(0);
      break;
    case 0xFF11:
    case 0xFF16:
      loadLength(address, value);
      refresh(r / 5, apu.now);  // the duty takes effect at once
      break;
    case 0xFF1B:
    case 0xFF20:
      loadLength(address, value);
      break;
    case 0xFF12:
    case 0xFF17:
    case 0xFF21:
      if (apu.ch[r / 5].on) zombieVolume(apu.ch[r / 5], old, value);
      [[fallthrough]];
    case 0xFF1A:
      if (!dacOn(r / 5)) turnOff(r / 5);
      refresh(r / 5, apu.now);
      break;
    case 0xFF1C:
      refresh(2, apu.now);
      break;
    case 0xFF14:
    case 0xFF19:
    case 0xFF1E:
    case 0xFF23:
      writeControl(r / 5, old, value);
      break;
    case 0xFF24:
    case 0xFF25:
      mixerWritten();
      break;
    default:
      break;
  }
}

void SoundFrameStep(int64_t at) {
  const uint8_t step = apu.sequencer;
  apu.sequencer = (step + 1) & 7;
  if (!apu.power) return;
  if ((step & 1) == 0) clockLengths(at);
  if (step == 2 || step == 6) clockSweep(at);
  if (step == 7) clockEnvelopes(at);
}

bool waveRamPlaying = false;

uint8_t WaveRamRead(uint16_t address) {
  catchUpTo(apu.runBase + CicleCounter);
  if (apu.ch[2].on && apu.lastRead == apu.now) return apu.regs[0x20 + (apu.ch[2].step >> 1)];
  return ram[address];
}

void SoundCatchUp() {
  catchUpTo(apu.runBase + CicleCounter);
  emit();
  HandOverOutput();
}

void SoundStandsStill(int64_t cycles) {
  catchUpTo(apu.runBase + CicleCounter);
  standingStill = true;
  catchUpTo(apu.runBase + CicleCounter + cycles);
  standingStill = false;
}

void SoundNewRun() {
  SoundCatchUp();
  apu.runBase += CicleCounter;
}

bool SetSoundRate(int rate) {
  if (rate < kMinSoundRate || rate > kMaxSoundRate) return false;
  FinishOutput();
  outputRate = rate;
  if (apu.rate != rate) {
    takeOutputRate();
    DropQueued();
  }
  return true;
}

int SoundRate() { return outputRate; }

namespace {

constexpr size_t stateBytes() {
  SoundState state{};
  RecordedOutput stage{};
  size_t n = 0;
  eachRecorded(state, stage, [&](auto& x) { n += sizeof x; });
  return n;
}

}  // namespace

static_assert(stateBytes() == kSoundStateSize, "the state's fields and their size agree");

void SaveSound(uint8_t* out) {
  emit();
  FinishOutput();
  if (!samplesOn) {  // the output stage as it would start: its own state stands still
    recompute();
    startOutput(true);
  }
  for (Channel& c : apu.ch)
    if (!c.on) c.next = 0;  // a trigger sets it anew
  eachRecorded(apu, outputStage, [&](auto& x) {
    for (size_t i = 0; i < sizeof x; ++i)
      *out++ = static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i));
  });
}

std::string CheckSound(const uint8_t* in) {
  SoundState f;
  RecordedOutput o;
  eachRecorded(f, o, [&](auto& x) {
    readRecorded(in, x);
    in += sizeof x;
  });
  constexpr int64_t kFar = int64_t{1} << 40;
  bool ok = f.power <= 1 && f.sequencer < 8 && f.sweepTimer <= 8 && f.sweepOn <= 1 &&
            f.sweepNegated <= 1 && f.sample < 16 && f.shadow <= 0x7FF && f.now >= 0 &&
            f.now < 2 * kSecond + kChunk && f.runBase > -kFar && f.runBase < kFar &&
            f.lastRead <= f.now && f.rate >= kMinSoundRate && f.rate <= kMaxSoundRate &&
            f.emitted == ((f.now * f.rate) >> kRateShift);
  for (int i = 0; i < 4; ++i) {
    const Channel& c = f.ch[i];
    ok = ok && c.on <= 1 && c.fresh <= 1 && c.volume < 16 && c.envTimer <= 9 &&
         c.length <= (i == 2 ? 256 : 64) && c.step < (i == 2 ? 32 : 8) &&
         (!c.on || (c.next > f.now && c.next <= f.now + kSecond));
  }
  for (const int32_t p : o.buffer) ok = ok && p > -(1 << 30) && p < (1 << 30);
  for (const int64_t v : {o.sumL, o.sumR, o.capL, o.capR})
    ok = ok && v >= INT32_MIN && v <= INT32_MAX;  // the filter works in 32 bits
  ok = ok && o.blockStep < kBlock;
  for (const Channel& c : f.ch) ok = ok && (f.power || !c.on);  // power off turns every channel off
  return ok ? "" : "save state with sound values no machine holds";
}

void LoadSound(const uint8_t* in) {
  FinishOutput();
  apu = SoundState{};
  std::memset(outputStage.buffer, 0, sizeof outputStage.buffer);
  eachRecorded(apu, outputStage, [&](auto& x) {
    readRecorded(in, x);
    in += sizeof x;
  });
  apu.lastRead = std::max<int64_t>(apu.lastRead, -1);
  for (Channel& c : apu.ch)
    if (!c.on) c.next = 0;
  waveRamPlaying = hardware.sound && apu.ch[2].on;  // a basic machine's sound never runs
  if (apu.rate != outputRate) takeOutputRate();
  recompute();
}

bool SoundTimesNear(const uint8_t* in, int64_t cycleCounter) {
  SoundState f;
  RecordedOutput o;
  eachRecorded(f, o, [&](auto& x) {
    readRecorded(in, x);
    in += sizeof x;
  });
  constexpr int64_t kSlack = 4 * kLcdFrameCycles;  // a saved sound has caught up: a few frames' slack
  const int64_t behind = f.runBase + cycleCounter - f.now;
  return behind >= -kSlack && behind <= kSlack;
}

void MarkNoiseMoves(const NoiseMoves& noise, uint64_t* moves) {
  std::memset(moves, 0, static_cast<size_t>(noise.n) * sizeof moves[0]);
  const auto mark = [&](int64_t k) {
    const int64_t p = (noise.start + k * noise.step) >> (kRateShift - kPhaseBits);
    moves[p >> kPhaseBits] ^= uint64_t{1} << (p & (kPhases - 1));
  };
  if (noise.narrow)
    movesBySequence(narrowSequence, narrowSequence.place[noise.lfsr & 0x7F], noise.clocks, mark);
  else
    movesBySequence(wideSequence, wideSequence.place[noise.lfsr], noise.clocks, mark);
}
