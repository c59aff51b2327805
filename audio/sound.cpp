#include "audio/sound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"

// Glossary. Sound time: cycles since the sound started, less the whole
// seconds taken off as they pass (kept below two seconds). A channel's next:
// the sound time at which its period divider next overflows. A step: the
// change of the mix at a moment, spread over kTaps output samples by a
// band-limited kernel; the output is the running sum of those spreads.

namespace {

constexpr int kTaps = 16;
constexpr int kPhaseBits = 6;
constexpr int kPhases = 1 << kPhaseBits;
constexpr int kUnitBits = 15;  // a kernel's taps sum to 1 << kUnitBits
constexpr int kRateShift = 22;  // kSoundClock is 1 << 22
constexpr int kBuffer = 2048;  // output samples of steps in flight
constexpr int64_t kChunk = 16384;  // cycles brought up at once; their steps fit in kBuffer
constexpr int64_t kSecond = kSoundClock;
constexpr int kFilterBits = 30;
constexpr int kOutputGain = 32;  // 4 channels x 15 x 8, doubled by the filter, stay below 32768

static_assert(kSecond == int64_t{1} << kRateShift);
static_assert(kChunk * kMaxSoundRate / kSecond + kTaps + 1 < kBuffer);

// What a read returns of each bit of 0xFF10-0xFF2F that is unused or write-only.
constexpr uint8_t kReadMask[0x20] = {
    0x80, 0x3F, 0x00, 0xFF, 0xBF,  // NR10-NR14
    0xFF, 0x3F, 0x00, 0xFF, 0xBF,  // -, NR21-NR24
    0x7F, 0xFF, 0x9F, 0xFF, 0xBF,  // NR30-NR34
    0xFF, 0xFF, 0x00, 0x00, 0xBF,  // -, NR41-NR44
    0x00, 0x00, 0x70,              // NR50-NR52
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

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

// Everything the sound changes as it runs, every field in a save state.
struct State {
  uint8_t regs[0x30] = {};  // what was written to 0xFF10-0xFF3F (wave RAM from 0x20)
  uint8_t power = 0;
  uint8_t sequencer = 0;  // the frame sequencer's next step, 0-7
  Channel ch[4];
  uint16_t shadow = 0;  // channel 1's sweep: the period it works on
  uint8_t sweepTimer = 0, sweepOn = 0, sweepNegated = 0;
  uint8_t sample = 0;     // the wave channel's last sample read
  int64_t lastRead = -1;  // when it read it
  uint16_t lfsr = 0;
  int64_t now = 0;       // how far the sound is computed
  int64_t runBase = 0;   // sound time at CicleCounter 0
  int64_t emitted = 0;   // output samples final, since sound time 0
  int32_t rate = kDefaultSoundRate;
  int32_t pendingL[kTaps] = {}, pendingR[kTaps] = {};  // steps in flight past emitted
  int64_t sumL = 0, sumR = 0;  // the running sums, at the last sample emitted
  int64_t capL = 0, capR = 0;  // the high-pass filter's charge

  template <class Visit>
  constexpr void each(Visit&& v) {
    for (uint8_t& r : regs) v(r);
    v(power), v(sequencer);
    for (Channel& c : ch) v(c.on), v(c.length), v(c.volume), v(c.envTimer), v(c.step), v(c.fresh),
        v(c.next);
    v(shadow), v(sweepTimer), v(sweepOn), v(sweepNegated), v(sample), v(lastRead), v(lfsr);
    v(now), v(runBase), v(emitted), v(rate);
    for (int32_t& p : pendingL) v(p);
    for (int32_t& p : pendingR) v(p);
    v(sumL), v(sumR), v(capL), v(capR);
  }
};

State s;
int outputRate = kDefaultSoundRate;  // the host's choice; kept by ClearSound

// Derived from the state, set again whenever what they depend on changes.
int32_t level[4];         // what each channel adds to the mix now
int32_t gainL[4], gainR[4];  // NR51's routing times NR50's volume (1-8), per side
int64_t filterFactor;     // the high-pass filter's charge factor per output sample
int32_t bufferL[kBuffer + kTaps], bufferR[kBuffer + kTaps];  // from sample emitted on
std::vector<int16_t> queue;

// ---- The band-limited steps.

// sin(pi x) from +, -, * and / alone, so that the kernel has the same bits
// wherever it is built.
double sinPi(double x) {
  const double k = std::floor(x + 0.5);
  const double t = (x - k) * 3.14159265358979323846;  // |t| <= pi/2
  const double t2 = t * t;
  double term = t, sum = t;
  for (int n = 1; n < 14; ++n) {
    term = -term * t2 / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return (static_cast<int64_t>(k) & 1) ? -sum : sum;
}

// kernel[phase][k]: a unit step at fraction phase/kPhases of an output
// sample, as the change it adds to samples 0..kTaps-1 from there: a
// Blackman-windowed sinc cut off at 0.46 of the rate, centred 7 samples
// later, each phase's taps summing exactly to the unit.
struct Kernel {
  int16_t taps[kPhases][kTaps];
  Kernel() {
    constexpr double kCutoff = 0.92;  // of the Nyquist frequency
    for (int p = 0; p < kPhases; ++p) {
      double h[kTaps], sum = 0;
      for (int k = 0; k < kTaps; ++k) {
        const double d = k - 7 - static_cast<double>(p) / kPhases;
        const double x = kCutoff * d;
        const double sinc = x == 0 ? 1.0 : sinPi(x) / (3.14159265358979323846 * x);
        const double window = d <= -8 || d >= 8 ? 0.0
                                                : 0.42 + 0.5 * sinPi(d / 8 + 0.5) +
                                                      0.08 * sinPi(d / 4 + 0.5);
        h[k] = sinc * window;
        sum += h[k];
      }
      int32_t total = 0, largest = 0;
      for (int k = 0; k < kTaps; ++k) {
        taps[p][k] = static_cast<int16_t>(std::floor(h[k] / sum * (1 << kUnitBits) + 0.5));
        total += taps[p][k];
        if (taps[p][k] > taps[p][largest]) largest = k;
      }
      taps[p][largest] = static_cast<int16_t>(taps[p][largest] + (1 << kUnitBits) - total);
    }
  }
};
const Kernel kernel;

int64_t samplesAt(int64_t time) { return (time * s.rate) >> kRateShift; }

// Adds amount times a phase's taps to kTaps samples of one side.
void spread(int32_t* out, const int16_t* taps, int16_t amount) {
  for (int k = 0; k < kTaps; ++k) out[k] += int32_t{amount} * taps[k];
}

// A step's change per side is at most 4 channels x 30 x 8.
void addStep(int64_t time, int32_t left, int32_t right) {
  const int64_t position = time * s.rate;
  const int64_t at = (position >> kRateShift) - s.emitted;
  const int16_t* taps = kernel.taps[(position >> (kRateShift - kPhaseBits)) & (kPhases - 1)];
  if (left != 0) spread(bufferL + at, taps, static_cast<int16_t>(left));
  if (right != 0) spread(bufferR + at, taps, static_cast<int16_t>(right));
}

// 0.999958 per cycle, the charge factor of this model's output capacitor,
// as the factor per output sample: exp(ln(0.999958) * 4194304 / rate), from
// series in + - * / alone.
int64_t filterFactorFor(int rate) {
  const double x = 0.000042;
  double ln = 0, power = 1;
  for (int n = 1; n < 8; ++n) {
    power *= x;
    ln -= power / n;
  }
  const double y = ln * static_cast<double>(kSecond) / rate;
  double e = 1, term = 1;
  for (int n = 1; n < 16; ++n) {
    term = term * y / n;
    e += term;
  }
  return static_cast<int64_t>(std::floor(e * (int64_t{1} << kFilterBits) + 0.5));
}

bool dacOn(int i) {
  if (i == 2) return s.regs[0x0A] & 0x80;
  return s.regs[0x02 + 5 * i] & 0xF8;
}
bool anyDacOn() { return dacOn(0) || dacOn(1) || dacOn(2) || dacOn(3); }

// The output samples final by now, into the queue.
void emit() {
  const int64_t n = samplesAt(s.now) - s.emitted;
  if (n <= 0) return;
  const bool connected = anyDacOn();
  if (queue.size() / 2 + n > kMaxQueuedSamples)  // the older half goes, at once
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() / 2 & ~size_t{1}));
  const size_t from = queue.size();
  queue.resize(from + 2 * static_cast<size_t>(n));
  int16_t* out = queue.data() + from;
  if (!connected) {
    // With every DAC off the outputs are cut off from the mix, the filter's charge held.
    for (int64_t i = 0; i < n; ++i) s.sumL += bufferL[i], s.sumR += bufferR[i];
    std::memset(out, 0, 2 * static_cast<size_t>(n) * sizeof *out);
  } else {
    // The filter as a recurrence on its output: out = sum - cap, and with
    // cap' = sum - out * factor, the next out is the next step's change plus
    // out * factor.
    int64_t sumL = s.sumL, sumR = s.sumR;
    int64_t restL = sumL - s.capL, restR = sumR - s.capR;
    const int64_t factor = filterFactor;
    const auto clip = [](int64_t o) {
      const int64_t v = o >> (kUnitBits - 5);
      const int16_t low = static_cast<int16_t>(v);
      if (__builtin_expect(low != v, 0)) return static_cast<int16_t>((v >> 63) ^ 0x7FFF);
      return low;
    };
    static_assert(kOutputGain == 1 << 5);
    for (int64_t i = 0; i < n; ++i) {
      sumL += bufferL[i];
      sumR += bufferR[i];
      const int64_t outL = restL + bufferL[i], outR = restR + bufferR[i];
      restL = (outL * factor) >> kFilterBits;
      restR = (outR * factor) >> kFilterBits;
      out[2 * i] = clip(outL);
      out[2 * i + 1] = clip(outR);
    }
    s.sumL = sumL, s.sumR = sumR, s.capL = sumL - restL, s.capR = sumR - restR;
  }
  // Steps reach at most kTaps samples past the last one final: those move to
  // the front, and what they leave behind is cleared.
  std::memmove(bufferL, bufferL + n, kTaps * sizeof *bufferL);
  std::memmove(bufferR, bufferR + n, kTaps * sizeof *bufferR);
  std::memset(bufferL + kTaps, 0, static_cast<size_t>(n) * sizeof *bufferL);
  std::memset(bufferR + kTaps, 0, static_cast<size_t>(n) * sizeof *bufferR);
  s.emitted += n;
}

// ---- The channels.

uint16_t periodOf(int i) {
  const int r = 5 * i;
  return static_cast<uint16_t>(s.regs[r + 3] | (s.regs[r + 4] & 0x07) << 8);
}

int64_t noisePeriod() {
  const uint8_t nr43 = s.regs[0x12];
  const int64_t divisor = (nr43 & 0x07) ? 16 * (nr43 & 0x07) : 8;
  return divisor << (nr43 >> 4);
}

// The channel's digital output, 0-15.
int digital(int i) {
  const Channel& c = s.ch[i];
  if (!c.on) return 0;
  switch (i) {
    case 2: {
      const int code = (s.regs[0x0C] >> 5) & 3;
      return code == 0 ? 0 : s.sample >> (code - 1);
    }
    case 3: return (s.lfsr & 1) ? c.volume : 0;
    default:
      if (c.fresh) return 0;
      return (kDuty[s.regs[1 + 5 * i] >> 6] >> (7 - c.step)) & 1 ? c.volume : 0;
  }
}

// The DAC turns digital 0-15 into +15 to -15 (a falling slope); a DAC that is off gives 0.
void refresh(int i, int64_t time) {
  const int32_t now = dacOn(i) ? 15 - 2 * digital(i) : 0;
  const int32_t change = now - level[i];
  if (change == 0) return;
  level[i] = now;
  addStep(time, change * gainL[i], change * gainR[i]);
}

void showStatus() {
  uint8_t v = s.power ? 0xF0 : 0x70;
  for (int i = 0; i < 4; ++i)
    if (s.ch[i].on) v |= static_cast<uint8_t>(1 << i);
  ram[0xFF26] = v;
}

// While the wave channel plays, a program reads 0xFF from wave RAM.
void showWave() {
  if (s.ch[2].on)
    std::memset(&ram[0xFF30], 0xFF, 16);
  else
    std::memcpy(&ram[0xFF30], &s.regs[0x20], 16);
}

void turnOff(int i) {
  if (!s.ch[i].on) return;
  s.ch[i].on = 0;
  refresh(i, s.now);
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
  Channel& c = s.ch[i];
  if (c.next > to) return;
  const int64_t period = (2048 - periodOf(i)) * 4;
  const auto& toChange = kToChange[s.regs[1 + 5 * i] >> 6];
  while (c.next <= to) {
    const int64_t k = c.volume == 0 ? 0 : c.fresh ? 1 : toChange[c.step];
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

void runWave(int64_t to) {
  Channel& c = s.ch[2];
  const int64_t period = (2048 - periodOf(2)) * 2;
  while (c.next <= to) {
    c.step = (c.step + 1) & 31;
    const uint8_t byte = s.regs[0x20 + (c.step >> 1)];
    s.sample = (c.step & 1) ? byte & 0x0F : byte >> 4;
    s.lastRead = c.next;
    refresh(2, c.next);
    c.next += period;
  }
}

void runNoise(int64_t to) {
  Channel& c = s.ch[3];
  if (c.next > to) return;
  const int64_t period = noisePeriod();
  if ((s.regs[0x12] >> 4) >= 14) {  // shifts 14 and 15 give the LFSR no clock
    c.next += ((to - c.next) / period + 1) * period;
    return;
  }
  const bool narrow = s.regs[0x12] & 0x08;
  unsigned lfsr = s.lfsr;
  int64_t next = c.next;
  for (; next <= to; next += period) {
    const unsigned bit = ((lfsr ^ (lfsr >> 1)) & 1) ^ 1;  // 1 when bits 0 and 1 agree
    unsigned v = lfsr | bit << 15;
    if (narrow) v = (v & ~0x80u) | bit << 7;
    const bool changes = (lfsr ^ v >> 1) & 1;  // the output is bit 0
    lfsr = v >> 1;
    if (changes) {
      s.lfsr = static_cast<uint16_t>(lfsr);
      refresh(3, next);
    }
  }
  s.lfsr = static_cast<uint16_t>(lfsr);
  c.next = next;
}

void rebaseSecond() {
  s.now -= kSecond, s.runBase -= kSecond, s.lastRead -= kSecond;
  for (Channel& c : s.ch) c.next -= kSecond;
  s.emitted -= s.rate;
}

void catchUpTo(int64_t target) {
  while (s.now < target) {
    const int64_t to = std::min(target, s.now + kChunk);
    if (s.power) {
      if (s.ch[0].on) runSquare(0, to);
      if (s.ch[1].on) runSquare(1, to);
      if (s.ch[2].on) runWave(to);
      if (s.ch[3].on) runNoise(to);
    }
    s.now = to;
    emit();
    if (s.now >= 2 * kSecond) {
      rebaseSecond();
      target -= kSecond;
    }
  }
}

void regain() {
  int64_t oldL = 0, oldR = 0, newL = 0, newR = 0;
  const uint8_t nr50 = s.regs[0x14], nr51 = s.regs[0x15];
  for (int i = 0; i < 4; ++i) {
    oldL += level[i] * gainL[i], oldR += level[i] * gainR[i];
    gainL[i] = (nr51 >> (4 + i)) & 1 ? ((nr50 >> 4) & 7) + 1 : 0;
    gainR[i] = (nr51 >> i) & 1 ? (nr50 & 7) + 1 : 0;
    newL += level[i] * gainL[i], newR += level[i] * gainR[i];
  }
  if (newL != oldL || newR != oldR)
    addStep(s.now, static_cast<int32_t>(newL - oldL), static_cast<int32_t>(newR - oldR));
}

// ---- The frame sequencer.

void clockLengths() {
  for (int i = 0; i < 4; ++i) {
    Channel& c = s.ch[i];
    if ((s.regs[4 + 5 * i] & 0x40) && c.length > 0 && --c.length == 0) turnOff(i);
  }
}

// Channel 1's next period from the shadow; one past 0x7FF turns the channel off.
int sweepCalc() {
  const uint8_t nr10 = s.regs[0];
  const int delta = s.shadow >> (nr10 & 7);
  int next = s.shadow + delta;
  if (nr10 & 0x08) {
    next = s.shadow - delta;
    s.sweepNegated = 1;
  }
  if (next > 0x7FF) turnOff(0);
  return next;
}

void clockSweep() {
  if (s.sweepTimer > 0) --s.sweepTimer;
  if (s.sweepTimer != 0) return;
  const uint8_t pace = (s.regs[0] >> 4) & 7, shift = s.regs[0] & 7;
  s.sweepTimer = pace ? pace : 8;  // a pace of 0 counts as 8
  if (!s.sweepOn || pace == 0) return;
  const int next = sweepCalc();
  if (next <= 0x7FF && shift != 0) {
    s.shadow = static_cast<uint16_t>(next);
    s.regs[3] = static_cast<uint8_t>(next);
    s.regs[4] = static_cast<uint8_t>((s.regs[4] & ~0x07) | next >> 8);
    sweepCalc();
  }
}

void clockEnvelopes() {
  for (const int i : {0, 1, 3}) {
    Channel& c = s.ch[i];
    const uint8_t nrx2 = s.regs[2 + 5 * i];
    const uint8_t pace = nrx2 & 7;
    if (pace == 0) continue;
    if (c.envTimer > 0) --c.envTimer;
    if (c.envTimer != 0) continue;
    c.envTimer = pace;
    if ((nrx2 & 0x08) && c.volume < 15) ++c.volume;
    else if (!(nrx2 & 0x08) && c.volume > 0) --c.volume;
    else continue;
    refresh(i, s.now);
  }
}

// ---- Writes.

void trigger(int i) {
  Channel& c = s.ch[i];
  const uint8_t control = s.regs[4 + 5 * i];
  const uint16_t full = i == 2 ? 256 : 64;
  // A length reloaded while the next step clocks no length starts one short.
  if (c.length == 0) c.length = (control & 0x40) && (s.sequencer & 1) ? full - 1 : full;
  if (i == 2 && c.on && s.lastRead == s.now) {
    // Triggered on the cycle it reads a byte, the wave channel overwrites the
    // start of wave RAM with what it reads.
    uint8_t* wave = &s.regs[0x20];
    const int at = c.step >> 1;
    if (at < 4)
      wave[0] = wave[at];
    else
      std::memmove(wave, wave + (at & ~3), 4);
  }
  c.on = dacOn(i);
  switch (i) {
    case 2:
      c.next = s.now + (2048 - periodOf(2)) * 2;
      c.step = 0;
      showWave();
      break;
    case 3:
      c.next = s.now + noisePeriod();
      s.lfsr = 0;
      break;
    default: c.next = s.now + (2048 - periodOf(i)) * 4; break;
  }
  if (i != 2) {
    const uint8_t nrx2 = s.regs[2 + 5 * i];
    c.volume = nrx2 >> 4;
    c.envTimer = (nrx2 & 7) ? nrx2 & 7 : 8;
    if (s.sequencer == 7) ++c.envTimer;  // the step about to clock envelopes counts one less
  }
  if (i == 0) {
    const uint8_t pace = (s.regs[0] >> 4) & 7, shift = s.regs[0] & 7;
    s.shadow = periodOf(0);
    s.sweepTimer = pace ? pace : 8;
    s.sweepOn = pace != 0 || shift != 0;
    s.sweepNegated = 0;
    if (shift != 0) sweepCalc();
  }
  refresh(i, s.now);
  showStatus();
}

void writeControl(int i, uint8_t old, uint8_t value) {
  Channel& c = s.ch[i];
  // Enabling the length counter while the next step clocks no length clocks it once.
  if ((s.sequencer & 1) && !(old & 0x40) && (value & 0x40) && c.length > 0) {
    if (--c.length == 0 && !(value & 0x80)) turnOff(i);
  }
  if (value & 0x80) trigger(i);
}

void loadLength(uint16_t address, uint8_t value) {
  if (address == 0xFF1B)
    s.ch[2].length = static_cast<uint16_t>(256 - value);
  else
    s.ch[(address - 0xFF11) / 5].length = static_cast<uint16_t>(64 - (value & 0x3F));
}

void showRegisters() {
  for (int r = 0; r < 0x16; ++r) ram[0xFF10 + r] = s.regs[r] | kReadMask[r];
  for (int r = 0x17; r < 0x20; ++r) ram[0xFF10 + r] = 0xFF;
  showStatus();
}

void writePower(uint8_t value) {
  const bool on = value & 0x80;
  if (!on && s.power) {
    std::memset(s.regs, 0, 0x16);  // the lengths stay, on this model
    for (Channel& c : s.ch) {
      c.on = 0;
      c.step = 0;
    }
    s.power = 0;
    regain();
    for (int i = 0; i < 4; ++i) refresh(i, s.now);
    showWave();
  } else if (on && !s.power) {
    s.power = 1;
    s.ch[0].fresh = s.ch[1].fresh = 1;
    s.sample = 0;
  }
  showRegisters();
}

void recompute() {
  for (int i = 0; i < 4; ++i) level[i] = dacOn(i) ? 15 - 2 * digital(i) : 0;
  const uint8_t nr50 = s.regs[0x14], nr51 = s.regs[0x15];
  for (int i = 0; i < 4; ++i) {
    gainL[i] = (nr51 >> (4 + i)) & 1 ? ((nr50 >> 4) & 7) + 1 : 0;
    gainR[i] = (nr51 >> i) & 1 ? (nr50 & 7) + 1 : 0;
  }
  filterFactor = filterFactorFor(s.rate);
}

int64_t mixOf(const int32_t* gain) {
  int64_t sum = 0;
  for (int i = 0; i < 4; ++i) sum += level[i] * gain[i];
  return sum;
}

// The buffer from the state's steps in flight, or, when those were taken at
// another rate, none in flight and the running sums at the mix as it is.
void restoreBuffer() {
  std::memset(bufferL, 0, sizeof bufferL);
  std::memset(bufferR, 0, sizeof bufferR);
  if (s.rate == outputRate) {
    std::memcpy(bufferL, s.pendingL, sizeof s.pendingL);
    std::memcpy(bufferR, s.pendingR, sizeof s.pendingR);
    return;
  }
  s.rate = outputRate;
  recompute();
  s.emitted = samplesAt(s.now);
  s.sumL = mixOf(gainL) << kUnitBits;
  s.sumR = mixOf(gainR) << kUnitBits;
  s.capL = s.capR = 0;
}

}  // namespace

void ClearSound() {
  s = State{};
  s.rate = outputRate;
  recompute();
  std::memset(bufferL, 0, sizeof bufferL);
  std::memset(bufferR, 0, sizeof bufferR);
  queue.clear();
}

void SoundAfterBoot() {
  s.ch[0].volume = 0;  // the chime has faded out
  refresh(0, s.now);
  // The boot program's seconds have charged the output capacitor: no pop at the start.
  std::memset(bufferL, 0, sizeof bufferL);
  std::memset(bufferR, 0, sizeof bufferR);
  s.capL = s.sumL = mixOf(gainL) << kUnitBits;
  s.capR = s.sumR = mixOf(gainR) << kUnitBits;
}

void SoundWrite(uint16_t address, uint8_t value) {
  catchUpTo(s.runBase + CicleCounter);
  if (address >= 0xFF30) {
    const int at = address - 0xFF30;
    if (!s.ch[2].on) {
      s.regs[0x20 + at] = value;
      ram[address] = value;
    } else if (s.lastRead == s.now) {
      s.regs[0x20 + (s.ch[2].step >> 1)] = value;  // the byte the channel reads takes it
    }
    return;
  }
  if (address == 0xFF26) {
    writePower(value);
    return;
  }
  if (!s.power) {
    // Off, this model's length counters still take writes; nothing else does.
    if (address == 0xFF11 || address == 0xFF16 || address == 0xFF1B || address == 0xFF20)
      loadLength(address, value);
    return;
  }
  const int r = address - 0xFF10;
  const uint8_t old = s.regs[r];
  s.regs[r] = value;
  if (r < 0x20) ram[address] = value | kReadMask[r];
  switch (address) {
    case 0xFF10:
      // Leaving subtraction after a sweep step that subtracted turns channel 1 off.
      if (s.sweepNegated && (old & 0x08) && !(value & 0x08)) turnOff(0);
      break;
    case 0xFF11:
    case 0xFF16:
      loadLength(address, value);
      refresh(r / 5, s.now);  // the duty takes effect at once
      break;
    case 0xFF1B:
    case 0xFF20: loadLength(address, value); break;
    case 0xFF12:
    case 0xFF17:
    case 0xFF21:
    case 0xFF1A:
      if (!dacOn(r / 5)) turnOff(r / 5);
      refresh(r / 5, s.now);
      break;
    case 0xFF1C: refresh(2, s.now); break;
    case 0xFF14:
    case 0xFF19:
    case 0xFF1E:
    case 0xFF23: writeControl(r / 5, old, value); break;
    case 0xFF24:
    case 0xFF25: regain(); break;
    default: break;
  }
}

void SoundFrameStep(int64_t at) {
  catchUpTo(s.runBase + at);
  const uint8_t step = s.sequencer;
  s.sequencer = (step + 1) & 7;
  if (!s.power) return;
  if ((step & 1) == 0) clockLengths();
  if (step == 2 || step == 6) clockSweep();
  if (step == 7) clockEnvelopes();
}

void SoundCatchUp() { catchUpTo(s.runBase + CicleCounter); }

void SoundNewRun() {
  SoundCatchUp();
  s.runBase += CicleCounter;
}

bool SetSoundRate(int rate) {
  if (rate < kMinSoundRate || rate > kMaxSoundRate) return false;
  outputRate = rate;
  if (s.rate != rate) {
    restoreBuffer();
    queue.clear();
  }
  return true;
}

int SoundRate() { return outputRate; }

size_t SoundQueued() { return queue.size() / 2; }

size_t TakeSound(int16_t* out, size_t max) {
  const size_t n = std::min(max, queue.size() / 2);
  std::copy(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(2 * n), out);
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(2 * n));
  return n;
}

namespace {

constexpr size_t stateBytes() {
  State f{};
  size_t n = 0;
  f.each([&](auto& x) { n += sizeof x; });
  return n;
}

}  // namespace

static_assert(stateBytes() == kSoundStateSize, "the state's fields and their size agree");

void SaveSound(uint8_t* out) {
  std::memcpy(s.pendingL, bufferL, sizeof s.pendingL);
  std::memcpy(s.pendingR, bufferR, sizeof s.pendingR);
  s.each([&](auto& x) {
    for (size_t i = 0; i < sizeof x; ++i)
      *out++ = static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i));
  });
}

