#include "machine/timed.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "audio/sound.h"
#include "cpu/alu.h"
#include "cpu/alu16.h"
#include "cpu/cb.h"
#include "cpu/control.h"
#include "cpu/cpu.h"
#include "cpu/interrupts.h"
#include "cpu/loads.h"
#include "cpu/opcode_grid.h"
#include "base/hardware.h"
#include "machine/run_events.h"
#include "cartridge/rom.h"
#include "memory/memory.h"
#include "video/picture.h"
#include "video/video.h"

uint16_t systemCounter = 0;
TimaReload timaReload = TimaReload::none;
bool eiPending = false;
bool haltBug = false;
bool cpuStopped = false;
bool cpuLocked = false;
SpriteDma spriteDma;
uint8_t serialBitsLeft = 0;
int64_t timedNow = 0;
int64_t timerSyncedAt = 0;
int64_t lcdSyncedAt = 0;
int64_t nextEventAt = 0;
int64_t lcdChangeAt = 0;
bool timedEager = false;
bool lcdFrameWaiting = false;
bool timedIoWritten = false;  // a step wrote an I/O register since RunTimedSteps began

namespace {

constexpr int64_t kNever = INT64_MAX;
constexpr uint16_t kTimerBits[4] = {1 << 9, 1 << 3, 1 << 5, 1 << 7};  // 4096, 262144, 65536, 16384 Hz

// The counter bit whose falling edge steps TIMA, or 0 while TAC stops the timer.
inline uint16_t timerBit(uint8_t tac) { return (tac & 0x04) ? kTimerBits[tac & 0x03] : 0; }

inline void stepTimaOnce() {
  uint8_t& tima = ram[0xFF05];
  if (++tima == 0) timaReload = TimaReload::overflowed;
}

inline bool serialRunning() { return serialBitsLeft != 0 && (ram[0xFF02] & 0x81) == 0x81; }

// The M-cycle of the timer being brought up to date, on timedNow's clock;
// SoundFrameStep takes it on CicleCounter's.
int64_t timerAt = 0;

// A new value of the system counter: TIMA, the serial clock and the sound's
// frame sequencer react to the bits that fall.
inline void counterChanged(uint16_t before, uint16_t after) {
  const uint16_t fell = before & ~after;
  if (fell & timerBit(ram[0xFF07])) stepTimaOnce();
  if (fell & 0x1100) [[unlikely]] {
    if ((fell & 0x1000) && hardware.sound) SoundFrameStep(CicleCounter - (timedNow - timerAt));
    if ((fell & 0x0100) && serialRunning()) {
      // No partner on the line: each bit shifted in is a 1.
      ram[0xFF01] = static_cast<uint8_t>(ram[0xFF01] << 1 | 1);
      if (--serialBitsLeft == 0) {
        ram[0xFF02] &= 0x7F;
        InterruptFlag |= INT_SERIAL;
      }
    }
  }
  ram[0xFF04] = static_cast<uint8_t>(after >> 8);
}

// One M-cycle of the timer, as it is: the reload's two cycles, then the counter.
void timerMCycle() {
  if (timaReload != TimaReload::none) {
    if (timaReload == TimaReload::overflowed) {
      ram[0xFF05] = ram[0xFF06];
      InterruptFlag |= INT_TIMER;
      timaReload = TimaReload::reloading;
    } else {
      timaReload = TimaReload::none;
    }
  }
  const uint16_t before = systemCounter;
  systemCounter = static_cast<uint16_t>(before + 4);
  counterChanged(before, systemCounter);
}

// Cycles from the counter c to the next fall of bit.
inline int64_t toFall(uint32_t c, uint32_t bit) { return static_cast<int64_t>((c | (2 * bit - 1)) + 1 - c); }

// Cycles to the next M-cycle whose counter step does more than count: a
// TIMA overflow, the sound's frame step, a serial bit.
int64_t toNextTimerEdge() {
  const uint32_t c = systemCounter;
  int64_t q = kNever;
  if (hardware.sound) q = toFall(c, 0x1000);
  if (serialRunning()) q = std::min(q, toFall(c, 0x100));
  if (const uint32_t bit = timerBit(ram[0xFF07]))
    q = std::min(q, toFall(c, bit) + (255 - ram[0xFF05]) * int64_t{2 * bit});
  return q;
}

// k cycles of the counter in which nothing but counting happens.
void timerJump(int64_t k) {
  if (k <= 0) return;
  const uint64_t c = systemCounter, e = c + static_cast<uint64_t>(k);
  if (const uint32_t bit = timerBit(ram[0xFF07])) {
    const int shift = __builtin_ctz(bit) + 1;
    ram[0xFF05] = static_cast<uint8_t>(ram[0xFF05] + ((e >> shift) - (c >> shift)));
  }
  systemCounter = static_cast<uint16_t>(e);
  ram[0xFF04] = static_cast<uint8_t>(systemCounter >> 8);
}

// The M-cycle of the timer's next step that does more than count, as its
// last catch-up found it, and the counter it left; 0 when it must be found
// anew (the timer's or the serial port's registers were written, a state
// loaded). A counter set elsewhere (STOP) differs from the one left.
int64_t timerEdgeAt = 0;
uint16_t timerEdgeCounter = 0;

void timerCatchUp() {
  int64_t d = timedNow - timerSyncedAt;
  timerAt = timerSyncedAt;
  timerSyncedAt = timedNow;
  if (timedNow < timerEdgeAt && systemCounter == timerEdgeCounter && !cpuStopped) [[likely]] {
    timerJump(d);
    timerEdgeCounter = systemCounter;
    timerAt = timedNow;
    return;
  }
  while (d > 0) {
    if (timaReload != TimaReload::none) {
      timerAt += 4;
      timerMCycle();
      d -= 4;
      continue;
    }
    const int64_t q = toNextTimerEdge();
    if (d < q) {
      timerEdgeAt = q == kNever ? kNever : timedNow - d + q;
      timerJump(d);
      timerEdgeCounter = systemCounter;
      timerAt = timedNow;
      return;
    }
    timerJump(q - 4);
    timerAt += q;
    timerMCycle();
    d -= q;
  }
  timerAt = timedNow;
  const bool counting = timaReload == TimaReload::none && !cpuStopped;
  const int64_t q = counting ? toNextTimerEdge() : 0;
  timerEdgeAt = q == kNever ? kNever : timedNow + q;
  timerEdgeCounter = systemCounter;
}

inline void storeOam(uint16_t address, uint8_t value) {
  if (ram[address] != value) {
    ++videoVersions[kOamVersion];
    ++videoVersions[kSpriteVersions + (address - 0xFE00) / 4];
    videoMemorySeen[kVideoMemorySize + (address - 0xFE00)] = value;
    ram[address] = value;
  }
}

// Where the DMA's source reads: 0xE000-0xFFFF reach work RAM below, as the
// echo area does (the DMA sees neither OAM nor the I/O registers).
inline uint16_t dmaSourceAddress(uint16_t address) {
  return address >= 0xE000 ? static_cast<uint16_t>(address - 0x2000) : address;
}

inline bool dmaBusy() { return spriteDma.active || spriteDma.startIn != 0; }

void dmaTick() {
  SpriteDma& d = spriteDma;
  if (d.active) {
    // The full LCD reads a sprite's tile and attributes at its fetch: it is brought to now
    // before OAM changes.
    if (hardware.picture && pic.drawing) pictureBeforeOamChange();
    const uint16_t from = dmaSourceAddress(static_cast<uint16_t>(d.source + d.index));
    storeOam(static_cast<uint16_t>(0xFE00 + d.index), readByte(from));
    if (++d.index == 0xA0) d.active = false;
  }
  if (d.startIn != 0 && --d.startIn == 0) {
    // A restarted DMA takes over from the one under way, OAM staying blocked.
    d.active = true;
    d.source = static_cast<uint16_t>(d.nextPage << 8);
    d.index = 0;
  }
  if (hardware.picture) pictureOamDma(d.active ? d.index : -1);
}

// Cycles from now to the LCD's next call that does more than count: the end
// of its quiet stretch, or the next M-cycle when it has none (it has just
// ended a line, or a program changed what it watches). Mode and line edges
// end a stretch too, so that every step there is taken where one M-cycle at
// a time would take it.
// Cycles left of the LCD's recorded quiet stretch, or 0 where it no longer
// holds: run past, or a cell it watches changed behind its back.
inline int64_t lcdQuietLeft() {
  const uint64_t into = static_cast<uint64_t>(ciclesVideo) - lcdQuietFrom;
  if (into >= lcdQuietSpan || lcdWatchedCells() != lcdQuietCells) return 0;
  return static_cast<int64_t>(lcdQuietSpan - into);
}

int64_t lcdQuietAhead() {
  const int64_t left = lcdQuietLeft();
  if (left <= 4) return 4;
  const int64_t edge = ciclesVideo < kOamEnd        ? kOamEnd
                       : ciclesVideo < kTransferEnd ? kTransferEnd
                                                    : kLineCycles;
  return std::max<int64_t>(std::min<int64_t>(edge - ciclesVideo, left), 4);
}

// Cycles from now to the end of the LCD's next step that may request an
// interrupt or finishes a frame, from the LCD's quiet stretch and STAT's
// selects; mode and line edges that request nothing are passed over, to be
// caught up at the next access that looks at the LCD; the full LCD counts
// them by its own rules (pictureRequestAhead). Where it may request at any
// step (cells changed behind its back, a mode 3 drawn dot by dot), its next
// change, which is lcdQuietAhead()'s change.
int64_t lcdRequestAhead(int64_t change) {
  if (lcdQuietLeft() == 0) return change;
  if (hardware.picture) return pictureRequestAhead(change);
  const int64_t ly = Ly, pos = ciclesVideo;
  const uint8_t stat = LcdStatus;
  // lineEnd(k): the end of line ly + k, where line ly + k + 1 begins.
  const auto lineEnd = [&](int64_t k) { return kLineCycles - pos + k * kLineCycles; };
  int64_t ahead = lineEnd((kVblankLine - 1 - ly + kLastLine + 1) % (kLastLine + 1));  // V-blank
  ahead = std::min(ahead, lineEnd(kLastLine - ly));  // the frame's end
  if (ly < kVblankLine) {
    if ((stat & 0x08) && pos < kTransferEnd) ahead = std::min<int64_t>(ahead, kTransferEnd - pos);
    if ((stat & 0x28) && ly + 1 < kVblankLine) ahead = std::min(ahead, lineEnd(0));  // mode 2 or 0 next line
  }
  if ((stat & 0x40) && LyC <= kLastLine)  // LY = LYC on the line it begins
    ahead = std::min(ahead, lineEnd((LyC - ly - 1 + kLastLine + 1) % (kLastLine + 1)));
  return std::max(ahead, change);
}

// Cycles from now to the next step of the LCD while it is off: the one that
// settles it (LY, the mode and the position back to 0), or kNever once settled.
inline int64_t lcdOffAhead() {
  return ciclesVideo == 0 && Ly == 0 && (LcdStatus & 0x03) == 0 && lcdQuietSpan == 0 ? kNever : 4;
}

// When the next change that an instruction's end must see happens: an
// interrupt request from the timer, the serial port or the LCD, or the end
// of a frame; and when the LCD next does more than count, lcdAhead cycles
// from now as lcdQuietAhead() or, while it is off, lcdOffAhead() says.
void planNextEvent(int64_t lcdAhead) {
  int64_t next = kNever;
  if (timaReload == TimaReload::overflowed) {
    next = timedNow + 4;
  } else if (const uint32_t bit = timerBit(ram[0xFF07])) {
    next = timedNow + toFall(systemCounter, bit) + (255 - ram[0xFF05]) * int64_t{2 * bit} + 4;
  }
  if (serialRunning()) next = std::min(next, timedNow + toFall(systemCounter, 0x100));
  lcdChangeAt = lcdAhead == kNever ? kNever : timedNow + lcdAhead;
  if (LcdControl & 0x80) next = std::min(next, timedNow + lcdRequestAhead(lcdAhead));
  nextEventAt = next;
}

void planNextEvent() { planNextEvent((LcdControl & 0x80) ? lcdQuietAhead() : lcdOffAhead()); }

// One M-cycle of everything but the CPU: only the clocks move, the rest
// catches up when it is observed, unless a DMA transfer runs or the
// reference's steps want every M-cycle taken as it comes.
inline void tick() {
  CicleCounter += 4;
  timedNow += 4;
  if (timedEager || dmaBusy()) [[unlikely]] {
    TimedCatchUp();
    if (dmaBusy()) dmaTick();
  }
}

// The buses a DMA transfer holds: the cartridge's and work RAM's (0x0000-0x7FFF,
// 0xA000-0xFDFF) or video memory's.
inline bool onVideoBus(uint16_t address) { return address >= 0x8000 && address < 0xA000; }

// Memory the CPU reads as it lies in ram, no component in the way: below the echo area,
// but for video memory under the full LCD, which keeps it from the CPU in mode 3.
inline bool readsAsItLies(uint16_t address) {
  return address < 0xE000 && !(onVideoBus(address) && hardware.picture);
}

// While a transfer runs, the CPU reaches only the I/O registers, high RAM and
// IE. Where it reads the bus the DMA holds it gets the byte the DMA moves
// (the byte last read for it); on the other bus it reads as usual. OAM reads
// 0xFF. Writes to the DMA's bus are lost.
inline bool dmaHoldsBus(uint16_t address) {
  const uint16_t source = dmaSourceAddress(spriteDma.source);
  return onVideoBus(address) == onVideoBus(source);
}

uint8_t joypadRead() {
  const uint8_t select = ram[0xFF00] & 0x30;
  uint8_t low = 0x0F;
  if (!(select & 0x10)) low &= keys >> 4;  // bit 4 low: the direction keys
  if (!(select & 0x20)) low &= keys & 0x0F;  // bit 5 low: the buttons; both selected read their AND
  return static_cast<uint8_t>(0xC0 | select | low);
}

inline bool oamBlocked() {
  if (spriteDma.active) return true;
  if (!(LcdControl & 0x80)) return false;
  const uint8_t mode = LcdStatus & 0x03;
  return mode == 2 || mode == 3;
}

// The OAM corruption bug of the monochrome unit. During the OAM scan (mode 2)
// the LCD reads OAM's 20 rows of 8 bytes one an M-cycle; a CPU access to
// 0xFE00-0xFEFF in that M-cycle, or a 16-bit increment or decrement of a
// value there, corrupts the row being read, in 16-bit words.
int64_t lcdTurnedOnAt = -1;  // timedNow of the write that last turned the LCD on

int oamScanRow() {
  if (hardware.picture) {  // that LCD's own mode 2 (line 153 shows LY 0 early; the first line has none)
    if (!(LcdControl & 0x80) || (LcdStatus & 0x03) != 2) return -1;
    return static_cast<int>(std::min<int64_t>(ciclesVideo, kOamEnd - 1) / 4);
  }
  if (!(LcdControl & 0x80) || Ly >= kVblankLine || ciclesVideo >= kOamEnd) return -1;
  if (Ly == 0 && timedNow - lcdTurnedOnAt < kLineCycles) return -1;  // no OAM scan on the first line
  return static_cast<int>(ciclesVideo / 4);
}

inline uint16_t oamWord(int row, int i) {
  const uint16_t at = static_cast<uint16_t>(0xFE00 + 8 * row + 2 * i);
  return static_cast<uint16_t>(ram[at] | ram[at + 1] << 8);
}
inline void setOamWord(int row, int i, uint16_t v) {
  const uint16_t at = static_cast<uint16_t>(0xFE00 + 8 * row + 2 * i);
  storeOam(at, v & 0xFF);
  storeOam(static_cast<uint16_t>(at + 1), v >> 8);
}
inline void copyOamRow(int from, int to) {
  for (int i = 0; i < 4; ++i) setOamWord(to, i, oamWord(from, i));
}

// A write's corruption, and a read's: the row's first word from itself and
// the row before, its other three words the row before's. Row 0 is spared.
void oamCorrupt(int row, bool read) {
  if (row == 0) return;
  const uint16_t a = oamWord(row, 0), b = oamWord(row - 1, 0), c = oamWord(row - 1, 2);
  setOamWord(row, 0, read ? static_cast<uint16_t>(b | (a & c)) : static_cast<uint16_t>(((a ^ c) & (b ^ c)) ^ c));
  for (int i = 1; i < 4; ++i) setOamWord(row, i, oamWord(row - 1, i));
}

// A read and an increment in the same M-cycle: rows 4-18 first have the row
// before corrupted and copied over this one and the one two before; then the
// read's corruption.
void oamCorruptReadStep(int row) {
  if (row >= 4 && row < 19) {
    const uint16_t a = oamWord(row - 2, 0), b = oamWord(row - 1, 0), c = oamWord(row, 0),
                   d = oamWord(row - 1, 2);
    setOamWord(row - 1, 0, static_cast<uint16_t>((b & (a | c | d)) | (a & c & d)));
    copyOamRow(row - 1, row);
    copyOamRow(row - 1, row - 2);
  }
  oamCorrupt(row, true);
}

// The M-cycle of the last OAM access the bug took, and whether it was a read,
// with OAM as it was before that read's corruption.
int64_t oamAccessAt = -1;
bool oamAccessRead = false;
uint8_t oamBeforeRead[0xA0];

void oamAccessed(bool read) {
  const int row = oamScanRow();
  if (row < 0) return;
  if (read) std::memcpy(oamBeforeRead, &ram[0xFE00], sizeof oamBeforeRead);
  oamCorrupt(row, read);
  oamAccessAt = timedNow;
  oamAccessRead = read;
}

void oamIdu(uint16_t value) {
  if (value < 0xFE00 || value >= 0xFF00 || spriteDma.active) return;
  TimedCatchUp();
  const int row = oamScanRow();
  if (row < 0) return;
  if (oamAccessAt == timedNow) {
    if (!oamAccessRead) return;  // a write and an increment together act as the one write
    for (uint16_t i = 0; i < 0xA0; ++i) storeOam(static_cast<uint16_t>(0xFE00 + i), oamBeforeRead[i]);
    oamCorruptReadStep(row);
    return;
  }
  oamCorrupt(row, false);
}

uint8_t ioRead(uint16_t address) {
  switch (address) {
    case 0xFF00: return joypadRead();
    case 0xFF01: return ram[address];
    case 0xFF02: return ram[address] | 0x7E;  // only bits 7 and 0 exist
    case 0xFF04:
    case 0xFF05:
    case 0xFF06: return ram[address];
    case 0xFF07: return ram[address] | 0xF8;
    case 0xFF0F: return InterruptFlag | 0xE0;
    case 0xFF41: return LcdStatus | 0x80;
    case 0xFF40:
    case 0xFF42:
    case 0xFF43:
    case 0xFF44:
    case 0xFF45:
    case 0xFF46:
    case 0xFF47:
    case 0xFF48:
    case 0xFF49:
    case 0xFF4A:
    case 0xFF4B: return ram[address];
    default:
      if (address >= 0xFF10 && address < 0xFF40) return readByte(address);
      return 0xFF;  // no register here on this unit (FF4D and the Color ones included)
  }
}

void writeTima(uint8_t value) {
  if (timaReload == TimaReload::reloading) return;  // TMA's copy wins this M-cycle
  timaReload = TimaReload::none;                     // a write in the 0 cycle cancels the reload
  ram[0xFF05] = value;
}

void writeTac(uint8_t value) {
  const uint16_t before = timerBit(ram[0xFF07]) & systemCounter;
  ram[0xFF07] = value & 0x07;
  const uint16_t after = timerBit(value) & systemCounter;
  if (before && !after) stepTimaOnce();  // the selected signal falls: the monochrome unit ticks
}

void ioWrite(uint16_t address, uint8_t value) {
  switch (address) {
    case 0xFF00: ram[address] = value & 0x30; return;
    case 0xFF01: ram[address] = value; return;
    case 0xFF02:
      ram[address] = value & 0x81;
      if ((value & 0x81) == 0x81) serialBitsLeft = 8;
      return;
    case 0xFF04: {  // DIV: any write clears the whole counter
      const uint16_t before = systemCounter;
      systemCounter = 0;
      counterChanged(before, 0);
      return;
    }
    case 0xFF05: writeTima(value); return;
    case 0xFF06:
      ram[address] = value;
      if (timaReload == TimaReload::reloading) ram[0xFF05] = value;
      return;
    case 0xFF07: writeTac(value); return;
    case 0xFF0F:
      InterruptFlag = value & 0x1F;
      return;
    case 0xFF41:
      if (hardware.picture) {  // that LCD takes the write at its moment, with the STAT-write bug
        writeByte(address, value);
        return;
      }
      LcdStatus = static_cast<uint8_t>((LcdStatus & 0x07) | (value & 0x78));
      return;
    case 0xFF44: return;  // LY is read-only
    case 0xFF46:
      ram[address] = value;
      spriteDma.nextPage = value;
      spriteDma.startIn = 2;  // the M-cycle after this one sets it up; the next copies
      return;
    default:
      if (address == 0xFF40 && (value & 0x80) && !(LcdControl & 0x80)) {
        // Turned on, the LCD starts its first line 4 cycles in, without an OAM scan.
        writeByte(address, value);
        ciclesVideo = 4;
        lcdTurnedOnAt = timedNow;
        clearLcdQuietRecord();
        return;
      }
      if (address >= 0xFF10 && address < 0xFF4C) writeByte(address, value);
      return;  // no register here on this unit: the write is lost
  }
}

}  // namespace

