// The sound hardware of the full machine: two square channels (the first
// with its period sweep), the wave channel, the noise channel, their length
// counters and envelopes, the frame sequencer, the DACs, the mixer with
// NR50/NR51, NR52's power, and the output's high-pass filter; with the sound
// switch off (basic) 0xFF10-0xFF3F are plain memory cells and none of this runs.
//
// Timing contract. The sound is computed lazily, never per instruction: it
// is brought up to a moment of the machine when the program writes a sound
// register (at the CicleCounter its instruction starts with), when the
// divider's bit 4 falls (the frame sequencer's 512 Hz clock: DIV stepping to
// a multiple of 32, at the end of the instruction that stepped it, or a
// write to DIV while bit 4 is set), and at the start and end of each run of
// the frame loop. The full hardware's divider keeps the cycles an
// instruction overshoots, so the frame sequencer steps at 512 Hz exactly,
// each step at the end of the instruction that made it. Reads cost nothing:
// every sound register's cell in ram holds what a read returns (unused and
// write-only bits as 1, NR52 with the channels' status), kept right whenever
// the sound changes it; while the wave channel plays, the wave RAM cells hold
// 0xFF, what this model reads outside the cycle the channel itself reads a
// byte. Only then do the CPU's reads of wave RAM ask the sound (WaveRamRead,
// at the CicleCounter their instruction starts with), which on the channel's
// cycle gives that byte.
//
// Output: band-limited steps summed into 16-bit stereo at the host's rate
// (48000 by default, 8000-192000), then the high-pass filter, all in
// integer arithmetic, so the same run gives the same bytes on every host.
// The samples of a moment are final once the sound is brought past it: the
// samples up to the machine's time t number floor(t * rate / 4194304) since
// the sound started. They reach a queue by the end of each run of the frame
// loop, and wait there until the host takes them; with the output thread on
// (SoundOutputThread) they reach it later, and every call that looks at them
// waits until they have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/sound_bus.h"
#include "base/hardware.h"

inline constexpr uint32_t kSoundClock = 4194304;
inline constexpr int kDefaultSoundRate = 48000;
inline constexpr int kMinSoundRate = 8000;
inline constexpr int kMaxSoundRate = 192000;
// The queue keeps at most this many stereo samples (about 43 s at 48 kHz); a
// host that takes none loses the older half of them when it is full.
inline constexpr size_t kMaxQueuedSamples = size_t{1} << 21;

// The sound as the machine starts: powered off, every register 0, nothing
// queued. Keeps the host's rate and its choice of samples (SetSoundSamples).
void ClearSound();

// The sound as the boot program leaves it, after Reset's register writes:
// powered on, channel 1 on at volume 0 after the start-up chime.
void SoundAfterBoot();

// Brings the sound up to CicleCounter, and the same before the frame loop
// sets CicleCounter back to 0, after which the sound counts from there.
void SoundCatchUp();
void SoundNewRun();

// The machine's clock stops for the next cycles from CicleCounter (STOP):
// the sound is brought up to now, then those cycles pass with no channel
// timer running and no level changing, while the output goes on making
// samples of the level it holds.
void SoundStandsStill(int64_t cycles);

// SoundCatchUp and SoundNewRun as the frame loop calls them: on a machine
// without the sound switch (basic) they do nothing.
inline void soundCatchUp() {
  if (hardware.sound) SoundCatchUp();
}
inline void soundNewRun() {
  if (hardware.sound) SoundNewRun();
}

// The output rate; false (and nothing changed) outside 8000-192000. A
// change drops what is queued and the steps in flight.
bool SetSoundRate(int rate);
int SoundRate();

// The output stage (band-limited steps, filter, queue) runs only while on (the default); the channels
// always run, so their registers read back the same. Off drops what is queued.
void SetSoundSamples(bool on);
bool SoundSamples();

// Which of the sound's code paths this build runs: "sse2" or "plain". They
// give the same samples.
const char* SoundCodePath();

// Stereo samples queued, and taking up to max of them (left, right
// interleaved) into out; returns how many were taken.
size_t SoundQueued();
size_t TakeSound(int16_t* out, size_t max);

// The output stage (the steps' spreads, the filter, the queue) on a thread
// of its own, for a host that takes the samples now and then rather than
// every frame: the machine's thread then only notes the steps, and hands
// them over at the end of a run every hundred frames or so. The samples are
// the same, and every call here that looks at them or at the sound's state
// waits for the thread first. On: false where no thread can be had, and the
// output stays on the machine's thread. Off: the thread's work done, the
// output is made on the machine's thread again (the thread waits, idle).
bool SoundOutputThread(bool on);
// Like TakeSound, without waiting: only the samples the output thread has
// finished (with it off, every one queued).
size_t TakeReadySound(int16_t* out, size_t max);

// The sound's part of a save state: its size, writing it, why one can't be
// used (empty when it can), and reading one that can. A state taken at
// another rate keeps the sound hardware and drops the steps in flight.
inline constexpr size_t kSoundStateSize = 323;
// What format version 5 added at the end of the sound's part (the filter's block).
inline constexpr size_t kSoundStateAdded = 9;
void SaveSound(uint8_t* out);
std::string CheckSound(const uint8_t* in);
void LoadSound(const uint8_t* in);
// Whether a state's sound, already checked, stands within a frame or so of
// the state's cycle count, so that the next run does not catch up for long
// (for a machine with the sound; without, its times stand still).
bool SoundTimesNear(const uint8_t* in, int64_t cycleCounter);
