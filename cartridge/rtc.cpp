#include "cartridge/rtc.h"

namespace {

// One second of the clock, as its counters carry: a register set past its
// range counts on to its width's end before it wraps, without carrying.
void tick(ClockRegisters& c) {
  uint8_t& s = c.r[0];
  uint8_t& m = c.r[1];
  uint8_t& h = c.r[2];
  if (s != 59) { s = (s + 1) & 0x3F; return; }
  s = 0;
  if (m != 59) { m = (m + 1) & 0x3F; return; }
  m = 0;
  if (h != 23) { h = (h + 1) & 0x1F; return; }
  h = 0;
  unsigned day = ((c.r[4] & 0x01) << 8 | c.r[3]) + 1;
  if (day == 512) {
    day = 0;
    c.r[4] |= 0x80;  // the day counter's carry stays until the program clears it
  }
  c.r[3] = day & 0xFF;
  c.r[4] = static_cast<uint8_t>((c.r[4] & 0xFE) | (day >> 8));
}

}  // namespace

void advanceClock(ClockRegisters& c, uint64_t seconds) {
  while (seconds > 0 && (c.r[0] > 59 || c.r[1] > 59 || c.r[2] > 23)) {
    tick(c);
    --seconds;
  }
  if (seconds == 0) return;
  uint64_t t = c.r[0] + 60u * c.r[1] + 3600u * c.r[2] + seconds % 86400;
  c.r[0] = t % 60;
  t /= 60;
  c.r[1] = t % 60;
  t /= 60;
  c.r[2] = t % 24;
  t = t / 24 + seconds / 86400;
  const uint64_t day = ((c.r[4] & 0x01u) << 8 | c.r[3]) + t;
  if (day >= 512) c.r[4] |= 0x80;
  c.r[3] = day & 0xFF;
  c.r[4] = static_cast<uint8_t>((c.r[4] & 0xFE) | ((day >> 8) & 1));
}