namespace {

// lcdCatchUp, returning what lcdQuietAhead() (lcdOffAhead() while the LCD is off) returns after it.
int64_t lcdCatchUpAhead() {
  int64_t behind = timedNow - lcdSyncedAt;
  lcdSyncedAt = timedNow;
  if (!(LcdControl & 0x80)) {
    if (behind > 0 && UpdateGPU(behind)) lcdFrameWaiting = true;
    return lcdOffAhead();
  }
  if (hardware.picture) {
    // That LCD takes each of its events at its own dot, however far it runs,
    // and its quiet stretch ends at the next: no mode edge cuts either.
    if (behind > 0 && UpdateGPU(behind)) lcdFrameWaiting = true;
    return std::max<int64_t>(lcdQuietLeft(), 4);
  }
  for (;;) {
    const int64_t ahead = lcdQuietAhead();
    if (behind < ahead) {
      if (behind <= 0) return ahead;
      if (UpdateGPU(behind)) lcdFrameWaiting = true;  // within the quiet stretch: it only counts
      const int64_t rest = ahead - behind;
      return rest > 4 ? rest : lcdQuietAhead();
    }
    behind -= ahead;
    if (UpdateGPU(ahead)) lcdFrameWaiting = true;
  }
}

}  // namespace

void lcdCatchUp() { lcdCatchUpAhead(); }

