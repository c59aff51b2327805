#include "audio/sound_output.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#if !defined(__EMSCRIPTEN__)
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/signal_free_thread.h"
#define LUMACART_OUTPUT_THREAD 1
#endif

#if defined(__SSE2__) && !defined(LUMACART_PLAIN_SOUND)
#include <emmintrin.h>
#define LUMACART_SOUND_SSE2 1
#endif

#if LUMACART_SOUND_SSE2 && defined(__x86_64__)
#define LUMACART_TAPE_STREAM 1
#endif

#include "audio/sound.h"

// Glossary. The mix: the running sum of the steps' spreads, one value per
// side and output sample. The charge: the output capacitor's, which the
// high-pass filter takes off the mix; it moves once a block of kBlock
// samples. The tape: the steps and the emits in the order the machine made
// them, for the output thread to render a batch at a time.

OutputStage outputStage;

namespace {

constexpr int kOutputGain = 32;  // 4 channels x 15 x 8, doubled by the filter, stay below 32768

// The samples waiting for the host, left and right interleaved, taken from
// the front; room at the end is handed out unfilled, to be written.
class Queue {
 public:
  int16_t* append(size_t samples) {
    const size_t values = 2 * samples;
    if (size() / 2 + samples > kMaxQueuedSamples)
      drop(size() / 2 & ~size_t{1});  // the older half goes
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
// The kernel's impulse d samples from its centre: a sinc cut off at 0.92 of
// the Nyquist frequency, in a Blackman window 16 samples wide.
double windowedSinc(double d) {
  constexpr double kCutoff = 0.92;
  const double x = kCutoff * d;
  const double sinc = x == 0 ? 1.0 : sinPi(x) / (3.14159265358979323846 * x);
  const double window =
      d <= -8 || d >= 8 ? 0.0 : 0.42 + 0.5 * sinPi(d / 8 + 0.5) + 0.08 * sinPi(d / 4 + 0.5);
  return sinc * window;
}

struct Kernel {
  // Each phase's taps after kLead zeros, with zeros after them too, so that a
  // spread may start up to kLead samples before its step.
  static constexpr int kLead = 3;
  int16_t taps[kPhases][kLead + kTaps + 5] = {};
  Kernel() {
    for (int p = 0; p < kPhases; ++p) {
      double h[kTaps], sum = 0;
      for (int k = 0; k < kTaps; ++k) {
        h[k] = windowedSinc(k - 7 - static_cast<double>(p) / kPhases);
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
    }
  }
};
const Kernel kernel;

// ---- The merged steps.

constexpr int kMergeBinBits = 3;
constexpr int kMergeBins = 1 << kMergeBinBits;           // a sample's eighths
constexpr int kBinPhases = kPhases / kMergeBins;         // a bin's phases
constexpr int kBinUnitBits = kUnitBits - kMergeBinBits;  // a bin's taps sum to this

// binTaps.taps[b][k]: bin b's spread, the kernel at b eighths of a sample
// with the interpolation's droop made up: between its phases it averages
// the kernel's second difference times E[a(1-a)]/2 = 21/256 for the eight
// fractions a a step falls at, which is taken off again here. Each row sums
// exactly to its unit, so that a merged step leaves the mix at its change.
struct BinTaps {
  int16_t taps[kMergeBins][kTaps] = {};
  BinTaps() {
    double h[kMergeBins + 2][kTaps];  // bins -1 to kMergeBins, each summing to 1
    for (int b = -1; b <= kMergeBins; ++b) {
      double sum = 0;
      for (int k = 0; k < kTaps; ++k) {
        h[b + 1][k] = windowedSinc(k - 7 - static_cast<double>(b) / kMergeBins);
        sum += h[b + 1][k];
      }
      for (double& v : h[b + 1]) v /= sum;
    }
    for (int b = 0; b < kMergeBins; ++b) {
      int32_t total = 0;
      int largest = 0;
      for (int k = 0; k < kTaps; ++k) {
        const double* at = h[b + 1];
        const double made = at[k] - 21.0 / 256 * (h[b + 2][k] - 2 * at[k] + h[b][k]);
        taps[b][k] = static_cast<int16_t>(std::floor(made * (1 << kBinUnitBits) + 0.5));
        total += taps[b][k];
        if (taps[b][k] > taps[b][largest]) largest = k;
      }
      taps[b][largest] = static_cast<int16_t>(taps[b][largest] + (1 << kBinUnitBits) - total);
    }
  }
};
const BinTaps binTaps;

// Samples of zeros before the first bins, for the convolution's reach.
constexpr int kMergeLead = kTaps;

// The bins of the output samples from the last emitted on, kMergeBins to a
// sample in time order after kMergeLead samples of zeros: each bin's moves'
// changes times their weights (kMergeBins a move). They fit 16 bits: a bin
// takes the moves of a quarter of a sample, a few at 8 moves a sample, and
// alternate ones cancel, each at most 30 x 8.
struct MergedBins {
  int64_t first = -1, last = -1;  // the samples with bins (counted with the lead; -1: none)
  int32_t gainLeft = 0, gainRight = 0;
  alignas(32) int16_t bin[kMergeBins * (kMergeLead + kBuffer + 2)] = {};
};
MergedBins merged;

// The kernel at the bins, as the convolution takes it: the sum at output
// sample n is that of bin[kMergeBins * (n - kTaps + 1) + j] * reach[j], j
// from 0 to kMergeBins * kTaps, the older samples' bins first.
constexpr int kReach = kMergeBins * kTaps;
struct Reach {
  alignas(16) int16_t taps[kReach] = {};
  Reach() {
    for (int j = 0; j < kReach; ++j)
      taps[j] = binTaps.taps[j % kMergeBins][kTaps - 1 - j / kMergeBins];
  }
};
const Reach reach;

// The mono sum of the bins' spreads at output sample n (counted with the
// lead). The plain loop is the reference.
int32_t mergedAt(int64_t n) {
  const int16_t* bin = merged.bin + kMergeBins * (n - kTaps + 1);
  int32_t sum = 0;
  for (int j = 0; j < kReach; ++j) sum += bin[j] * reach.taps[j];
  return sum;
}

#if LUMACART_SOUND_SSE2
// Four samples' mono sums from n on, as mergedAt gives them: each sample's
// bins start a vector after the one before's.
__m128i mergedAtFour(int64_t n) {
  const auto* bins = reinterpret_cast<const __m128i*>(merged.bin + kMergeBins * (n - kTaps + 1));
  const auto* taps = reinterpret_cast<const __m128i*>(reach.taps);
  __m128i sum[4] = {};
#pragma GCC unroll 16
  for (int k = 0; k < kTaps; ++k) {
    const __m128i t = _mm_load_si128(taps + k);
    for (int i = 0; i < 4; ++i)
      sum[i] = _mm_add_epi32(sum[i], _mm_madd_epi16(_mm_load_si128(bins + k + i), t));
  }
  const __m128i low01 = _mm_unpacklo_epi32(sum[0], sum[1]),
                high01 = _mm_unpackhi_epi32(sum[0], sum[1]);
  const __m128i low23 = _mm_unpacklo_epi32(sum[2], sum[3]),
                high23 = _mm_unpackhi_epi32(sum[2], sum[3]);
  const __m128i s01 = _mm_add_epi32(low01, high01), s23 = _mm_add_epi32(low23, high23);
  return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
}

// x times a gain of 0 to 8 in each 32-bit lane, from its bits.
__m128i timesGain(__m128i x, int32_t gain) {
  __m128i y = _mm_setzero_si128();
  for (int bit = 0; bit < 4; ++bit)
    if (gain >> bit & 1) y = _mm_add_epi32(y, _mm_slli_epi32(x, bit));
  return y;
}
#endif

// The gathered bins cleared.
void dropMerged() {
  MergedBins& m = merged;
  if (m.first < 0) return;
  std::memset(m.bin + kMergeBins * m.first, 0,
              static_cast<size_t>(kMergeBins * (m.last + 1 - m.first)) * sizeof m.bin[0]);
  m.first = m.last = -1;
}

void spreadMerged() {
  MergedBins& m = merged;
  if (m.first < 0) return;
  // The bins of samples first to last reach the output samples first to last + kTaps - 1.
  int64_t n = m.first;
  const int64_t end = m.last + kTaps;
  int32_t* out = outputStage.buffer;  // output sample n at 2 * (n - kMergeLead)
#if LUMACART_SOUND_SSE2
  for (; n + 4 <= end; n += 4) {
    const __m128i mono = mergedAtFour(n);
    const __m128i left = timesGain(mono, m.gainLeft), right = timesGain(mono, m.gainRight);
    auto* at = reinterpret_cast<__m128i*>(out + 2 * (n - kMergeLead));
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_unpacklo_epi32(left, right)));
    _mm_storeu_si128(at + 1,
                     _mm_add_epi32(_mm_loadu_si128(at + 1), _mm_unpackhi_epi32(left, right)));
  }
#endif
  for (; n < end; ++n) {
    const int32_t mono = mergedAt(n);
    out[2 * (n - kMergeLead)] += mono * m.gainLeft;
    out[2 * (n - kMergeLead) + 1] += mono * m.gainRight;
  }
  dropMerged();
}

// The moves' bins, from each move's weights: the plain loop is the reference.
[[maybe_unused]] void movesPlain(const uint64_t* moves, int64_t n, bool high, int32_t swing,
                                 int16_t* bin) {
  for (int64_t s = 0; s < n; ++s)
    for (uint64_t m = moves[s]; m != 0; m &= m - 1) {
      const int64_t p = kPhases * s + std::countr_zero(m);
      const int32_t change = high ? -swing : swing;
      high = !high;
      const int64_t b = p / kBinPhases;
      const int32_t nearer = static_cast<int32_t>(p % kBinPhases) * change;
      bin[b] = static_cast<int16_t>(bin[b] + kMergeBins * change - nearer);
      bin[b + 1] = static_cast<int16_t>(bin[b + 1] + nearer);
    }
}

#if LUMACART_SOUND_SSE2
// The same from the level: the bins are the differences of the level's sums
// over each eighth of a sample, times swing. A sample's level at each phase
// is the running parity of its moves; the sum over an eighth, a byte's
// count of ones.
void movesSse2(const uint64_t* moves, int64_t n, bool high, int32_t swing, int16_t* bin) {
  uint64_t carry = high ? ~uint64_t{0} : 0;  // the level before the sample, at every phase
  int32_t before = high ? kBinPhases : 0;    // the last eighth's sum before the sample
  const __m128i times = _mm_set1_epi16(static_cast<int16_t>(swing));
  for (int64_t s = 0; s <= n; ++s) {
    uint64_t level = s < n ? moves[s] : 0;
    for (int shift = 1; shift < 64; shift *= 2) level ^= level << shift;
    level ^= carry;
    carry = uint64_t{0} - (level >> 63);
    uint64_t sums = level - ((level >> 1) & 0x5555555555555555ull);
    sums = (sums & 0x3333333333333333ull) + ((sums >> 2) & 0x3333333333333333ull);
    sums = (sums + (sums >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    const __m128i now =
        _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(sums)), _mm_setzero_si128());
    const __m128i then = _mm_or_si128(_mm_slli_si128(now, 2), _mm_cvtsi32_si128(before));
    before = static_cast<int32_t>(sums >> 56);
    auto* at = reinterpret_cast<__m128i*>(bin + kMergeBins * s);
    _mm_store_si128(
        at, _mm_add_epi16(_mm_load_si128(at), _mm_mullo_epi16(_mm_sub_epi16(now, then), times)));
  }
}
#endif

// The moves of samples first to first + n - 1 into their bins; the last
// move's share may reach the next sample's first bin.
void gatherMoves(const uint64_t* moves, int64_t first, int64_t n, bool high, int32_t swing) {
  MergedBins& m = merged;
  const int64_t from = kMergeLead + first, to = from + n;
#if LUMACART_SOUND_SSE2
  movesSse2(moves, n, high, swing, m.bin + kMergeBins * from);
#else
  movesPlain(moves, n, high, swing, m.bin + kMergeBins * from);
#endif
  m.first = m.first < 0 ? from : std::min(m.first, from);
  m.last = std::max(m.last, to);
}

void gatherNoise(const NoiseMoves& noise) {
  uint64_t moves[kBuffer];
  MarkNoiseMoves(noise, moves);
  gatherMoves(moves, noise.first, noise.n, noise.high, noise.swing);
}

void mergeGains(int32_t left, int32_t right) {
  MergedBins& m = merged;
  if (m.gainLeft == left && m.gainRight == right) return;
  spreadMerged();
  m.gainLeft = left, m.gainRight = right;
}

#if LUMACART_SOUND_SSE2
// A step's change on both sides as one lane: the left in the low 16 bits,
// the right in the high 16, for one multiply-add by a (tap, 0) or (0, tap) pair.
int32_t bothSides(int32_t left, int32_t right) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(left)) |
                              static_cast<uint32_t>(right) << 16);
}
#endif

