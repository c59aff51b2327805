// The MBC3's real-time clock as it counts: seconds, minutes, hours and a
// 9-bit day counter with its carry, and a halt bit that stops it. It counts
// the machine's cycles (mappers.h keeps it in step with CicleCounter).
#pragma once

#include <cstdint>

// S, M, H, DL, DH as the clock registers 0x08-0x0C hold them.
struct ClockRegisters {
  uint8_t r[5] = {};
  bool operator==(const ClockRegisters&) const = default;
};
// The bits each clock register has: 6 for the seconds and minutes, 5 for
// the hours, 8 for the day's low byte; DH keeps the day's bit 8 (bit 0), the
// halt (bit 6) and the day counter's carry (bit 7).
inline constexpr uint8_t kClockRegisterBits[5] = {0x3F, 0x3F, 0x1F, 0xFF, 0xC1};

// The clock moved on by seconds (a wall-clock time away), as it counts.
void advanceClock(ClockRegisters& c, uint64_t seconds);