void TimedCatchUp() {
  if (timedNow >= nextEventAt) timerEdgeAt = 0;  // found anew at each event (and after a state load)
  timerCatchUp();
  if (timedNow < nextEventAt && !timedEager) {
    if (timedNow < lcdChangeAt) {
      // Short of its next change the LCD is in its quiet stretch: it only
      // counts, and the event planned stays the next.
      if (LcdControl & 0x80) ciclesVideo += timedNow - lcdSyncedAt;
      lcdSyncedAt = timedNow;
      return;
    }
    // Edges that request nothing: the event planned stays the next.
    const int64_t ahead = lcdCatchUpAhead();
    lcdChangeAt = ahead == kNever ? kNever : timedNow + ahead;
    return;
  }
  planNextEvent(lcdCatchUpAhead());
}

uint8_t timedBusRead(uint16_t address) {
  if (spriteDma.active) [[unlikely]] {
    if (address < 0xFE00) {
      if (dmaHoldsBus(address)) return readByte(dmaSourceAddress(static_cast<uint16_t>(
                                    spriteDma.source + (spriteDma.index ? spriteDma.index - 1 : 0))));
    } else if (address < 0xFF00) {
      return 0xFF;
    }
  }
  if (address < 0xFE00) {
    // The echo area is work RAM seen a second time: 0xE000-0xFDFF read 0xC000-0xDDFF.
    if (address >= 0xE000) return ram[address - 0x2000];
    // The full LCD keeps VRAM in mode 3: it is brought to this moment once a mode may have changed.
    if (onVideoBus(address) && hardware.picture && timedNow >= lcdChangeAt) TimedCatchUp();
    return readByte(address);
  }
  if (address >= 0xFF80) return ram[address];
  TimedCatchUp();  // everything below high RAM sees the other components as they are now
  if (address < 0xFF00) {
    oamAccessed(true);
    if (oamBlocked()) return 0xFF;
    return address < 0xFEA0 ? ram[address] : 0x00;
  }
  return ioRead(address);
}

