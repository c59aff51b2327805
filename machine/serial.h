// The serial port's instant partner, for the hosts that collect what a
// cartridge sends (the headless runner with --serial, the Python module,
// tests and benchmarks). The window program has no partner: a transfer it
// starts never ends.
//
// A transfer starts when a program writes SC = 0x81 (start, internal clock).
// The partner ends it at once, as if it had taken the byte: it reads SB and
// clears SC, so the program's next send is not held up. SB keeps the byte
// sent, and no serial interrupt is requested. A host that calls this after
// every instruction looks at SC alone (its kExecutedWatches may be Watches::ioRegisters).
#pragma once

#include <cstdint>

#include "memory/memory.h"

// The byte of a transfer that started, ending it; -1 when none has started.
inline int EndSerialTransfer() {
  if (ram[0xFF02] != 0x81) [[likely]]
    return -1;
  ram[0xFF02] = 0x00;
  return ram[0xFF01];
}
