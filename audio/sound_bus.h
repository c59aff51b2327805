// The sound as the bus and the divider reach it (audio/sound.h has the rest).
// With the sound switch off (the basic setting) the bus and the divider call
// none of these, and waveRamPlaying stays false.
#pragma once

#include <cstdint>

#include "base/hardware.h"
#include "base/ram.h"

// A write to 0xFF10-0xFF3F, with the sound switch on.
void SoundWrite(uint16_t address, uint8_t value);

// The frame sequencer's clock at CicleCounter value at.
void SoundFrameStep(int64_t at);

// DIV's bit 4 clocks the frame sequencer as it falls (512 Hz). Each way DIV
// changes has its hook here, called after the change at CicleCounter value
// at: a step falls the bit when DIV reaches a multiple of 32, a write (which
// resets DIV) when the bit was set; of a run of steps from div, the first
// that falls it is step number firstFrameSequencerStep(div), counting from
// 1, and every 32nd after it.
inline void dividerStepped(int64_t at) {
  if ((ram[0xFF04] & 0x1F) == 0 && hardware.sound) [[unlikely]]
    SoundFrameStep(at);
}
inline void dividerReset(uint8_t before, int64_t at) {
  if ((before & 0x10) && hardware.sound) [[unlikely]]
    SoundFrameStep(at);
}
inline int firstFrameSequencerStep(uint8_t div) { return 32 - (div & 0x1F); }

// True while the wave channel plays: wave RAM then reads 0xFF, except on the
// cycle the channel itself reads a byte, which the CPU then reads wherever in
// wave RAM it looks; the sound answers those reads (WaveRamRead), at
// CicleCounter.
extern bool waveRamPlaying;
uint8_t WaveRamRead(uint16_t address);
