// Interrupt dispatch, run once after every instruction.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr uint8_t INT_VBLANK = 0x01;
inline constexpr uint8_t INT_STAT = 0x02;
inline constexpr uint8_t INT_TIMER = 0x04;
inline constexpr uint8_t INT_SERIAL = 0x08;
inline constexpr uint8_t INT_JOYPAD = 0x10;

// With ime set, enters the highest-priority interrupt that is both enabled in
// IE and requested in IF: clears ime and that IF bit, pushes pc, jumps to the
// vector. Prints "JOYPAD" on joypadStream when it enters the joypad interrupt.
void InterruptExec();

// Where the "JOYPAD" line goes: standard output unless a host says otherwise;
// nullptr prints nothing.
extern std::FILE* joypadStream;