namespace {

State read(const uint8_t* in) {
  State f;
  f.each([&](auto& x) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof x; ++i) v |= static_cast<uint64_t>(*in++) << (8 * i);
    x = static_cast<std::remove_reference_t<decltype(x)>>(v);
  });
  return f;
}

}  // namespace

std::string CheckSound(const uint8_t* in) {
  const State f = read(in);
  constexpr int64_t kFar = int64_t{1} << 40;
  bool ok = f.power <= 1 && f.sequencer < 8 && f.sweepTimer <= 8 && f.sweepOn <= 1 &&
            f.sweepNegated <= 1 && f.sample < 16 && f.shadow <= 0x7FF && f.now >= 0 &&
            f.now < 2 * kSecond + kChunk && f.runBase > -kFar && f.runBase < kFar &&
            f.lastRead > -kFar && f.lastRead < kFar && f.rate >= kMinSoundRate &&
            f.rate <= kMaxSoundRate && f.emitted == ((f.now * f.rate) >> kRateShift);
  for (int i = 0; i < 4; ++i) {
    const Channel& c = f.ch[i];
    ok = ok && c.on <= 1 && c.fresh <= 1 && c.volume < 16 && c.envTimer <= 9 &&
         c.length <= (i == 2 ? 256 : 64) && c.step < (i == 2 ? 32 : 8) &&
         (!c.on || (c.next > f.now && c.next <= f.now + kSecond));
  }
  for (int k = 0; k < kTaps; ++k)
    ok = ok && std::abs(f.pendingL[k]) < (1 << 30) && std::abs(f.pendingR[k]) < (1 << 30);
  for (const int64_t v : {f.sumL, f.sumR, f.capL, f.capR}) ok = ok && v > -kFar && v < kFar;
  return ok ? "" : "save state with sound values no machine holds";
}

void LoadSound(const uint8_t* in) {
  s = read(in);
  recompute();
  restoreBuffer();
}
