#include "audio/sound.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#if !defined(__EMSCRIPTEN__)
#include <condition_variable>
#include <mutex>
#include <thread>

#include "machine/signal_free_thread.h"
#define LUMACART_OUTPUT_THREAD 1
#endif

#if defined(__SSE2__) && !defined(LUMACART_PLAIN_SOUND)
#include <emmintrin.h>
#define LUMACART_SOUND_SSE2 1
#if defined(__x86_64__) && defined(__GNUC__) && !defined(LUMACART_NO_AVX2)
#include <immintrin.h>
#define LUMACART_SOUND_AVX2 1
#endif
#endif

#include "cpu/cpu.h"

// Glossary. Sound time: cycles since the sound started, less the whole
// seconds taken off as they pass (kept below two seconds). A channel's next:
// the sound time at which its period divider next overflows. A step: the
// change of the mix at a moment, spread over kTaps output samples by a
// band-limited kernel; the mix is the running sum of those spreads. The
// charge: the output capacitor's, which the high-pass filter takes off the
// mix; it is followed in blocks of kBlock output samples. The output stage:
// the steps' spreads, the filter and the queue, which the channels feed at
// once, or, with the output thread, through the tape: the steps and the
// emits (the samples final by then) in the order the machine made them,
// done on that thread a batch at a time.

namespace {

constexpr int kTaps = 16;
constexpr int kPhaseBits = 6;
constexpr int kPhases = 1 << kPhaseBits;
constexpr int kUnitBits = 15;  // a kernel's taps sum to 1 << kUnitBits
constexpr int kRateShift = 22;  // kSoundClock is 1 << 22
constexpr int kBuffer = 2048;  // output samples of steps in flight
constexpr int64_t kChunk = 16384;  // cycles brought up at once; their steps fit in kBuffer
constexpr int64_t kSecond = kSoundClock;
constexpr int kBlock = 8;  // output samples of one step of the capacitor's charge
constexpr int kGather = 256;  // output samples gathered before they are emitted
// The top of the output's band, as a share of the rate: 23/50, the steps'
// kernel's cut-off.
constexpr int64_t kBandTop = 23, kBandTopUnit = 50;
constexpr int kOutputGain = 32;  // 4 channels x 15 x 8, doubled by the filter, stay below 32768

static_assert(kSecond == int64_t{1} << kRateShift);
// Steps land before sample kGather, or within a chunk of the last emitted,
// and a spread reaches kTaps + 3 samples on.
static_assert(std::max<int64_t>(kGather, kChunk * kMaxSoundRate / kSecond + 1) + kTaps + 4 < kBuffer);

// What a read returns of each bit of 0xFF10-0xFF2F that is unused or write-only.
constexpr uint8_t kReadMask[0x20] = {
    0x80, 0x3F, 0x00, 0xFF, 0xBF,  // NR10-NR14
    0xFF, 0x3F, 0x00, 0xFF, 0xBF,  // -, NR21-NR24
    0x7F, 0xFF, 0x9F, 0xFF, 0xBF,  // NR30-NR34
    0xFF, 0xFF, 0x00, 0x00, 0xBF,  // -, NR41-NR44
    0x00, 0x00, 0x70,              // NR50-NR52
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

constexpr int64_t kWaveStartDelay = 6;  // cycles from a trigger before the wave channel's timer counts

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
  // The output stage's record: its live values are the Output's, copied
  // here when a state is saved and back when one is loaded.
  int32_t pendingL[kTaps] = {}, pendingR[kTaps] = {};  // steps in flight past emitted
  int64_t sumL = 0, sumR = 0;  // the mix, at the last sample emitted
  int64_t capL = 0, capR = 0;  // the charge at the start of the block
  // The block so far: how many of its samples are emitted, and the sum of
  // their mix less the charge.
  int32_t drawnL = 0, drawnR = 0;
  uint8_t blockStep = 0;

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
    v(drawnL), v(drawnR), v(blockStep);  // since format version 5
  }
};

State s;
int outputRate = kDefaultSoundRate;  // the host's choice; kept by ClearSound
bool samplesOn = true;               // the host's choice too (SetSoundSamples)

// Derived from the state, set again whenever what they depend on changes.
int32_t level[4];         // what each channel adds to the mix now
int32_t gainL[4], gainR[4];  // NR51's routing times NR50's volume (1-8), per side

// The output stage's own state, on cache lines of its own, since the output
// thread changes it while the machine's thread runs the channels; a save
// state holds it as the State's steps in flight, mix, charge and block.
struct alignas(64) Output {
  // The steps' spreads from sample emitted on, left and right interleaved.
  alignas(32) int32_t buffer[2 * (kBuffer + kTaps + 4)];
  int64_t sumL, sumR, capL, capR;
  int32_t drawnL, drawnR;
  uint8_t blockStep;
  int32_t chargeGain, chargeShift;  // what a block's charge takes, as gain >> shift
};
Output stage;

