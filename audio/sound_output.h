// The sound's output stage, inside the sound: the steps of the mix, spread
// by a band-limited kernel over the samples at the host's rate, the output
// capacitor's high-pass filter, and the queue the host takes samples from.
// The channels (audio/sound.cpp) feed it the steps (OutputStep) and the
// samples that are final (OutputSamples) in time order; it knows nothing of
// the channels or of the machine's time. Everything is integer arithmetic, so
// the same steps give the same samples on every host, and the plain loops
// and the SSE2 code give the same numbers.
//
// With the output thread (SoundOutputThread) the steps and the emits are
// noted on a tape and rendered on that thread a batch at a time; the machine
// hands a tape over at the end of a run (HandOverOutput) and FinishOutput
// waits until everything noted is rendered. Without it they are rendered at
// once, and FinishOutput returns at once.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kTaps = 16;  // output samples a step is spread over
inline constexpr int kPhaseBits = 6;
inline constexpr int kPhases = 1 << kPhaseBits;  // where within a sample a step can fall
inline constexpr int kUnitBits = 15;             // a kernel's taps sum to 1 << kUnitBits
inline constexpr int kBuffer = 2048;             // output samples of steps in flight
inline constexpr int kBlock = 8;  // output samples of one step of the capacitor's charge

// The output stage's state, which a save state records (but the charge's
// gain, derived from the rate). Its own cache lines: the output thread
// changes it while the machine's thread runs the channels.
struct alignas(64) OutputStage {
  // The steps' spreads from the last sample emitted on, left and right
  // interleaved; the first kTaps samples hold the steps in flight.
  alignas(32) int32_t buffer[2 * (kBuffer + kTaps + 4)];
  int64_t sumL, sumR;  // the mix, at the last sample emitted
  int64_t capL, capR;  // the capacitor's charge at the start of the block
  // The block so far: the sum of its samples' mix less the charge, and how
  // many of its samples are emitted.
  int32_t drawnL, drawnR;
  uint8_t blockStep;
  int32_t chargeGain, chargeShift;  // what a block's charge takes, as gain >> shift
};
extern OutputStage outputStage;

// The output stage's part of a save state, in its order: the steps in
// flight (left, then right), the mix, the charge and the block.
template <class Stage, class Visit>
constexpr void EachRecordedOutput(Stage& stage, Visit&& v) {
  for (int k = 0; k < kTaps; ++k) v(stage.buffer[2 * k]);
  for (int k = 0; k < kTaps; ++k) v(stage.buffer[2 * k + 1]);
  v(stage.sumL), v(stage.sumR), v(stage.capL), v(stage.capR);
  v(stage.drawnL), v(stage.drawnR), v(stage.blockStep);  // since format version 5
}

// A step of the mix, left and right, at position = at << kPhaseBits | phase
// of the output sample at, counted from the last sample emitted (0 to
// kBuffer - kTaps). Its change per side is at most 4 channels x 30 x 8.
void OutputStep(int64_t position, int32_t left, int32_t right);
// Merged steps: the moves of a channel between two levels that moves about
// 1 to 8 times an output sample (the noise at its quicker clocks). Each move
// is taken at the eighths of a sample on either side of it, in proportion
// (the kernel interpolated between its phases, its droop made up); the
// moves gather in those bins and are spread all at once, by one convolution
// of the bins with the kernel at the eighths. Against OutputStep this moves
// the output by -35 dB of the channel at 5 moves a sample, -50 dB at 1.4,
// in the upper half of its band (the kernel's curvature between eighths,
// whose errors add up as the moves get denser). It is exact integer arithmetic,
// so when the gathered moves are spread (at an emit, a change of gains,
// FinishOutput) changes no sample.
//
// The moves of output samples first to first + n - 1 (counted from the last
// emitted), as one 64-bit word a sample whose bit p marks a move at phase p
// (two at one phase cancel); the level before them is the higher one (high)
// or the lower, the higher standing swing above the lower (|swing| <= 30).
// A channel's moves come in time order. The noise describes its moves
// rather than lists them: they are marked (MarkNoiseMoves, with the
// channels) where they are gathered, on the output thread when it runs.
static_assert(kPhases == 64, "a sample's phases are the bits of a word");
struct NoiseMoves {
  int64_t first, n;   // the samples, n at most kBuffer
  int64_t start;      // the first clock's phase from sample first's start, times 1 << 16
  int64_t step;       // phases from one clock to the next, times 1 << 16
  int64_t clocks;     // how many
  uint16_t lfsr;      // the LFSR before the first clock
  bool narrow, high;  // the 7-bit mode; the level before
  int32_t swing;
};
void MarkNoiseMoves(const NoiseMoves& noise, uint64_t* moves);
void OutputNoiseMoves(const NoiseMoves& noise);
// The gains of the merged moves from now on (0 to 8 a side).
void OutputMergeGains(int32_t left, int32_t right);
// The next n samples are final: through the filter into the queue; dacs:
// whether any DAC is on (with all off the output is cut off from the mix).
void OutputSamples(int64_t n, bool dacs);
// Everything noted is rendered and queued.
void FinishOutput();
// At the end of a run: the tape goes to the output thread once it holds enough.
void HandOverOutput();
// Nothing noted, nothing queued.
void ClearOutput();
void DropQueued();
// Nothing in flight, the mix at mixL and mixR (in kernel units), the
// capacitor charged to it or not.
void StartOutputAt(int64_t mixL, int64_t mixR, bool charged);
// The capacitor's charge per block for this rate.
void SetOutputRate(int rate);