// A read of the CPU's at the moment its M-cycle has reached, unless a DMA
// transfer holds the bus.
inline uint8_t busRead(uint16_t address) {
  if (readsAsItLies(address) && !spriteDma.active) [[likely]]
    return ram[address];
  return timedBusRead(address);
}

void timedBusWrite(uint16_t address, uint8_t value) {
  if (spriteDma.active) [[unlikely]] {
    if (address < 0xFE00) {
      if (dmaHoldsBus(address)) return;
    } else if (address < 0xFF00) {
      return;
    }
  }
  if (address < 0xFE00) {
    // The LCD draws a line as it starts it: one started since it last caught up is drawn first.
    if (onVideoBus(address) && timedNow >= lcdChangeAt) TimedCatchUp();
    writeByte(address, value);
  } else if (address >= 0xFF80) {
    ram[address] = value;
  } else if (address < 0xFF00) {
    TimedCatchUp();
    oamAccessed(false);
    if (address < 0xFEA0 && !oamBlocked()) storeOam(address, value);
  } else {
    TimedCatchUp();
    if (address < 0xFF10) timerEdgeAt = 0;  // the joypad's, the serial port's, the timer's and IF
    if (runs::drawnOnly(address)) {
      ioWrite(address, value);
      // Only lines yet to be drawn read it; the full LCD's mode 3 under way too, which then goes
      // dot by dot, its quiet stretch cleared.
      if (!hardware.picture || lcdQuietSpan != 0) return;
    } else {
      timedIoWritten = true;
      ioWrite(address, value);
    }
    planNextEvent();  // the write may have moved the timer's, the serial's or the LCD's next change
    // The LCD looks at LCDC, STAT, LY and LYC again at the next M-cycle.
    if (address >= 0xFF40 && address < 0xFF46) {
      nextEventAt = std::min(nextEventAt, timedNow + 4);
      lcdChangeAt = std::min(lcdChangeAt, timedNow + 4);
    }
  }
}