// A step of left and right at phase of sample at, counted from the last
// sample emitted, as its change to the next kTaps samples. Its change per
// side is at most 4 channels x 30 x 8. The plain loop is the reference.
[[maybe_unused]] void spreadPlain(int64_t at, int phase, int32_t left, int32_t right) {
  int32_t* out = outputStage.buffer + 2 * at;
  const int16_t* taps = kernel.taps[phase] + Kernel::kLead;
  for (int k = 0; k < kTaps; ++k) {
    out[2 * k] += left * taps[k];
    out[2 * k + 1] += right * taps[k];
  }
}

#if LUMACART_SOUND_SSE2
// From the even sample at or before the step, in whole vectors of two
// samples, so that a step's sums are read back whole by the next. Each
// 32-bit lane is a sample's side: (tap, 0) for the left, (0, tap) for the
// right, so that one multiply-add of (left, right) gives both.
void spreadSse2(int64_t at, int phase, int32_t left, int32_t right) {
  const int64_t odd = at & 1;
  __m128i* out = reinterpret_cast<__m128i*>(outputStage.buffer + 2 * (at - odd));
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
}
#endif

void spread(int64_t at, int phase, int32_t left, int32_t right) {
#if LUMACART_SOUND_SSE2
  spreadSse2(at, phase, left, right);
#else
  spreadPlain(at, phase, left, right);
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
  const double y = ln * static_cast<double>(kSoundClock) / rate;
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
  outputStage.chargeShift = shift;
  outputStage.chargeGain =
      static_cast<int32_t>(std::floor(g * static_cast<double>(int64_t{1} << (14 + shift)) + 0.5));
}

