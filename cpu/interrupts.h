// Interrupt dispatch, run once after every instruction.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/ram.h"

// With ime set, enters the highest-priority interrupt that is both enabled in
// IE and requested in IF: clears ime and that IF bit, pushes pc, jumps to the
// vector. Prints "JOYPAD" on joypadStream when it enters the joypad interrupt.
void InterruptExec();

// Where the "JOYPAD" line goes: standard output unless a host says otherwise;
// nullptr prints nothing.
extern std::FILE* joypadStream;