namespace {

// The CPU's view of the machine with every M-cycle timed (cpu/access.h).
struct TimedCpu {
  static constexpr bool kTimed = true;
  registers& r = regs;
  // Below OAM nothing is read but memory, and work RAM's writes only store,
  // unless a DMA transfer holds the bus.
  static uint8_t read(uint16_t address) {
    tick();
    return busRead(address);
  }
  static uint8_t peek(uint16_t address) { return read(address); }
  static void write(uint16_t address, uint8_t value) {
    tick();
    if (address >= 0xC000 && address < 0xE000 && !spriteDma.active) [[likely]] {
      ram[address] = value;
      return;
    }
    timedBusWrite(address, value);
  }
  static void idle() { tick(); }
  static void idu(uint16_t value) { oamIdu(value); }
  static void setIme(bool on) {
    ime = on;
    if (!on) eiPending = false;
  }
  static void setImeAfterNext() { eiPending = true; }
  // An undefined opcode: the CPU fetches nothing more and no request wakes it.
  static void lock() {
    cpuLocked = true;
    halted = true;
  }
  static void halt() {
    if (!ime && (InterruptEnable & InterruptFlag & 0x1F)) {
      haltBug = true;  // no halt, and the next fetch reads its byte twice
    } else {
      halted = true;
    }
  }
  // STOP on a monochrome unit, by the joypad's lines and the requests
  // pending (IE & IF, whatever ime holds). With a selected button down it
  // halts, or with a request pending does nothing at all; otherwise it clears
  // the counter and stops every clock (the LCD stands still on its line) until
  // a selected line goes low; the LCD, when on, shows its line black, handed
  // over as a frame. Returns whether the byte after it is skipped: not with a
  // request pending.
  static bool stop() {
    TimedCatchUp();
    const bool pending = InterruptEnable & InterruptFlag & 0x1F;
    if ((joypadRead() & 0x0F) != 0x0F) {
      if (!pending) halted = true;
      return !pending;
    }
    counterChanged(systemCounter, 0);
    systemCounter = 0;
    cpuStopped = true;
    if (ShowStoppedLcdLine()) lcdFrameWaiting = true;
    return !pending;
  }
  static int64_t cb(uint8_t second);
};

template <int64_t (*kBody)(TimedCpu&, uint8_t)>
int64_t onTimed(uint8_t opcode) {
  TimedCpu m;
  return kBody(m, opcode);
}

#define LUMACART_TIMED_ENTRY(opcode, name, mnemonic) &onTimed<&isa::name<TimedCpu>>,
constexpr std::array<operations, 256> timedOps = {LUMACART_OPCODES(LUMACART_TIMED_ENTRY)};
constexpr std::array<operations, 256> timedCbOps = {LUMACART_CB_OPCODES(LUMACART_TIMED_ENTRY)};
#undef LUMACART_TIMED_ENTRY

int64_t TimedCpu::cb(uint8_t second) { return timedCbOps[second](second); }

// Entering an interrupt: two idle M-cycles, pc pushed high byte first, and
// the vector chosen after that push: the push may have written IE, and a
// request no longer enabled then sends the CPU to 0x0000.
void dispatch() {
  TimedCpu m;
  ime = false;
  uint16_t pc = regs.pc;
  if (haltBug) {
    haltBug = false;
    --pc;  // returns to the HALT itself
  }
  tick();
  tick();
  m.write(--regs.sp, pc >> 8);
  TimedCatchUp();
  const uint8_t pending = InterruptEnable & InterruptFlag & 0x1F;
  uint16_t vector = 0x0000;
  if (pending != 0) {
    const int bit = __builtin_ctz(pending);
    if (bit == 4 && joypadStream != nullptr) std::fputs("JOYPAD\n", joypadStream);
    InterruptFlag &= static_cast<uint8_t>(~(1u << bit));  // taken as the choice is made
    vector = static_cast<uint16_t>(0x40 + 8 * bit);
  }
  m.write(--regs.sp, pc & 0xFF);
  regs.pc = vector;
  tick();
}

}  // namespace