#if LUMACART_SOUND_AVX2
// The vector code of the wider registers, where the processor has them; it
// gives the same numbers as the narrower code and the plain loops.
const bool wide = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The samples waiting for the host, left and right interleaved, taken from
// the front; room at the end is handed out unfilled, to be written.
class Queue {
 public:
  int16_t* append(size_t samples) {
    const size_t values = 2 * samples;
    if (size() / 2 + samples > kMaxQueuedSamples) drop(size() / 2 & ~size_t{1});  // the older half goes
    if (end_ + values > capacity_ && begin_ > 0) {
      std::memmove(store_.get(), store_.get() + begin_, size() * sizeof(int16_t));
      end_ -= begin_, begin_ = 0;
    }
    if (end_ + values > capacity_) {
      const size_t capacity = std::max({2 * capacity_, end_ + values, size_t{1} << 12});
      std::unique_ptr<int16_t[]> store(new int16_t[capacity]);
      std::copy(store_.get(), store_.get() + end_, store.get());
      store_ = std::move(store), capacity_ = capacity;
    }
    int16_t* at = store_.get() + end_;
    end_ += values;
    return at;
  }
  size_t size() const { return end_ - begin_; }  // values, two a sample
  const int16_t* data() const { return store_.get() + begin_; }
  void drop(size_t values) {
    begin_ += values;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  void clear() { begin_ = end_ = 0; }

 private:
  std::unique_ptr<int16_t[]> store_;
  size_t capacity_ = 0, begin_ = 0, end_ = 0;
};
Queue queue;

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
  // Each phase's taps after kLead zeros, with zeros after them too, so that a
  // spread may start up to kLead samples before its step.
  static constexpr int kLead = 3;
  int16_t taps[kPhases][kLead + kTaps + 5] = {};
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
      int16_t* const phase = taps[p] + kLead;
      int32_t total = 0, largest = 0;
      for (int k = 0; k < kTaps; ++k) {
        phase[k] = static_cast<int16_t>(std::floor(h[k] / sum * (1 << kUnitBits) + 0.5));
        total += phase[k];
        if (phase[k] > phase[largest]) largest = k;
      }
      phase[largest] = static_cast<int16_t>(phase[largest] + (1 << kUnitBits) - total);
#if LUMACART_SOUND_AVX2
      for (int k = 0; k < kLead + kTaps + 5; ++k) pairs[p][k][0] = pairs[p][k][3] = taps[p][k];
#endif
    }
  }
#if LUMACART_SOUND_AVX2
  // Each tap as two 32-bit lanes, (tap, 0) and (0, tap), for one multiply-add
  // by (left, right) per sample.
  int16_t pairs[kPhases][kLead + kTaps + 5][4] = {};
#endif
};
const Kernel kernel;

int64_t samplesAt(int64_t time) { return (time * s.rate) >> kRateShift; }

#if LUMACART_SOUND_SSE2
// A step's change on both sides as one lane: the left in the low 16 bits,
// the right in the high 16, for one multiply-add by a (tap, 0) or (0, tap) pair.
int32_t bothSides(int32_t left, int32_t right) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(left)) | static_cast<uint32_t>(right) << 16);
}
#endif

#if LUMACART_SOUND_AVX2
// From the sample at or before the step that starts a vector of four.
__attribute__((target("avx2"))) void spreadWide(int64_t at, int phase, int32_t left, int32_t right) {
  const int64_t off = at & 3;
  __m256i* out = reinterpret_cast<__m256i*>(stage.buffer + 2 * (at - off));
  const auto* pairs = reinterpret_cast<const __m256i*>(kernel.pairs[phase][Kernel::kLead - off]);
  const __m256i amount = _mm256_set1_epi32(bothSides(left, right));
  for (int k = 0; k < 5; ++k)
    _mm256_store_si256(out + k, _mm256_add_epi32(_mm256_load_si256(out + k),
                                                 _mm256_madd_epi16(amount, _mm256_loadu_si256(pairs + k))));
}
#endif

// A step of left and right at phase of sample at, counted from the last
// sample emitted. Its change per side is at most 4 channels x 30 x 8.
void spread(int64_t at, int phase, int32_t left, int32_t right) {
#if LUMACART_SOUND_AVX2
  if (wide) return spreadWide(at, phase, left, right);
#endif
#if LUMACART_SOUND_SSE2
  // From the even sample at or before the step, in whole vectors of two
  // samples, so that a step's sums are read back whole by the next.
  // Each 32-bit lane is a sample's side: (tap, 0) for the left, (0, tap)
  // for the right, so that one multiply-add of (left, right) gives both.
  const int64_t odd = at & 1;
  __m128i* out = reinterpret_cast<__m128i*>(stage.buffer + 2 * (at - odd));
  const int16_t* taps = kernel.taps[phase] + Kernel::kLead - odd;
  const __m128i amount = _mm_set1_epi32(bothSides(left, right));
  const __m128i sides = _mm_set1_epi64x(0x0000FFFFFFFF0000ll);
  const auto add = [&](int k, __m128i twice) {  // twice: the two samples' taps, each doubled
    _mm_store_si128(out + k, _mm_add_epi32(_mm_load_si128(out + k),
                                           _mm_madd_epi16(amount, _mm_andnot_si128(sides, twice))));
  };
  for (int k = 0; k < 2; ++k) {
    const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + 8 * k));
    const __m128i low = _mm_unpacklo_epi16(eight, eight), high = _mm_unpackhi_epi16(eight, eight);
    add(4 * k, _mm_unpacklo_epi32(low, low));
    add(4 * k + 1, _mm_unpackhi_epi32(low, low));
    add(4 * k + 2, _mm_unpacklo_epi32(high, high));
    add(4 * k + 3, _mm_unpackhi_epi32(high, high));
  }
  int32_t lastTwo;
  std::memcpy(&lastTwo, taps + 16, sizeof lastTwo);
  const __m128i last = _mm_cvtsi32_si128(lastTwo);
  add(8, _mm_unpacklo_epi32(_mm_unpacklo_epi16(last, last), _mm_unpacklo_epi16(last, last)));
#else
  int32_t* out = stage.buffer + 2 * at;
  const int16_t* taps = kernel.taps[phase] + Kernel::kLead;
  for (int k = 0; k < kTaps; ++k) {
    out[2 * k] += left * taps[k];
    out[2 * k + 1] += right * taps[k];
  }
#endif
}

// 0.999958 per cycle, the charge factor of this model's output capacitor,
// as the factor per output sample: exp(ln(0.999958) * 4194304 / rate), from
// series in + - * / alone.
double chargeFactorFor(int rate) {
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
  return e;
}