// The charge a block's drawn sum moves it by: the sum's bits 14-29 as 16
// bits, times the gain.
int32_t chargeOf(uint32_t drawn) {
  const auto high = static_cast<int16_t>(static_cast<int32_t>(drawn) >> 14);
  return (int32_t{high} * outputStage.chargeGain) >> outputStage.chargeShift;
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

// The charge a drawn sum moves by, as chargeOf does it, in each lane.
__m128i chargeOfV(__m128i drawn, __m128i gain, __m128i shift) {
  return _mm_sra_epi32(_mm_madd_epi16(_mm_srai_epi32(drawn, 14), gain), shift);
}

// A whole block from its start, as Side::next and Side::endBlock give it,
// both sides at once: with D the mix less the charge at the start and B
// the changes summed up to each sample, the sample is D + B less the charge
// of the drawn sum j * D + (the B of the samples before it).
void filterBlock(const int32_t* in, int16_t* out, __m128i& mix, __m128i& charge) {
  const __m128i gain = _mm_set1_epi32(outputStage.chargeGain),
                shift = _mm_cvtsi32_si128(outputStage.chargeShift);
  __m128i b[4], before[4];
  for (int k = 0; k < 4; ++k)
    b[k] = pairSums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + k));
  for (int k = 1; k < 4; ++k) b[k] = _mm_add_epi32(b[k], upper(b[k - 1]));
  before[0] = _mm_slli_si128(b[0], 8);
  for (int k = 1; k < 4; ++k)
    before[k] =
        _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(b[k - 1]), _mm_castsi128_pd(b[k]), 1));
  for (int k = 0; k < 4; ++k) before[k] = pairSums(before[k]);
  for (int k = 1; k < 4; ++k) before[k] = _mm_add_epi32(before[k], upper(before[k - 1]));
  const __m128i above = _mm_sub_epi32(mix, charge), twice = _mm_add_epi32(above, above);
  __m128i times = _mm_slli_si128(above, 8);  // 0 and 1 times D
  __m128i y[4], drawn = times;
  for (int k = 0; k < 4; ++k) {
    drawn = _mm_add_epi32(times, before[k]);
    y[k] = _mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(above, b[k]), chargeOfV(drawn, gain, shift)),
                          kUnitBits - 5);
    times = _mm_add_epi32(times, twice);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(y[0], y[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + 1, _mm_packs_epi32(y[2], y[3]));
  // The last sample's drawn sum, with its own D + B: the whole block's.
  drawn = _mm_add_epi32(drawn, _mm_add_epi32(above, b[3]));
  charge = _mm_add_epi32(charge, upper(chargeOfV(drawn, gain, shift)));
  mix = _mm_add_epi32(mix, upper(b[3]));
}
#endif