inline void timedStep() {
  const int64_t start = CicleCounter;
  if (cpuStopped) [[unlikely]] {
    // No clock runs: the host's cycles pass unseen by every component, the
    // sound's output holding its level.
    if (hardware.sound) SoundStandsStill(4);
    CicleCounter += 4;
    timedNow += 4;
    timerSyncedAt = lcdSyncedAt = timedNow;
    if ((joypadRead() & 0x0F) == 0x0F) {
      cicles_op = 4;
      return;
    }
    cpuStopped = false;  // a selected line went low
    timerEdgeAt = 0;     // the counter stood still: its next edge is found anew
    LcdStoppedLineEnds();
    planNextEvent();
  } else if (halted) {
    tick();
    if (timedNow >= nextEventAt) TimedCatchUp();
    if ((InterruptEnable & InterruptFlag & 0x1F) && !cpuLocked) halted = false;
  } else {
    const bool imeDue = eiPending;
    const uint8_t opcode = TimedCpu::read(regs.pc);
    if (haltBug) [[unlikely]]
      haltBug = false;
    else
      ++regs.pc;
    const int64_t cycles = timedOps[opcode](opcode);
    while (CicleCounter - start < cycles) tick();  // the internal cycles at the end
    if (imeDue && eiPending) {
      ime = true;
      eiPending = false;
    }
    if (timedNow >= nextEventAt) TimedCatchUp();  // a request on its way shows in IF
  }
  if (ime && (InterruptEnable & InterruptFlag & 0x1F) && !cpuLocked) [[unlikely]] {
    halted = false;
    dispatch();
    if (timedNow >= nextEventAt) TimedCatchUp();
  }
  cicles_op = CicleCounter - start;
}

void ExecuteTimed() { timedStep(); }

namespace {

[[gnu::noinline]] bool runCycles(int64_t pending) {
  CicleCounter += pending;
  timedNow += pending;
  if (dmaBusy()) {
    TimedCatchUp();
    if (dmaBusy()) dmaTick();
  }
  return dmaBusy();
}

[[gnu::noinline]] uint8_t runRead(uint16_t address) { return busRead(address); }

[[gnu::noinline]] void runWrite(uint16_t address, uint8_t value) {
  if (address >= 0xC000 && address < 0xE000 && !spriteDma.active)
    ram[address] = value;
  else
    timedBusWrite(address, value);
}

// The view of RunTimedSteps' steps: TimedCpu's M-cycles, counted in locals
// and put on CicleCounter and timedNow only before an access that catches
// up and where a step's end must look at the machine; the register file is
// a copy, put back before an interrupt is entered and at the run's end (no
// access in between looks at it). A ROM bank the program selects is read in
// place, and copied into ram at the run's end or before an access that may
// read ram's copy of it (a DMA transfer's, the bus's below OAM).
struct RunCpu {
  static constexpr bool kTimed = true;
  registers r = regs;
  int64_t clock = CicleCounter;  // the step's M-cycle on CicleCounter's clock, ahead of it between looks
  bool slow = false;    // a DMA transfer: every M-cycle catches up
  // The clock at which a step's end looks at the machine (IF, ime, the halt,
  // the next event): the next event's or the run's end, or 0 once an access
  // caught up.
  int64_t lookAt = 0;
  // The clock up to which a catch-up would leave the timer's and the LCD's
  // registers as they lie (short of the next event and of the LCD's next
  // change), or 0 once an access caught up.
  int64_t quietUntil = 0;
  bool bankToCopy = false;              // upper is a bank in place, not yet in ram
  const uint8_t* upper = &ram[0x4000];  // what 0x4000-0x7FFF reads
  // Where reads stop being memory as it lies: video memory under the full LCD, the echo area otherwise.
  const uint16_t plainReadsEnd = hardware.picture ? 0x8000 : 0xE000;