// Over a block the charge moves towards the mix by a fixed share of what
// the mix stood above it at each sample: that share, g = (1 - f^kBlock) /
// kBlock for the factor f per sample, makes a steady mix's charge follow it
// exactly as kBlock samples of the factor would, and the charge within a
// block differs from the per-sample one by about (g * kBlock)^2 / 2 of the
// output (-67 dB at 48 kHz). g is kept as a 16-bit gain and a shift.
void setChargeGain(int rate) {
  const double f = chargeFactorFor(rate);
  double fBlock = 1;
  for (int k = 0; k < kBlock; ++k) fBlock *= f;
  const double g = (1 - fBlock) / kBlock;
  int shift = 24;
  while (shift > 0 && g * static_cast<double>(int64_t{1} << (14 + shift)) >= 32767.5) --shift;
  stage.chargeShift = shift;
  stage.chargeGain = static_cast<int32_t>(std::floor(g * static_cast<double>(int64_t{1} << (14 + shift)) + 0.5));
}

bool dacOn(int i) {
  if (i == 2) return s.regs[0x0A] & 0x80;
  return s.regs[0x02 + 5 * i] & 0xF8;
}
bool anyDacOn() { return dacOn(0) || dacOn(1) || dacOn(2) || dacOn(3); }

// The charge a block's drawn sum moves it by: the sum's bits 14-29 as 16
// bits, times the gain.
int32_t chargeOf(uint32_t drawn) {
  const auto high = static_cast<int16_t>(static_cast<int32_t>(drawn) >> 14);
  return (int32_t{high} * stage.chargeGain) >> stage.chargeShift;
}

int16_t toOutput(int32_t v) {
  static_assert(kOutputGain == 1 << 5);
  return static_cast<int16_t>(std::clamp(v >> (kUnitBits - 5), -32768, 32767));
}

// One side of the filter as it runs: the mix, the charge at the block's
// start and the block's drawn sum, in 32 bits that wrap as the vector lanes do.
struct Side {
  uint32_t mix, charge, drawn;
  int16_t next(int32_t change) {
    mix += static_cast<uint32_t>(change);
    const uint32_t above = mix - charge;
    const auto out = static_cast<int32_t>(above - static_cast<uint32_t>(chargeOf(drawn)));
    drawn += above;
    return toOutput(out);
  }
  void endBlock() {
    charge += static_cast<uint32_t>(chargeOf(drawn));
    drawn = 0;
  }
};

#if LUMACART_SOUND_SSE2
// The upper sample of a vector of two (left, right) pairs, in both halves.
__m128i upper(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 2, 3, 2)); }

// Each sample's pair plus the ones before it in the vector.
__m128i pairSums(__m128i v) { return _mm_add_epi32(v, _mm_slli_si128(v, 8)); }

// A whole block from its start, as Side::next and Side::endBlock give it,
// both sides at once: with D the mix less the charge at the start and B
// the changes summed up to each sample, the sample is D + B less the charge
// of the drawn sum j * D + (the B of the samples before it).
void filterBlock(const int32_t* in, int16_t* out, __m128i& mix, __m128i& charge) {
  const __m128i gain = _mm_set1_epi32(stage.chargeGain), shift = _mm_cvtsi32_si128(stage.chargeShift);
  const auto chargeOfV = [&](__m128i drawn) {
    return _mm_sra_epi32(_mm_madd_epi16(_mm_srai_epi32(drawn, 14), gain), shift);
  };
  __m128i b[4], before[4];
  for (int k = 0; k < 4; ++k) b[k] = pairSums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + k));
  for (int k = 1; k < 4; ++k) b[k] = _mm_add_epi32(b[k], upper(b[k - 1]));
  before[0] = _mm_slli_si128(b[0], 8);
  for (int k = 1; k < 4; ++k)
    before[k] = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(b[k - 1]), _mm_castsi128_pd(b[k]), 1));
  for (int k = 0; k < 4; ++k) before[k] = pairSums(before[k]);
  for (int k = 1; k < 4; ++k) before[k] = _mm_add_epi32(before[k], upper(before[k - 1]));
  const __m128i above = _mm_sub_epi32(mix, charge), twice = _mm_add_epi32(above, above);
  __m128i times = _mm_slli_si128(above, 8);  // 0 and 1 times D
  __m128i y[4], drawn = times;
  for (int k = 0; k < 4; ++k) {
    drawn = _mm_add_epi32(times, before[k]);
    y[k] = _mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(above, b[k]), chargeOfV(drawn)), kUnitBits - 5);
    times = _mm_add_epi32(times, twice);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(y[0], y[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + 1, _mm_packs_epi32(y[2], y[3]));
  // The last sample's drawn sum, with its own D + B: the whole block's.
  drawn = _mm_add_epi32(drawn, _mm_add_epi32(above, b[3]));
  charge = _mm_add_epi32(charge, upper(chargeOfV(drawn)));
  mix = _mm_add_epi32(mix, upper(b[3]));
}
#endif

#if LUMACART_SOUND_AVX2
// Two blocks at once, the first in the low half of each register and the
// second in the high half, each as filterBlock does it; only the charge
// passes from the first to the second.
#define LUMACART_WIDE __attribute__((target("avx2"))) inline
LUMACART_WIDE __m256i upperW(__m256i v) { return _mm256_shuffle_epi32(v, _MM_SHUFFLE(3, 2, 3, 2)); }
LUMACART_WIDE __m256i pairSumsW(__m256i v) { return _mm256_add_epi32(v, _mm256_slli_si256(v, 8)); }