// As many whole blocks of the n samples from in as the vector code takes,
// both sides at once, from a block's start; returns how many samples it
// made. The plain loops make the rest.
int64_t filterWholeBlocks([[maybe_unused]] const int32_t* in, [[maybe_unused]] int16_t* out,
                          [[maybe_unused]] int64_t n, [[maybe_unused]] Side& left,
                          [[maybe_unused]] Side& right) {
#if LUMACART_SOUND_SSE2
  if (n < kBlock) return 0;
  __m128i mix = _mm_set_epi32(static_cast<int32_t>(right.mix), static_cast<int32_t>(left.mix),
                              static_cast<int32_t>(right.mix), static_cast<int32_t>(left.mix));
  __m128i charge =
      _mm_set_epi32(static_cast<int32_t>(right.charge), static_cast<int32_t>(left.charge),
                    static_cast<int32_t>(right.charge), static_cast<int32_t>(left.charge));
  int64_t i = 0;
  for (; n - i >= kBlock; i += kBlock) filterBlock(in + 2 * i, out + 2 * i, mix, charge);
  left.mix = static_cast<uint32_t>(_mm_cvtsi128_si32(mix));
  right.mix = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(mix, 4)));
  left.charge = static_cast<uint32_t>(_mm_cvtsi128_si32(charge));
  right.charge = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(charge, 4)));
  return i;