  void flush() {
    timedNow += clock - CicleCounter;
    CicleCounter = clock;
  }
  void copyBank() {
    if (!bankToCopy) return;
    mapRomBank();
    upper = &ram[0x4000];
    bankToCopy = false;
  }
  void sync() {
    flush();
    copyBank();
  }
  void tick() {
    clock += 4;
    if (slow) [[unlikely]] {
      copyBank();
      slow = runCycles(clock - CicleCounter);
      lookAt = quietUntil = 0;
    }
  }
  uint8_t slowRead(uint16_t address) {
    sync();
    const uint8_t value = runRead(address);
    slow = dmaBusy();
    lookAt = quietUntil = 0;
    return value;
  }
  // A read of STAT or LY past the LCD's next change, no DMA transfer running:
  // what the bus does for it, the catch-up, without its other cases.
  void polledCatchUp() {
    sync();
    TimedCatchUp();
    slow = dmaBusy();
    lookAt = quietUntil = 0;
  }
  // The I/O registers whose reads a catch-up short of the next change leaves
  // as they lie: all but DIV, TIMA and the sound's.
  static bool readsAsCaughtUp(uint16_t address) {
    const unsigned at = address - 0xFF00u;
    return at < 0x80 && (at >= 0x40 || (at < 0x10 && at != 0x04 && at != 0x05));
  }
  uint8_t read(uint16_t address) {
    tick();
    if (!slow) [[likely]] {
      if (address < 0x8000) [[likely]]
        return (address & 0x4000) ? upper[address & 0x3FFF] : ram[address];
      if (address < plainReadsEnd || (address >= 0xA000 && address < 0xE000) || address >= 0xFF80)
        return ram[address];
      if (clock < quietUntil) {
        if (address == 0xFF41) return LcdStatus | 0x80;  // the polled ones first
        if (address == 0xFF44) return Ly;
        if (readsAsCaughtUp(address)) return ioRead(address);
      } else if (address == 0xFF41 || address == 0xFF44) {
        polledCatchUp();
        return address == 0xFF41 ? LcdStatus | 0x80 : Ly;
      }
    }
    return slowRead(address);
  }
  uint8_t peek(uint16_t address) { return read(address); }
  void slowWrite(uint16_t address, uint8_t value) {
    if (!slow && address < 0x8000) {
      flush();  // a cartridge's clock reads CicleCounter
      if (writeBankRegister(address, value)) {
        upper = selectedRomBank();
        bankToCopy = true;
      }
      return;
    }
    sync();
    runWrite(address, value);
    slow = dmaBusy();
    lookAt = quietUntil = 0;
  }
  void write(uint16_t address, uint8_t value) {
    tick();
    if (!slow && ((address >= 0xC000 && address < 0xE000) || (address >= 0xFF80 && address < 0xFFFF)))
        [[likely]] {
      ram[address] = value;  // work RAM and high RAM only store
      return;
    }
    slowWrite(address, value);
  }
  void idle() { tick(); }
  void idu(uint16_t value) {
    if ((value >> 8) != 0xFE) [[likely]]
      return;
    sync();
    oamIdu(value);
    slow = dmaBusy();
    lookAt = quietUntil = 0;
  }
  void setIme(bool on) {
    TimedCpu::setIme(on);
    lookAt = 0;
  }
  void setImeAfterNext() {
    eiPending = true;
    lookAt = 0;
  }
  // Sets halted or haltBug, which the run reads at its next look.
  void halt() {
    TimedCpu::halt();
    lookAt = 0;
  }
  void lock() {
    TimedCpu::lock();
    lookAt = quietUntil = 0;
  }
  bool stop() {
    sync();
    lookAt = quietUntil = 0;
    return TimedCpu::stop();
  }
  int64_t cb(uint8_t second) {
#define LUMACART_RUN_CB_CASE(opcode, name, mnemonic) \
  case opcode: return isa::name<RunCpu>(*this, opcode);
    switch (second) { LUMACART_CB_OPCODES(LUMACART_RUN_CB_CASE) }
#undef LUMACART_RUN_CB_CASE
    return 8;
  }
};

}  // namespace

#if defined(__GNUC__) && !defined(LUMACART_KEEP_CALLS)
#define LUMACART_RUN_FLATTEN [[gnu::flatten]]
#else
#define LUMACART_RUN_FLATTEN
#endif
// Threaded dispatch where the compiler has labels as values, as the basic machine's fast loop.
#if defined(__GNUC__) && !defined(LUMACART_SWITCH_DISPATCH)
#define LUMACART_RUN_GOTO 1
#else
#define LUMACART_RUN_GOTO 0
#endif