__attribute__((target("avx2"), always_inline)) inline void filterTwoBlocks(const int32_t* in, int16_t* out,
                                                                          __m128i& mix, __m128i& charge) {
  const __m256i gain = _mm256_set1_epi32(stage.chargeGain);
  const __m128i shift = _mm_cvtsi32_si128(stage.chargeShift);
#define chargeOfV(drawn) _mm256_sra_epi32(_mm256_madd_epi16(_mm256_srai_epi32(drawn, 14), gain), shift)
#define chargeOfNarrow(drawn) \
  _mm_sra_epi32(_mm_madd_epi16(_mm_srai_epi32(drawn, 14), _mm256_castsi256_si128(gain)), shift)
  const auto* first = reinterpret_cast<const __m128i*>(in);
  const auto* second = reinterpret_cast<const __m128i*>(in + 2 * kBlock);
  __m256i b[4], before[4];
  for (int k = 0; k < 4; ++k)
    b[k] = pairSumsW(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(first + k)),
                                             _mm_loadu_si128(second + k), 1));
  for (int k = 1; k < 4; ++k) b[k] = _mm256_add_epi32(b[k], upperW(b[k - 1]));
  before[0] = _mm256_slli_si256(b[0], 8);
  for (int k = 1; k < 4; ++k)
    before[k] = _mm256_castpd_si256(_mm256_shuffle_pd(_mm256_castsi256_pd(b[k - 1]), _mm256_castsi256_pd(b[k]), 5));
  for (int k = 0; k < 4; ++k) before[k] = pairSumsW(before[k]);
  for (int k = 1; k < 4; ++k) before[k] = _mm256_add_epi32(before[k], upperW(before[k - 1]));
  // Each block's D + B of its last sample and the whole block's drawn sum, less its 8 D.
  const __m256i lastB = upperW(b[3]), lastBefore = _mm256_add_epi32(upperW(before[3]), lastB);
  const __m128i aboveFirst = _mm_sub_epi32(mix, charge);
  const __m128i drawnFirst = _mm_add_epi32(_mm_slli_epi32(aboveFirst, 3), _mm256_castsi256_si128(lastBefore));
  charge = _mm_add_epi32(charge, chargeOfNarrow(drawnFirst));
  mix = _mm_add_epi32(mix, _mm256_castsi256_si128(lastB));
  const __m128i aboveSecond = _mm_sub_epi32(mix, charge);
  const __m256i above = _mm256_inserti128_si256(_mm256_castsi128_si256(aboveFirst), aboveSecond, 1);
  const __m256i twice = _mm256_add_epi32(above, above);
  __m256i times = _mm256_slli_si256(above, 8), y[4];
  for (int k = 0; k < 4; ++k) {
    const __m256i drawn = _mm256_add_epi32(times, before[k]);
    y[k] = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_add_epi32(above, b[k]), chargeOfV(drawn)), kUnitBits - 5);
    times = _mm256_add_epi32(times, twice);
  }
  const __m256i low = _mm256_packs_epi32(y[0], y[1]), high = _mm256_packs_epi32(y[2], y[3]);
  auto* to = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(to, _mm256_castsi256_si128(low));
  _mm_storeu_si128(to + 1, _mm256_castsi256_si128(high));
  _mm_storeu_si128(to + 2, _mm256_extracti128_si256(low, 1));
  _mm_storeu_si128(to + 3, _mm256_extracti128_si256(high, 1));
  const __m128i drawnSecond = _mm_add_epi32(_mm_slli_epi32(aboveSecond, 3), _mm256_extracti128_si256(lastBefore, 1));
  charge = _mm_add_epi32(charge, chargeOfNarrow(drawnSecond));
  mix = _mm_add_epi32(mix, _mm256_extracti128_si256(lastB, 1));
#undef chargeOfV
#undef chargeOfNarrow
}

// Pairs of blocks one after the other, the mix and the charge passing on in
// registers.
__attribute__((target("avx2"))) void filterBlockPairs(const int32_t* in, int16_t* out, int64_t pairs,
                                                      __m128i& mix, __m128i& charge) {
  __m128i m = mix, c = charge;
  for (int64_t p = 0; p < pairs; ++p) filterTwoBlocks(in + 4 * kBlock * p, out + 4 * kBlock * p, m, c);
  mix = m, charge = c;
}
#undef LUMACART_WIDE
#endif

// The next n output samples, into the queue; dacs: whether any DAC was on.
void filterOut(int64_t n, bool dacs, Queue& into) {
  int16_t* out = into.append(static_cast<size_t>(n));
  const int32_t* in = stage.buffer;
  if (!dacs) {
    // With every DAC off the outputs are cut off from the mix, the charge held.
    uint32_t mixL = static_cast<uint32_t>(stage.sumL), mixR = static_cast<uint32_t>(stage.sumR);
    for (int64_t i = 0; i < n; ++i) mixL += static_cast<uint32_t>(in[2 * i]), mixR += static_cast<uint32_t>(in[2 * i + 1]);
    stage.sumL = static_cast<int32_t>(mixL), stage.sumR = static_cast<int32_t>(mixR);
    std::memset(out, 0, 2 * static_cast<size_t>(n) * sizeof *out);
  } else {
    Side left{static_cast<uint32_t>(stage.sumL), static_cast<uint32_t>(stage.capL), static_cast<uint32_t>(stage.drawnL)};
    Side right{static_cast<uint32_t>(stage.sumR), static_cast<uint32_t>(stage.capR), static_cast<uint32_t>(stage.drawnR)};
    int64_t i = 0;
    const auto one = [&] {
      out[2 * i] = left.next(in[2 * i]);
      out[2 * i + 1] = right.next(in[2 * i + 1]);
      ++i;
      if (++stage.blockStep == kBlock) left.endBlock(), right.endBlock(), stage.blockStep = 0;
    };
    while (i < n && stage.blockStep != 0) one();
#if LUMACART_SOUND_SSE2
    if (n - i >= kBlock) {
      __m128i mix = _mm_set_epi32(static_cast<int32_t>(right.mix), static_cast<int32_t>(left.mix),
                                  static_cast<int32_t>(right.mix), static_cast<int32_t>(left.mix));
      __m128i charge = _mm_set_epi32(static_cast<int32_t>(right.charge), static_cast<int32_t>(left.charge),
                                     static_cast<int32_t>(right.charge), static_cast<int32_t>(left.charge));
#if LUMACART_SOUND_AVX2
      if (wide) {
        const int64_t pairs = (n - i) / (2 * kBlock);
        filterBlockPairs(in + 2 * i, out + 2 * i, pairs, mix, charge);
        i += 2 * kBlock * pairs;
      }
#endif
      for (; n - i >= kBlock; i += kBlock) filterBlock(in + 2 * i, out + 2 * i, mix, charge);
      left.mix = static_cast<uint32_t>(_mm_cvtsi128_si32(mix));
      right.mix = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(mix, 4)));
      left.charge = static_cast<uint32_t>(_mm_cvtsi128_si32(charge));
      right.charge = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(charge, 4)));
    }