#else
  return 0;
#endif
}

// The next n output samples, into the queue; dacs: whether any DAC was on.
void filterOut(int64_t n, bool dacs, Queue& into) {
  spreadMerged();
  int16_t* out = into.append(static_cast<size_t>(n));
  const int32_t* in = outputStage.buffer;
  if (!dacs) {
    // With every DAC off the outputs are cut off from the mix, the charge held.
    uint32_t mixL = static_cast<uint32_t>(outputStage.sumL),
             mixR = static_cast<uint32_t>(outputStage.sumR);
    for (int64_t i = 0; i < n; ++i)
      mixL += static_cast<uint32_t>(in[2 * i]), mixR += static_cast<uint32_t>(in[2 * i + 1]);
    outputStage.sumL = static_cast<int32_t>(mixL), outputStage.sumR = static_cast<int32_t>(mixR);
    std::memset(out, 0, 2 * static_cast<size_t>(n) * sizeof *out);
  } else {
    Side left{static_cast<uint32_t>(outputStage.sumL), static_cast<uint32_t>(outputStage.capL),
              static_cast<uint32_t>(outputStage.drawnL)};
    Side right{static_cast<uint32_t>(outputStage.sumR), static_cast<uint32_t>(outputStage.capR),
               static_cast<uint32_t>(outputStage.drawnR)};
    int64_t i = 0;
    const auto one = [&] {
      out[2 * i] = left.next(in[2 * i]);
      out[2 * i + 1] = right.next(in[2 * i + 1]);
      ++i;
      if (++outputStage.blockStep == kBlock)
        left.endBlock(), right.endBlock(), outputStage.blockStep = 0;
    };
    while (i < n && outputStage.blockStep != 0) one();
    i += filterWholeBlocks(in + 2 * i, out + 2 * i, n - i, left, right);
    while (i < n) one();
    outputStage.sumL = static_cast<int32_t>(left.mix),
    outputStage.sumR = static_cast<int32_t>(right.mix);
    outputStage.capL = static_cast<int32_t>(left.charge),
    outputStage.capR = static_cast<int32_t>(right.charge);
    outputStage.drawnL = static_cast<int32_t>(left.drawn),
    outputStage.drawnR = static_cast<int32_t>(right.drawn);
  }
  // Steps reach at most kTaps samples past the last one final: those move to
  // the front, and what they leave behind is cleared.
  std::memmove(outputStage.buffer, outputStage.buffer + 2 * n,
               2 * kTaps * sizeof *outputStage.buffer);
  std::memset(outputStage.buffer + 2 * kTaps, 0,
              2 * static_cast<size_t>(n) * sizeof *outputStage.buffer);
}