// timedStep's steps one after another, with every handler inlined into the
// loop: a step whose accesses caught nothing up and which reached no event
// ends with no look at the machine, as nothing an instruction's end sees
// changed in it.
LUMACART_RUN_FLATTEN int64_t RunTimedSteps(int64_t last, bool untilIoWrite) {
  if (halted || cpuStopped || timedEager || CicleCounter > last) return 0;
  const int64_t start = CicleCounter;
  timedIoWritten = false;
  RunCpu m;
  m.slow = dmaBusy();
  int64_t stepStart = start;
  int64_t cycles = 0;
  // EI's pending ime, as it stood at the last look: only a step that looks changes it.
  bool eiDue = eiPending;
  // Each step ends with the check for a look and the next fetch.
#if LUMACART_RUN_GOTO
#define LUMACART_RUN_LABEL(code, name, mnemonic) &&op_##code,
  static const void* const kHandlers[256] = {LUMACART_OPCODES(LUMACART_RUN_LABEL)};
#undef LUMACART_RUN_LABEL
#define LUMACART_RUN_DISPATCH(opcode) goto* kHandlers[opcode]
#define LUMACART_RUN_OP(code) op_##code
#else
#define LUMACART_RUN_DISPATCH(opcode) \
  do {                                \
    opcodeFetched = (opcode);         \
    goto dispatch;                    \
  } while (0)
#define LUMACART_RUN_OP(code) case code
  uint8_t opcodeFetched = 0;
#endif
#define LUMACART_RUN_NEXT LUMACART_RUN_DISPATCH(m.read(m.r.pc++))
  if (haltBug) goto haltBugFetch;
  LUMACART_RUN_NEXT;
#if !LUMACART_RUN_GOTO
dispatch:
  switch (opcodeFetched) {
#endif
  // The step's start is known from the fetch before it: each handler's own
  // accesses add a fixed count to the clock, which folds the check of its
  // internal cycles away where it has none. Without a DMA transfer the
  // internal cycles at the end only count.
#define LUMACART_RUN_CASE(code, name, mnemonic)                 \
  LUMACART_RUN_OP(code) : {                                     \
    const int64_t fetched = m.clock - 4;                        \
    cycles = isa::name<RunCpu>(m, code);                        \
    if (m.clock - fetched < cycles) {                           \
      if (m.slow) {                                             \
        stepStart = fetched;                                    \
        goto idleCycles;                                        \
      }                                                         \
      m.clock = fetched + cycles;                               \
    }                                                           \
    if (m.clock >= m.lookAt) [[unlikely]] {                     \
      stepStart = fetched;                                      \
      goto look;                                                \
    }                                                           \
  }                                                             \
  LUMACART_RUN_NEXT;
    LUMACART_OPCODES(LUMACART_RUN_CASE)
#undef LUMACART_RUN_CASE
#if !LUMACART_RUN_GOTO
  }
#endif
idleCycles:  // the internal cycles at the end
  for (int64_t idle = cycles - (m.clock - stepStart); idle > 0; idle -= 4) m.tick();
  if (m.clock < m.lookAt) [[likely]] {
    LUMACART_RUN_NEXT;
  }
look:
  if (eiDue && eiPending) {
    ime = true;
    eiPending = false;
  }
  m.flush();
  if (timedNow >= nextEventAt) TimedCatchUp();  // a request on its way shows in IF
  if (ime && (InterruptEnable & InterruptFlag & 0x1F) && !cpuLocked) [[unlikely]] {
    halted = false;
    m.copyBank();
    regs = m.r;
    dispatch();
    m.r = regs;
    if (timedNow >= nextEventAt) TimedCatchUp();
    m.clock = CicleCounter;
  }
  m.slow = dmaBusy();
  if (m.slow) m.copyBank();  // the transfer may read the bank
  eiDue = eiPending;
  if (halted || cpuStopped || lcdFrameWaiting || (untilIoWrite && timedIoWritten)) goto end;
  if (m.clock > last) goto end;
  // EI's pending ime is looked at again after the next instruction.
  {
    // On CicleCounter's clock, within a frame's reach of it.
    constexpr int64_t kFar = int64_t{1} << 40;
    const int64_t toEvent = std::min(nextEventAt - timedNow, kFar);
    m.lookAt = eiDue ? 0 : std::min(CicleCounter + toEvent, last + 1);
    m.quietUntil = CicleCounter + std::min(toEvent, lcdChangeAt - timedNow);
  }
  if (haltBug) [[unlikely]] {
  haltBugFetch:  // the byte after HALT is read twice: pc stays
    const uint8_t opcode = m.read(m.r.pc);
    haltBug = false;
    LUMACART_RUN_DISPATCH(opcode);
  }
  LUMACART_RUN_NEXT;
#undef LUMACART_RUN_NEXT
#undef LUMACART_RUN_DISPATCH
#undef LUMACART_RUN_OP
end:
  m.sync();
  regs = m.r;
  cicles_op = m.clock - stepStart;
  return CicleCounter - start;
}

int64_t RunTimedHaltedSteps(int64_t last) {
  if (!halted || cpuStopped || timedEager || dmaBusy() || CicleCounter > last) return 0;
  const int64_t startable = (last - CicleCounter) / 4 + 1;
  const int64_t quiet = (nextEventAt - 1 - timedNow) / 4;  // steps that end before the event
  const int64_t steps = std::min(startable, quiet);
  if (steps <= 0) return 0;
  CicleCounter += 4 * steps;
  timedNow += 4 * steps;
  cicles_op = 4;
  return steps;
}

bool ShowStoppedLcdLine() {
  return hardware.timing && cpuStopped && (LcdControl & 0x80) &&
         LcdStoppedOnLine(hardware.picture ? pic.line : Ly);
}

void ClearTimed() {
  systemCounter = 0;
  timaReload = TimaReload::none;
  eiPending = haltBug = cpuStopped = cpuLocked = false;
  timerEdgeAt = 0;
  spriteDma = SpriteDma{};
  serialBitsLeft = 0;
  timedNow = timerSyncedAt = lcdSyncedAt = nextEventAt = lcdChangeAt = 0;
  lcdFrameWaiting = false;
}

void TimedPowerUp() {
  ClearTimed();
  ime = false;
  // The monochrome unit's boot program ends with the counter here (DIV 0xAB).
  systemCounter = 0xABCC;
  ram[0xFF04] = 0xAB;
  ram[0xFF00] = 0x00;  // P1 0xCF: both groups selected
  ram[0xFF02] = 0x00;
  ram[0xFF07] = 0x00;
  InterruptFlag = 0x01;
  ram[0xFF46] = 0xFF;
  for (uint16_t a = 0xFF4C; a < 0xFF80; ++a) ram[a] = 0xFF;
  planNextEvent();
}