#endif
    while (i < n) one();
    stage.sumL = static_cast<int32_t>(left.mix), stage.sumR = static_cast<int32_t>(right.mix);
    stage.capL = static_cast<int32_t>(left.charge), stage.capR = static_cast<int32_t>(right.charge);
    stage.drawnL = static_cast<int32_t>(left.drawn), stage.drawnR = static_cast<int32_t>(right.drawn);
  }
  // Steps reach at most kTaps samples past the last one final: those move to
  // the front, and what they leave behind is cleared.
  std::memmove(stage.buffer, stage.buffer + 2 * n, 2 * kTaps * sizeof *stage.buffer);
  std::memset(stage.buffer + 2 * kTaps, 0, 2 * static_cast<size_t>(n) * sizeof *stage.buffer);
}

// ---- The tape.

// A step: where = at << kPhaseBits | phase, at >= 0 (spread's); an emit:
// where = -1 - n, left = whether any DAC is on.
struct Entry {
  int32_t where;
  int16_t left, right;
};
constexpr size_t kTapeEntries = size_t{1} << 15;
struct Tape {
  size_t size = 0;
  int64_t samples = 0;  // what its emits make final
  Entry entries[kTapeEntries];
};

void render(Tape& tape, Queue& into) {
  for (size_t k = 0; k < tape.size; ++k) {
    const Entry e = tape.entries[k];
    if (e.where >= 0)
      spread(e.where >> kPhaseBits, e.where & (kPhases - 1), e.left, e.right);
    else
      filterOut(-1 - int64_t{e.where}, e.left != 0, into);
  }
  tape.size = 0, tape.samples = 0;
}

#if LUMACART_OUTPUT_THREAD
// The output stage on a thread of its own: the machine fills one tape while
// the thread renders the other into samples of its own, and puts them in
// the queue when it has them all. The machine waits only when it has filled
// a tape before the thread is done with the last. Once made, the thread
// waits for work until the program ends, used or not.
class OutputThread {
 public:
  ~OutputThread() { end(); }
  bool used() const { return used_; }
  bool use(bool on) {
    used_ = on && (thread_.joinable() || StartSignalFreeThread(thread_, [this] { work(); }));
    return used_ == on;
  }
  void end() {
    used_ = false;
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Until the tape handed over is rendered and its samples queued.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return handed_ == nullptr; });
  }
  void hand(Tape* tape) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return handed_ == nullptr; });
      handed_ = tape;
    }
    changed_.notify_all();
  }
  std::mutex queueMutex;  // the queue, while the thread may put samples in it

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return handed_ != nullptr || quit_; });
      if (handed_ == nullptr) return;
      lock.unlock();
      render(*handed_, made_);
      {
        std::lock_guard held(queueMutex);
        std::copy(made_.data(), made_.data() + made_.size(), queue.append(made_.size() / 2));
      }
      made_.clear();
      lock.lock();
      handed_ = nullptr;
      changed_.notify_all();
    }
  }

  std::thread thread_;
  bool used_ = false;  // the machine hands its tapes over
  std::mutex mutex_;
  std::condition_variable changed_;
  Tape* handed_ = nullptr;  // the tape the thread renders
  bool quit_ = false;
  Queue made_;  // its samples, until they are all made
};
#endif

// The machine's tape, and the other for the output thread.
Tape tapes[2];
Tape* tape = &tapes[0];
#if LUMACART_OUTPUT_THREAD
OutputThread outputThread;
#endif
// The tape holds enough to hand over at the end of a run.
bool tapeDue = false;
constexpr size_t kHandOverEntries = kTapeEntries / 2;
constexpr int64_t kHandOverSamples = int64_t{1} << 16;

bool threaded() {
#if LUMACART_OUTPUT_THREAD
  return outputThread.used();
#else
  return false;
#endif
}

// Until the output thread is done with the tape it was handed.
void waitForThread() {
#if LUMACART_OUTPUT_THREAD
  if (threaded()) outputThread.wait();
#endif
}

// Everything on the tapes done: the output stage is where the machine is.
// Without the thread, the tapes are empty.
void settle() {
  if (!threaded()) return;
  waitForThread();
  render(*tape, queue);
  tapeDue = false;
}

// The machine's tape's next entry, the tape rendered first when it is full.
Entry& onTape() {
  if (tape->size == kTapeEntries) [[unlikely]]
    settle();
  return tape->entries[tape->size++];
}