// ---- The tape.

// What the tape holds, one of four kinds. A step of the mix: position =
// at << kPhaseBits | phase (at >= 0, counted from the last sample emitted),
// left and right its change. An emit of n samples, final from then on:
// position = -1 - n, left = 1 when any DAC is on (else the output is cut off).
// The noise's moves: position = kMovesOnTape, then kNoiseEntries entries
// holding its NoiseMoves. The merged moves' gains from then on: position =
// kGainsOnTape, left and right.
struct TapeEntry {
  int32_t position;
  int16_t left, right;
};
constexpr int32_t kMovesOnTape = INT32_MIN + 1;
constexpr size_t kNoiseEntries = (sizeof(NoiseMoves) + 7) / 8;
constexpr int32_t kGainsOnTape = INT32_MIN;
constexpr size_t kTapeEntries = size_t{1} << 15;
struct Tape {
  size_t size = 0;
  int64_t samples = 0;  // what its emits make final
  TapeEntry entries[kTapeEntries];
};

void render(Tape& tape, Queue& into) {
  for (size_t k = 0; k < tape.size; ++k) {
    const TapeEntry e = tape.entries[k];
    if (e.position == kMovesOnTape) {
      NoiseMoves noise;
      std::memcpy(&noise, tape.entries + k + 1, sizeof noise);
      gatherNoise(noise);
      k += kNoiseEntries;
    } else if (e.position == kGainsOnTape) {
      mergeGains(e.left, e.right);
    } else if (e.position >= 0)
      spread(e.position >> kPhaseBits, e.position & (kPhases - 1), e.left, e.right);
    else
      filterOut(-1 - int64_t{e.position}, e.left != 0, into);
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

// An entry onto the machine's tape. The stores go past the caches: the tape's
// lines were last read on the output thread's core, and a store into one of
// them waits while it is fetched back, where a streamed store does not.
void put(TapeEntry* at, TapeEntry e) {
#if LUMACART_TAPE_STREAM
  long long bits;
  std::memcpy(&bits, &e, sizeof bits);
  _mm_stream_si64(reinterpret_cast<long long*>(at), bits);
#else
  *at = e;
#endif
}
static_assert(sizeof(TapeEntry) == 8);

// The next entry onto the machine's tape, the tape rendered first when it is full.
void onTape(TapeEntry e) {
  if (tape->size == kTapeEntries) [[unlikely]]
    FinishOutput();
  put(tape->entries + tape->size++, e);
}

}  // namespace

void OutputMergeGains(int32_t left, int32_t right) {
  if (!threaded()) return mergeGains(left, right);
  onTape({kGainsOnTape, static_cast<int16_t>(left), static_cast<int16_t>(right)});
}

void OutputNoiseMoves(const NoiseMoves& noise) {
  if (!threaded()) return gatherNoise(noise);
  if (tape->size + 1 + kNoiseEntries > kTapeEntries) FinishOutput();
  TapeEntry* e = tape->entries + tape->size;
  tape->size += 1 + kNoiseEntries;
  TapeEntry words[1 + kNoiseEntries] = {{kMovesOnTape, 0, 0}};
  std::memcpy(words + 1, &noise, sizeof noise);
  for (const TapeEntry& w : words) put(e++, w);
}

void FinishOutput() {
  if (threaded()) {
    waitForThread();
    render(*tape, queue);
    tapeDue = false;
  }
  spreadMerged();
}

void OutputStep(int64_t position, int32_t left, int32_t right) {
  if (!threaded())
    return spread(position >> kPhaseBits, static_cast<int>(position & (kPhases - 1)), left, right);
  onTape({static_cast<int32_t>(position), static_cast<int16_t>(left),
          static_cast<int16_t>(right)});
}

void OutputSamples(int64_t n, bool dacs) {
  if (!threaded()) return filterOut(n, dacs, queue);
  onTape({static_cast<int32_t>(-1 - n), static_cast<int16_t>(dacs), 0});
  tape->samples += n;
  if (tape->size >= kHandOverEntries || tape->samples >= kHandOverSamples) tapeDue = true;
}

void HandOverOutput() {
#if LUMACART_OUTPUT_THREAD
  if (!tapeDue) return;
  tapeDue = false;
#if LUMACART_TAPE_STREAM
  _mm_sfence();  // the streamed entries reach memory before the thread is told of them
#endif
  outputThread.hand(tape);
  tape = tape == &tapes[0] ? &tapes[1] : &tapes[0];
#endif
}

void ClearOutput() {
  waitForThread();
  tapes[0].size = tapes[1].size = 0, tapes[0].samples = tapes[1].samples = 0;
  tapeDue = false;
  dropMerged();
  queue.clear();
}

void StartOutputAt(int64_t mixL, int64_t mixR, bool charged) {
  dropMerged();
  std::memset(outputStage.buffer, 0, sizeof outputStage.buffer);
  outputStage.drawnL = outputStage.drawnR = 0;
  outputStage.blockStep = 0;
  outputStage.sumL = mixL, outputStage.sumR = mixR;
  outputStage.capL = charged ? mixL : 0, outputStage.capR = charged ? mixR : 0;
}

void SetOutputRate(int rate) { setChargeGain(rate); }

void DropQueued() { queue.clear(); }

bool SoundOutputThread(bool on) {
#if LUMACART_OUTPUT_THREAD
  FinishOutput();
  return outputThread.use(on);
#else
  return !on;
#endif
}

const char* SoundCodePath() {
#if LUMACART_SOUND_SSE2
  return "sse2";
#else
  return "plain";
#endif
}

size_t SoundQueued() {
  FinishOutput();
  return queue.size() / 2;
}

size_t TakeSound(int16_t* out, size_t max) {
  FinishOutput();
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
