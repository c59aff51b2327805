// The sound as the bus and the divider reach it (audio/sound.h has the rest).
// With the sound switch off (the basic setting) none of these are called.
#pragma once

#include <cstdint>

#include "base/hardware.h"
#include "base/ram.h"

// A write to 0xFF10-0xFF3F, with the sound switch on.
void SoundWrite(uint16_t address, uint8_t value);

// The frame sequencer's clock at CicleCounter value at.
void SoundFrameStep(int64_t at);

// DIV's bit 4 clocks the frame sequencer as it falls (512 Hz): when DIV
// steps to a multiple of 32, and when a write resets DIV while the bit is
// set. Called after DIV changed from before to what ram[0xFF04] holds now,
// at CicleCounter value at.
inline void dividerChanged(uint8_t before, int64_t at) {
  if ((before & ~ram[0xFF04] & 0x10) && hardware.sound) [[unlikely]]
    SoundFrameStep(at);
}

// Of the next DIV steps from div on, the number (counting from 1) of the
// first that clocks the frame sequencer; every 32nd after it does too.
inline int firstFrameSequencerStep(uint8_t div) { return 32 - (div & 0x1F); }

// True while the wave channel plays: wave RAM then reads 0xFF, except on the
// cycle the channel itself reads a byte, which the CPU then reads wherever in
// wave RAM it looks; the sound answers those reads (WaveRamRead), at
// CicleCounter.
extern bool waveRamPlaying;
uint8_t WaveRamRead(uint16_t address);
