#include "memory/mappers.h"

#include <algorithm>
#include <cstring>

#include "machine/hardware.h"
#include "memory/memory.h"
#include "memory/rom.h"

MapperState mbc;
std::vector<uint8_t> cartRam;
// Counts RAM writes that changed a stored byte, and clock register writes whether or not they
// changed anything.
uint64_t cartridgeRamWrites = 0;

namespace {

constexpr size_t kRamBankSize = 0x2000;
// These two share one number with the RAM banks 0-15, so a single comparison in showRam detects a
// change of any kind.
constexpr int32_t kShowsNothing = -1;
constexpr int32_t kShowsClock = 0x100;  // plus the register's number, 0x08-0x0C

struct TypeInfo {
  Mapper mapper;
  bool battery, clock, rumble;
};

TypeInfo typeInfo(uint8_t type) {
  switch (type) {
    case 0x01: case 0x02: return {Mapper::kMbc1, false, false, false};
    case 0x03: return {Mapper::kMbc1, true, false, false};
    case 0x05: return {Mapper::kMbc2, false, false, false};
    case 0x06: return {Mapper::kMbc2, true, false, false};
    case 0x09: return {Mapper::kNone, true, false, false};
    case 0x0F: case 0x10: return {Mapper::kMbc3, true, true, false};
    case 0x11: case 0x12: return {Mapper::kMbc3, false, false, false};
    case 0x13: return {Mapper::kMbc3, true, false, false};
    case 0x19: case 0x1A: return {Mapper::kMbc5, false, false, false};
    case 0x1B: return {Mapper::kMbc5, true, false, false};
    case 0x1C: case 0x1D: return {Mapper::kMbc5, false, false, true};
    case 0x1E: return {Mapper::kMbc5, true, false, true};
    default: return {Mapper::kNone, false, false, false};  // 0x00, 0x08 and the types not built
  }
}

// An unlisted code gives no RAM: the area then reads 0xFF and drops writes.
size_t ramBytes(uint8_t code) {
  switch (code) {
    case 0x01: return 0x800;
    case 0x02: return 0x2000;
    case 0x03: return 0x8000;
    case 0x04: return 0x20000;
    case 0x05: return 0x10000;
    default: return 0;
  }
}

// 2 KiB of RAM divides to 0 banks; raising that to 1 keeps ramBank from dividing by zero.
size_t ramBanks() { return std::max<size_t>(1, cartRam.size() / kRamBankSize); }

// A RAM bank number as the RAM's address lines take it (every size a power of two).
int32_t ramBank(unsigned n) {
  return cartRam.empty() ? kShowsNothing : static_cast<int32_t>(n & (ramBanks() - 1));
}

// An MBC3 with more than 2 MiB of ROM or 32 KiB of RAM is an MBC30: 8 bits of ROM bank.
bool isMbc30() {
  return mbc.type == Mapper::kMbc3 && (RomData.size() > (2u << 20) || cartRam.size() > 0x8000);
}

// What 0xA000-0xBFFF shows, from the registers.
int32_t shownNow() {
  if (mbc.type == Mapper::kNone) return ramBank(0);  // no controller: the RAM is always selected
  if (!mbc.ramEnabled) return kShowsNothing;
  switch (mbc.type) {
    case Mapper::kMbc1: return ramBank(mbc.mode ? mbc.bank2 : 0);
    case Mapper::kMbc2: return 0;
    case Mapper::kMbc3:
      // The MBC3 register keeps the whole byte written, so 0x02 is a RAM bank, 0x0A becomes 0x10A,
      // and 0x0D or more shows nothing.
      if (mbc.bank2 <= 0x07) return ramBank(mbc.bank2);
      if (mbc.hasClock && mbc.bank2 <= 0x0C) return kShowsClock + mbc.bank2;
      return kShowsNothing;
    default: return ramBank(mbc.bank2);
  }
}

// The order of the tests matters: once nothing and the clock are ruled out, s is a bank and
// cartRam isn't empty, so the copies and the remainder below are valid.
void fillShown() {
  uint8_t* area = &ram[0xA000];
  const int32_t s = mbc.ramShown;
  if (s == kShowsNothing) {
    std::memset(area, 0xFF, kRamBankSize);
  } else if (s >= kShowsClock) {
    // The latched copy is shown, not the running clock: 0x10A gives index 2, the hours, repeated
    // over all 8 KiB.
    std::memset(area, mbc.latched.r[s - kShowsClock - 0x08], kRamBankSize);
  } else if (mbc.type == Mapper::kMbc2) {
    for (size_t i = 0; i < kRamBankSize; ++i) area[i] = 0xF0 | cartRam[i & 0x1FF];  // 4-bit cells: the upper half reads 1
  } else if (cartRam.size() >= kRamBankSize) {
    std::memcpy(area, cartRam.data() + s * kRamBankSize, kRamBankSize);
  } else {
    for (size_t i = 0; i < kRamBankSize; ++i) area[i] = cartRam[i % cartRam.size()];  // 2 KiB repeats
  }
}

// Copies only when the selection changes. Code that alters the contents under the same selection
// must call fillShown itself or spoil ramShown first.
void showRam() {
  const int32_t s = shownNow();
  if (s == mbc.ramShown) return;
  mbc.ramShown = s;
  fillShown();
}

bool enables(uint8_t value) { return (value & 0x0F) == 0x0A; }

// The MBC1's two registers and its mode, as its wiring turns them into banks.
void mbc1Banks() {
  const unsigned low = mbc.bank1 == 0 ? 1 : mbc.bank1;  // 0 reads as 1, the whole 5 bits compared
  const unsigned shift = mbc.multiGame ? 4 : 5;
  const unsigned lowMask = mbc.multiGame ? 0x0F : 0x1F;
  // With bank2 = 1 and bank1 = 0 this gives 0x21. In multi-game wiring bank1 = 0x10 passes the
  // zero test but masks to 0, so bank2 = 1 gives 0x10, the first bank of that game.
  mbc.highBank = static_cast<uint16_t>((mbc.bank2 << shift) | (low & lowMask));
  mbc.lowBank = static_cast<uint16_t>(mbc.mode ? mbc.bank2 << shift : 0);
}

void setRegister(uint16_t address, uint8_t value) {
  switch (mbc.type) {
    case Mapper::kMbc1:
      if (address < 0x2000) mbc.ramEnabled = enables(value);
      else if (address < 0x4000) mbc.bank1 = value & 0x1F;
      else if (address < 0x6000) mbc.bank2 = value & 0x03;
      else mbc.mode = value & 0x01;
      mbc1Banks();
      return;
    case Mapper::kMbc2:
      if (address >= 0x4000) return;
      if (address & 0x0100) {  // address bit 8 chooses the ROM bank register
        mbc.bank1 = value & 0x0F;
        mbc.highBank = mbc.bank1 == 0 ? 1 : mbc.bank1;
      } else {
        mbc.ramEnabled = enables(value);
      }
      return;
    case Mapper::kMbc3:
      if (address < 0x2000) {
        mbc.ramEnabled = enables(value);
      } else if (address < 0x4000) {
        mbc.bank1 = value & (isMbc30() ? 0xFF : 0x7F);
        mbc.highBank = mbc.bank1 == 0 ? 1 : mbc.bank1;
      } else if (address < 0x6000) {
        mbc.bank2 = value;
      } else {
        if (mbc.hasClock && mbc.mode == 0x00 && value == 0x01) {  // writing 0 then 1 latches the time
          mbc.latched = clockNow();
          if (mbc.ramShown >= kShowsClock) fillShown();
        }
        mbc.mode = value;
      }
      return;
    case Mapper::kMbc5:
      if (address < 0x2000) mbc.ramEnabled = enables(value);
      else if (address < 0x3000) mbc.bank1 = value;
      else if (address < 0x4000) mbc.romHigh = value & 0x01;
      else if (address < 0x6000) mbc.bank2 = value & (mbc.rumble ? 0x07 : 0x0F);
      mbc.highBank = static_cast<uint16_t>((mbc.romHigh << 8) | mbc.bank1);
      return;
    case Mapper::kNone: return;
  }
}

// The clock's registers brought up to CicleCounter, the second under way in clockCycles.
void settleClock() {
  // Taken before anything is stored, since clockNow and this both read the old registers and mark.
  // 10485760 pending cycles put two seconds in the registers and leave 2097152. Moving the mark
  // while halted keeps the halted time from being counted later.
  const int64_t pending = clockPendingCycles();
  mbc.clock = clockNow();
  mbc.clockCycles = pending % kClockSecond;
  mbc.clockMark = CicleCounter;
}

void writeClock(int reg, uint8_t value) {
  settleClock();
  const uint8_t v = value & kClockMasks[reg];
  mbc.clock.r[reg] = v;  // the latched copy keeps what the last latch took
  if (reg == 0) mbc.clockCycles = 0;  // writing the seconds starts a new second
  ++cartridgeRamWrites;
}

// One second of the clock, as its counters carry: a register set past its
// range counts on to its width's end before it wraps, without carrying.
void tick(ClockRegisters& c) {
  uint8_t& s = c.r[0];
  uint8_t& m = c.r[1];
  uint8_t& h = c.r[2];
  // Only 59 carries: 63 goes to 0 and leaves the minutes alone.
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
  // Bit 0 is the day's ninth bit; the halt and carry bits beside it are kept.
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

// The result can exceed one second, because whole seconds stay here until settleClock moves them
// into the registers.
int64_t clockPendingCycles() {
  if (mbc.clock.r[4] & 0x40) return mbc.clockCycles;  // halted
  return mbc.clockCycles + (CicleCounter - mbc.clockMark);
}

ClockRegisters clockNow() {
  // Works on a copy, so asking for the time changes no state.
  ClockRegisters c = mbc.clock;
  if (!(c.r[4] & 0x40)) advanceClock(c, static_cast<uint64_t>(clockPendingCycles() / kClockSecond));
  return c;
}

void StartMappers() {
  const TypeInfo info = typeInfo(Head.cart_type);
  mbc = MapperState{};
  mbc.type = info.mapper;
  mbc.battery = info.battery;
  mbc.hasClock = info.clock;
  mbc.rumble = info.rumble;
  // Any later register write recomputes highBank from bank1; left at 0, even a RAM enable would
  // switch the bank to 0.
  if (mbc.type == Mapper::kMbc5) mbc.bank1 = 1;  // the MBC5 starts with bank 1 selected
  // A 1 MiB MBC1 image with a second header (the logo) at bank 0x10 is a multi-game cartridge.
  if (mbc.type == Mapper::kMbc1 && RomData.size() == 64 * kBankSize) {
    const uint8_t* logo = RomData.data() + 0x104;
    const uint8_t* second = RomData.data() + 0x10 * kBankSize + 0x104;
    // The second test rejects a logo area filled with one repeated byte, which would match another
    // blank area without being a header.
    mbc.multiGame = std::memcmp(logo, second, 48) == 0 &&
                    std::count(logo, logo + 48, logo[0]) != 48;
  }
  cartRam.assign(mbc.type == Mapper::kMbc2 ? 0x200 : ramBytes(Head.ram_size), 0);
  mbc.clockMark = CicleCounter;
  // -2 is a value shownNow never returns, so showRam is forced to fill the area.
  mbc.ramShown = -2;
  showRam();
}

bool writeMapperRegister(uint16_t address, uint8_t value) {
  // Bank numbers are compared, not contents, so a write that selects the same bank again costs no
  // copy.
  const uint16_t lowBefore = mbc.lowBank, highBefore = mbc.highBank;
  setRegister(address, value);
  if (mbc.lowBank != lowBefore) std::memcpy(&ram[0x0000], romBankData(mbc.lowBank), kBankSize);
  showRam();
  return mbc.highBank != highBefore;
}

void writeCartridgeArea(uint16_t address, uint8_t value) {
  const int32_t s = mbc.ramShown;
  if (s < 0) return;  // disabled or absent: the write goes nowhere
  if (s >= kShowsClock) {
    writeClock(s - kShowsClock - 0x08, value);
    return;
  }
  const size_t offset = address - 0xA000u;
  size_t at, step;
  uint8_t stored = value;
  if (mbc.type == Mapper::kMbc2) {
    at = offset & 0x1FF, step = 0x200, stored = value & 0x0F;
  } else if (cartRam.size() >= kRamBankSize) {
    at = s * kRamBankSize + offset, step = kRamBankSize;
  } else {
    at = offset % cartRam.size(), step = cartRam.size();
  }
  // An unchanged byte is already right in both cartRam and ram, and isn't counted.
  if (cartRam[at] == stored) return;
  cartRam[at] = stored;
  const uint8_t shown = mbc.type == Mapper::kMbc2 ? 0xF0 | stored : stored;
  // Updates every mirror of the cell: an MBC2 write to 0xA234 starts at 0x34 and repeats each
  // 0x200, 16 times. A full 8 KiB bank is written once.
  for (size_t i = offset % step; i < kRamBankSize; i += step) ram[0xA000 + i] = shown;
  ++cartridgeRamWrites;
}

void mapperRegistersLoaded() {
  for (ClockRegisters* c : {&mbc.clock, &mbc.latched})
    for (int i = 0; i < 5; ++i) c->r[i] &= kClockMasks[i];
  mbc.romHigh &= 0x01;
  mbc.lowBank = 0;
  switch (mbc.type) {
    case Mapper::kMbc1:
      mbc.bank1 &= 0x1F, mbc.bank2 &= 0x03, mbc.mode &= 0x01;
      mbc1Banks();
      break;
    case Mapper::kMbc2:
    case Mapper::kMbc3:
      mbc.bank1 &= mbc.type == Mapper::kMbc2 ? 0x0F : isMbc30() ? 0xFF : 0x7F;
      mbc.highBank = mbc.bank1 == 0 ? 1 : mbc.bank1;
      break;
    case Mapper::kMbc5:
      mbc.bank2 &= mbc.rumble ? 0x07 : 0x0F;
      mbc.highBank = static_cast<uint16_t>((mbc.romHigh << 8) | mbc.bank1);
      break;
    case Mapper::kNone:
      mbc.highBank = 1;
      break;
  }
  std::memcpy(&ram[0x0000], romBankData(mbc.lowBank), kBankSize);
  std::memcpy(&ram[0x4000], romBankData(mbc.highBank), kBankSize);
  mbc.ramShown = -2;
  showRam();
}

void mapCartridgeRam() {
  if (!hardware.mappers) return;  // the basic setting's 0xA000-0xBFFF is plain memory
  mbc.ramShown = -2;
  showRam();
}