// A step of the mix at the sound time time: spread at once, or, for the
// output thread, on the tape.
void addStep(int64_t time, int32_t left, int32_t right) {
  if (!samplesOn) return;
  // at << kPhaseBits | phase, with at counted from the last sample emitted
  const int64_t where = ((time * s.rate) >> (kRateShift - kPhaseBits)) - (s.emitted << kPhaseBits);
  if (!threaded()) return spread(where >> kPhaseBits, static_cast<int>(where & (kPhases - 1)), left, right);
  onTape() = {static_cast<int32_t>(where), static_cast<int16_t>(left), static_cast<int16_t>(right)};
}

// The output samples final by now: made at once, or on the output thread
// once the tape holds enough of them.
void emit() {
  const int64_t n = samplesAt(s.now) - s.emitted;
  if (n <= 0) return;
  s.emitted += n;
  if (!samplesOn) return;
  if (!threaded()) return filterOut(n, anyDacOn(), queue);
  onTape() = {static_cast<int32_t>(-1 - n), static_cast<int16_t>(anyDacOn()), 0};
  tape->samples += n;
  if (tape->size >= kHandOverEntries || tape->samples >= kHandOverSamples) tapeDue = true;
}

// At the end of a run: a tape that holds enough goes to the output thread.
void handOverDue() {
#if LUMACART_OUTPUT_THREAD
  if (!tapeDue) return;
  tapeDue = false;
  outputThread.hand(tape);
  tape = tape == &tapes[0] ? &tapes[1] : &tapes[0];
#endif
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
  uint8_t v = s.power ? 0xF0 : 0x70;
  for (int i = 0; i < 4; ++i)
    if (s.ch[i].on) v |= static_cast<uint8_t>(1 << i);
  ram[0xFF26] = v;
}

// While the wave channel plays, a program reads 0xFF from wave RAM (but on
// the cycle the channel reads a byte: WaveRamRead).
void showWave() {
  waveRamPlaying = s.ch[2].on;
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
  const uint8_t code = (s.regs[0x0C] >> 5) & 3;
  if (w.code == code && w.dac == dac && std::memcmp(w.ram, s.regs + 0x20, sizeof w.ram) == 0) return w;
  std::memcpy(w.ram, s.regs + 0x20, sizeof w.ram);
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
  Channel& c = s.ch[2];
  const WaveLevels& w = levelsOfWave(dacOn(2));  // holds for the run
  if (32 * period * kBandTop * s.rate < kSecond * kBandTopUnit) {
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
  Channel& c = s.ch[2];
  if (c.next > to) return;
  const int64_t period = (2048 - periodOf(2)) * 2;
  const int64_t reads = (to - c.next) / period + 1;
  if (samplesOn) {
    runWaveHeard(period, reads);
  } else {
    c.step = static_cast<uint8_t>((c.step + reads) & 31);
    c.next += reads * period;
  }
  const uint8_t byte = s.regs[0x20 + (c.step >> 1)];
  s.sample = (c.step & 1) ? byte & 0x0F : byte >> 4;
  s.lastRead = c.next - period;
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
    for (int i = 0; i < 15; ++i)
      if ((x >> i) & 1) y ^= column[i];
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
    for (int k = 1; k < kLfsrPowers; ++k) maps[narrow][k] = maps[narrow][k - 1].then(maps[narrow][k - 1]);
  }
  return maps;
}();

uint16_t clockLfsr(uint16_t lfsr, bool narrow, int64_t clocks) {
  for (int k = 0; clocks != 0; ++k, clocks >>= 1)
    if (clocks & 1) lfsr = kLfsrClocks[narrow][k](lfsr);
  return lfsr;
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
  const int32_t whenZero = dacLevel(dacOn(3), 0), whenOne = dacLevel(dacOn(3), c.volume);
  // Unheard, or at volume 0 or with the DAC off, where the two are one, the level stays.
  if (!samplesOn || (whenZero == whenOne && level[3] == whenZero)) {
    const int64_t clocks = (to - c.next) / period + 1;
    s.lfsr = clockLfsr(s.lfsr, narrow, clocks);
    c.next += clocks * period;
    return;
  }
  unsigned lfsr = s.lfsr;
  int64_t next = c.next;
  // Many clocks at once: the bits fed in over the next 14 clocks (6 in the
  // 7-bit mode, which feeds bit 6 as well) come from bits the LFSR holds now,
  // and where two neighbours differ the output (bit 0) changes.
  const int batch = narrow ? 6 : 14;
  for (int64_t left = (to - next) / period + 1; left > 0;) {  // the clocks up to to
    const int clocks = static_cast<int>(std::min<int64_t>(batch, left));
    left -= clocks;
    const unsigned before = lfsr, mask = (1u << clocks) - 1;
    uint32_t changes = (lfsr ^ lfsr >> 1) & mask;
    const unsigned fed = ~changes & mask;  // each new bit: 1 where its two agree
    lfsr = lfsr >> clocks | fed << (15 - clocks);
    if (narrow) lfsr = (lfsr & ~(mask << (7 - clocks))) | fed << (7 - clocks);
    // Each change flips the output; the level moves between these two.
    unsigned out = before & 1;
    for (; changes != 0; changes &= changes - 1) {
      out ^= 1;
      moveLevel(3, next + std::countr_zero(changes) * period, out ? whenOne : whenZero);
    }
    next += clocks * period;
  }
  s.lfsr = static_cast<uint16_t>(lfsr);
  c.next = next;
}

// An off channel's next and a read before sound time 0 mean nothing: they
// are left alone and kept at -1, so that neither runs off with the seconds.
void rebaseSecond() {
  s.now -= kSecond, s.runBase -= kSecond;
  s.lastRead = std::max<int64_t>(s.lastRead - kSecond, -1);
  for (Channel& c : s.ch)
    if (c.on) c.next -= kSecond;
  s.emitted -= s.rate;
}

// The samples are put in the queue when the host may look (each run's ends),
// before the DACs change (all off cuts the output off), and when the
// buffer fills; in between, steps gather in the buffer.
void catchUpTo(int64_t target) {
  while (s.now < target) {
    const int64_t to = std::min(target, s.now + kChunk);
    if (samplesAt(to) - s.emitted >= kGather) emit();
    if (s.power) {
      if (s.ch[0].on) runSquare(0, to);
      if (s.ch[1].on) runSquare(1, to);
      if (s.ch[2].on) runWave(to);
      if (s.ch[3].on) runNoise(to);
    }
    s.now = to;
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

// The frame sequencer's clocks, at CicleCounter value at: each brings the
// sound up to that moment only before it changes what a channel plays (a
// volume, a period, a channel turned off); a clock that only counts leaves
// the sound where it is.
void clockLengths(int64_t at) {
  for (int i = 0; i < 4; ++i) {
    Channel& c = s.ch[i];
    if ((s.regs[4 + 5 * i] & 0x40) && c.length > 0 && --c.length == 0) {
      catchUpTo(s.runBase + at);
      turnOff(i);
    }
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

void clockSweep(int64_t at) {
  if (s.sweepTimer > 0) --s.sweepTimer;
  if (s.sweepTimer != 0) return;
  const uint8_t pace = (s.regs[0] >> 4) & 7, shift = s.regs[0] & 7;
  s.sweepTimer = pace ? pace : 8;  // a pace of 0 counts as 8
  if (!s.sweepOn || pace == 0) return;
  catchUpTo(s.runBase + at);  // a step of the sweep may change the period or turn the channel off
  const int next = sweepCalc();
  if (next <= 0x7FF && shift != 0) {
    s.shadow = static_cast<uint16_t>(next);
    s.regs[3] = static_cast<uint8_t>(next);
    s.regs[4] = static_cast<uint8_t>((s.regs[4] & ~0x07) | next >> 8);
    sweepCalc();
  }
}

void clockEnvelopes(int64_t at) {
  for (const int i : {0, 1, 3}) {
    Channel& c = s.ch[i];
    const uint8_t nrx2 = s.regs[2 + 5 * i];
    const uint8_t pace = nrx2 & 7;
    if (pace == 0 || c.envTimer == 0) continue;  // a timer at 0: the envelope has stopped
    if (--c.envTimer != 0) continue;
    c.envTimer = pace;
    const int volume = c.volume + ((nrx2 & 0x08) ? 1 : -1);
    if (volume < 0 || volume > 15) {
      c.envTimer = 0;  // until the next trigger, whatever NRx2 says from now on
      continue;
    }
    catchUpTo(s.runBase + at);
    c.volume = static_cast<uint8_t>(volume);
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
  if (i == 2 && c.on && c.next == s.now + 2) {
    // Triggered 2 cycles before it reads a byte, the wave channel overwrites
    // the start of wave RAM with what it reads.
    uint8_t* wave = &s.regs[0x20];
    const int at = ((c.step + 1) & 31) >> 1;
    if (at < 4)
      wave[0] = wave[at];
    else
      std::memmove(wave, wave + (at & ~3), 4);
  }
  c.on = dacOn(i);
  switch (i) {
    case 2:
      c.next = s.now + (2048 - periodOf(2)) * 2 + kWaveStartDelay;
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
    s.sequencer = 0;  // the next step clocks the lengths, one DIV bit-4 fall on
    s.ch[0].fresh = s.ch[1].fresh = 1;
    s.sample = 0;
  }
  showRegisters();
}

void recompute() {
  for (int i = 0; i < 4; ++i) level[i] = dacLevel(dacOn(i), digital(i));
  const uint8_t nr50 = s.regs[0x14], nr51 = s.regs[0x15];
  for (int i = 0; i < 4; ++i) {
    gainL[i] = (nr51 >> (4 + i)) & 1 ? ((nr50 >> 4) & 7) + 1 : 0;
    gainR[i] = (nr51 >> i) & 1 ? (nr50 & 7) + 1 : 0;
  }
  setChargeGain(s.rate);
}

int64_t mixOf(const int32_t* gain) {
  int64_t sum = 0;
  for (int i = 0; i < 4; ++i) sum += level[i] * gain[i];
  return sum;
}

// The output stage as the state holds it, and the state's record of it.
void stageFromState() {
  std::memset(stage.buffer, 0, sizeof stage.buffer);
  for (int k = 0; k < kTaps; ++k) stage.buffer[2 * k] = s.pendingL[k], stage.buffer[2 * k + 1] = s.pendingR[k];
  stage.sumL = s.sumL, stage.sumR = s.sumR, stage.capL = s.capL, stage.capR = s.capR;
  stage.drawnL = s.drawnL, stage.drawnR = s.drawnR, stage.blockStep = s.blockStep;
}
void stateFromStage() {
  for (int k = 0; k < kTaps; ++k) s.pendingL[k] = stage.buffer[2 * k], s.pendingR[k] = stage.buffer[2 * k + 1];
  s.sumL = stage.sumL, s.sumR = stage.sumR, s.capL = stage.capL, s.capR = stage.capR;
  s.drawnL = stage.drawnL, s.drawnR = stage.drawnR, s.blockStep = stage.blockStep;
}

// The output stage begun anew at the mix as it stands, the capacitor
// charged to it: no pop.
void startCharged() {
  std::memset(stage.buffer, 0, sizeof stage.buffer);
  stage.drawnL = stage.drawnR = 0;
  stage.blockStep = 0;
  stage.capL = stage.sumL = mixOf(gainL) << kUnitBits;
  stage.capR = stage.sumR = mixOf(gainR) << kUnitBits;
}

// The output stage from the state's, or, when that was taken at another
// rate, none in flight and the running sums at the mix as it is.
void restoreBuffer() {
  if (s.rate == outputRate) {
    stageFromState();
    return;
  }
  std::memset(stage.buffer, 0, sizeof stage.buffer);
  s.rate = outputRate;
  recompute();
  s.emitted = samplesAt(s.now);
  stage.sumL = mixOf(gainL) << kUnitBits;
  stage.sumR = mixOf(gainR) << kUnitBits;
  stage.capL = stage.capR = 0;
  stage.drawnL = stage.drawnR = 0;
  stage.blockStep = 0;
}

}  // namespace

void ClearSound() {
  waitForThread();
  tapes[0].size = tapes[1].size = 0, tapes[0].samples = tapes[1].samples = 0;
  tapeDue = false;
  s = State{};
  waveRamPlaying = false;
  s.rate = outputRate;
  recompute();
  stageFromState();
  queue.clear();
}

void SoundAfterBoot() {
  s.ch[0].volume = 0;  // the chime has faded out
  refresh(0, s.now);
  settle();
  startCharged();  // the boot program's seconds have charged the output capacitor
}

void SetSoundSamples(bool on) {
  settle();
  if (on == samplesOn) return;
  samplesOn = on;
  queue.clear();
  if (on) {
    recompute();  // the levels, which stand still while the samples are off
    s.emitted = samplesAt(s.now);
    startCharged();
  }
}

bool SoundSamples() { return samplesOn; }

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
  if (address == 0xFF12 || address == 0xFF17 || address == 0xFF1A || address == 0xFF21 ||
      address == 0xFF26)
    emit();  // a DAC may go on or off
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
      if (s.ch[r / 5].on) zombieVolume(s.ch[r / 5], old, value);
      [[fallthrough]];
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
  const uint8_t step = s.sequencer;
  s.sequencer = (step + 1) & 7;
  if (!s.power) return;
  if ((step & 1) == 0) clockLengths(at);
  if (step == 2 || step == 6) clockSweep(at);
  if (step == 7) clockEnvelopes(at);
}

bool waveRamPlaying = false;

uint8_t WaveRamRead(uint16_t address) {
  catchUpTo(s.runBase + CicleCounter);
  if (s.ch[2].on && s.lastRead == s.now) return s.regs[0x20 + (s.ch[2].step >> 1)];
  return ram[address];
}

void SoundCatchUp() {
  catchUpTo(s.runBase + CicleCounter);
  emit();
  handOverDue();
}

void SoundNewRun() {
  SoundCatchUp();
  s.runBase += CicleCounter;
}

bool SoundOutputThread(bool on) {
#if LUMACART_OUTPUT_THREAD
  settle();
  return outputThread.use(on);
#else
  return !on;
#endif
}

bool SetSoundRate(int rate) {
  if (rate < kMinSoundRate || rate > kMaxSoundRate) return false;
  settle();
  outputRate = rate;
  if (s.rate != rate) {
    restoreBuffer();
    queue.clear();
  }
  return true;
}

int SoundRate() { return outputRate; }

const char* SoundCodePath() {
#if LUMACART_SOUND_AVX2
  if (wide) return "avx2";
#endif
#if LUMACART_SOUND_SSE2
  return "sse2";
#else
  return "plain";
#endif
}

size_t SoundQueued() {
  settle();
  return queue.size() / 2;
}

size_t TakeSound(int16_t* out, size_t max) {
  settle();
  return TakeReadySound(out, max);
}

size_t TakeReadySound(int16_t* out, size_t max) {
#if LUMACART_OUTPUT_THREAD
  std::unique_lock<std::mutex> lock;
  if (threaded()) lock = std::unique_lock(outputThread.queueMutex);
#endif
  const size_t n = std::min(max, queue.size() / 2);
  std::copy(queue.data(), queue.data() + 2 * n, out);
  queue.drop(2 * n);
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
  emit();
  settle();
  if (!samplesOn) {  // the output stage as it would start: its own state stands still
    recompute();
    startCharged();
  }
  stateFromStage();
  for (Channel& c : s.ch)
    if (!c.on) c.next = 0;  // a trigger sets it anew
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
            f.lastRead <= f.now && f.rate >= kMinSoundRate &&
            f.rate <= kMaxSoundRate && f.emitted == ((f.now * f.rate) >> kRateShift);
  for (int i = 0; i < 4; ++i) {
    const Channel& c = f.ch[i];
    ok = ok && c.on <= 1 && c.fresh <= 1 && c.volume < 16 && c.envTimer <= 9 &&
         c.length <= (i == 2 ? 256 : 64) && c.step < (i == 2 ? 32 : 8) &&
         (!c.on || (c.next > f.now && c.next <= f.now + kSecond));
  }
  for (int k = 0; k < kTaps; ++k)
    ok = ok && std::abs(f.pendingL[k]) < (1 << 30) && std::abs(f.pendingR[k]) < (1 << 30);
  for (const int64_t v : {f.sumL, f.sumR, f.capL, f.capR})
    ok = ok && v >= INT32_MIN && v <= INT32_MAX;  // the filter works in 32 bits
  ok = ok && f.blockStep < kBlock;
  return ok ? "" : "save state with sound values no machine holds";
}

void LoadSound(const uint8_t* in) {
  settle();
  s = read(in);
  s.lastRead = std::max<int64_t>(s.lastRead, -1);
  for (Channel& c : s.ch)
    if (!c.on) c.next = 0;
  waveRamPlaying = hardware.sound && s.ch[2].on;  // a basic machine's sound never runs
  recompute();
  restoreBuffer();
}
