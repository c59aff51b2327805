/*
 * Emulates the cartridge's bank controllers and MBC3's clock by copying what they select into ram.
 * A register write updates the raw values in mbc, from which the ROM banks and the contents of
 * 0xA000-0xBFFF are derived; a write to that area goes to cartRam or the clock and is mirrored
 * back into ram. StartMappers must run first, after the image is taken, since it sizes cartRam and
 * picks the controller. The clock does not tick: its time is worked out from CicleCounter when
 * asked for.
 */
#include "cartridge/mappers.h"

#include <algorithm>
#include <cstring>

#include "base/hardware.h"
#include "base/ram.h"
#include "cartridge/image.h"

MapperState mbc;
std::vector<uint8_t> cartRam;
uint64_t cartridgeRamWrites = 0;

namespace {

constexpr size_t kRamBankSize = 0x2000;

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
    // No controller but a battery: the RAM is always selected and is still saved.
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

// The codes are not in order of size: 0x04 means 128 KiB and 0x05 means 64 KiB. Other codes mean
// no RAM.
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

// At least 1, so that a 2 KiB RAM, smaller than one bank, still gives ramBank a valid mask of 0.
size_t ramBanks() { return std::max<size_t>(1, cartRam.size() / kRamBankSize); }

// A RAM bank number as the RAM's address lines take it (every size a power of two).
AreaShown ramBank(unsigned n) {
  if (cartRam.empty()) return {};
  // A 32 KiB RAM has 4 banks, so bank 6 shows bank 2.
  return {AreaShows::kRamBank, static_cast<uint8_t>(n & (ramBanks() - 1)), 0};
}

// An MBC3 with more than 2 MiB of ROM or 32 KiB of RAM is an MBC30: 8 bits of ROM bank.
bool isMbc30() {
  return mbc.type == Mapper::kMbc3 && (RomData.size() > (2u << 20) || cartRam.size() > 0x8000);
}

// What 0xA000-0xBFFF shows, from the registers.
AreaShown shownNow() {
  if (mbc.type == Mapper::kNone) return ramBank(0);  // no controller: the RAM is always selected
  if (!mbc.ramEnabled) return {};
  switch (mbc.type) {
    case Mapper::kMbc1: return ramBank(mbc.mode ? mbc.bank2 : 0);
    case Mapper::kMbc2: return {AreaShows::kRamBank, 0, 0};
    case Mapper::kMbc3:
      // Up to 0x07 the register selects RAM; 0x08 to 0x0C select a clock register, if there is a
      // clock; anything else shows nothing.
      if (mbc.bank2 <= 0x07) return ramBank(mbc.bank2);
      if (mbc.hasClock && mbc.bank2 <= 0x0C) return {AreaShows::kClockRegister, 0, mbc.bank2};
      return {};
    default: return ramBank(mbc.bank2);
  }
}

void fillShown() {
  uint8_t* area = &ram[0xA000];
  if (mbc.shown.what == AreaShows::kNothing) {
    std::memset(area, 0xFF, kRamBankSize);
  } else if (mbc.shown.what == AreaShows::kClockRegister) {
    // The area shows the latched time, not the running one, so it stays still between latches.
    std::memset(area, mbc.latched.r[mbc.shown.clockRegister - 0x08], kRamBankSize);
  } else if (mbc.type == Mapper::kMbc2) {
    for (size_t i = 0; i < kRamBankSize; ++i) area[i] = 0xF0 | cartRam[i & 0x1FF];  // 4-bit cells: the upper half reads 1
  } else if (cartRam.size() >= kRamBankSize) {
    std::memcpy(area, cartRam.data() + mbc.shown.ramBank * kRamBankSize, kRamBankSize);
  } else {
    for (size_t i = 0; i < kRamBankSize; ++i) area[i] = cartRam[i % cartRam.size()];  // 2 KiB repeats
  }
}

void showRam() {
  const AreaShown s = shownNow();
  // Skips an 8 KiB refill when the selection is the same. This holds only because
  // writeCartridgeArea keeps ram and cartRam in step; code that changes the contents otherwise
  // must call fillShown itself.
  if (s == mbc.shown) return;
  mbc.shown = s;
  fillShown();
}

bool enables(uint8_t value) { return (value & 0x0F) == 0x0A; }

// The MBC1's two registers and its mode, as its wiring turns them into banks.
void mbc1Banks() {
  const unsigned low = mbc.bank1 == 0 ? 1 : mbc.bank1;  // 0 reads as 1, the whole 5 bits compared
  const unsigned shift = mbc.multiGame ? 4 : 5;
  const unsigned lowMask = mbc.multiGame ? 0x0F : 0x1F;
  // With bank1 5 and bank2 2 this is bank 0x45, or 0x25 on a multi-game cartridge. There bank1
  // 0x10 passes the zero test but loses its top bit, giving 0x20.
  mbc.highBank = static_cast<uint16_t>((mbc.bank2 << shift) | (low & lowMask));
  // Mode 1 moves 0x0000-0x3FFF too: bank2 2 puts bank 0x40 there, or 0x20 on a multi-game
  // cartridge.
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
        // Seven bits reach 128 banks, or 2 MiB; only the larger board decodes the eighth.
        mbc.bank1 = value & (isMbc30() ? 0xFF : 0x7F);
        mbc.highBank = mbc.bank1 == 0 ? 1 : mbc.bank1;
      } else if (address < 0x6000) {
        mbc.bank2 = value;
      } else {
        if (mbc.hasClock && mbc.mode == 0x00 && value == 0x01) {  // writing 0 then 1 latches the time
          mbc.latched = clockNow();
          // The selection has not changed, so showRam would skip the refill and the old time would
          // stay visible.
          if (mbc.shown.what == AreaShows::kClockRegister) fillShown();
        }
        // For MBC3, mode keeps the last byte written here, so a second 1 without a 0 between does
        // not latch again.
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
  // Taken before the clock fields change, because clockNow works from the same ones. With 2.5
  // seconds pending, the registers gain 2 and clockCycles keeps the half.
  const int64_t pending = clockPendingCycles();
  mbc.clock = clockNow();
  mbc.clockCycles = pending % kClockSecond;
  mbc.clockMark = CicleCounter;
}

void writeClock(int reg, uint8_t value) {
  // Settling first books the time run so far before a halt, and moves the mark so that time spent
  // halted is not counted once the clock is released.
  settleClock();
  const uint8_t v = value & kClockRegisterBits[reg];
  mbc.clock.r[reg] = v;  // the latched copy keeps what the last latch took
  if (reg == 0) mbc.clockCycles = 0;  // writing the seconds starts a new second
  ++cartridgeRamWrites;
}

}  // namespace


int64_t clockPendingCycles() {
  if (mbc.clock.r[4] & 0x40) return mbc.clockCycles;  // halted
  return mbc.clockCycles + (CicleCounter - mbc.clockMark);
}

ClockRegisters clockNow() {
  ClockRegisters c = mbc.clock;
  // Only the copy is advanced, so reading the time leaves mbc unchanged.
  if (!(c.r[4] & 0x40)) advanceClock(c, static_cast<uint64_t>(clockPendingCycles() / kClockSecond));
  return c;
}

const char* MapperBasicLacks(uint8_t cartType) {
  switch (typeInfo(cartType).mapper) {
    case Mapper::kMbc2: return "MBC2";
    case Mapper::kMbc3: return "MBC3";
    case Mapper::kMbc5: return "MBC5";
    case Mapper::kNone: case Mapper::kMbc1: break;
  }
  return nullptr;
}

void StartMappers() {
  const TypeInfo info = typeInfo(Head.cart_type);
  mbc = MapperState{};
  mbc.type = info.mapper;
  mbc.battery = info.battery;
  mbc.hasClock = info.clock;
  mbc.rumble = info.rumble;
  if (mbc.type == Mapper::kMbc5) mbc.bank1 = 1;  // the MBC5 starts with bank 1 selected
  // A 1 MiB MBC1 image with a second header (the logo) at bank 0x10 is a multi-game cartridge.
  if (mbc.type == Mapper::kMbc1 && RomData.size() == 64 * kBankSize) {
    const uint8_t* logo = RomData.data() + 0x104;
    const uint8_t* second = RomData.data() + 0x10 * kBankSize + 0x104;
    // The second condition rejects a logo area filled with one repeated byte, where a match would
    // prove nothing.
    mbc.multiGame = std::memcmp(logo, second, 48) == 0 &&
                    std::count(logo, logo + 48, logo[0]) != 48;
  }
  // MBC2 gets its 512 cells whatever the header says. The RAM must have its size before shownNow,
  // which tests for an empty one.
  cartRam.assign(mbc.type == Mapper::kMbc2 ? 0x200 : ramBytes(Head.ram_size), 0);
  mbc.clockMark = CicleCounter;
  mbc.shown = shownNow();
  // Called directly, since showRam would leave ram unfilled if the selection equalled the initial
  // one.
  fillShown();
}

bool writeMapperRegister(uint16_t address, uint8_t value) {
  const uint16_t lowBefore = mbc.lowBank, highBefore = mbc.highBank;
  setRegister(address, value);
  // The lower bank is copied here; a change of the upper one is only reported through the return
  // value.
  if (mbc.lowBank != lowBefore) std::memcpy(&ram[0x0000], romBankData(mbc.lowBank), kBankSize);
  showRam();
  return mbc.highBank != highBefore;
}

void writeCartridgeArea(uint16_t address, uint8_t value) {
  if (mbc.shown.what == AreaShows::kNothing) return;  // disabled or absent: the write goes nowhere
  if (mbc.shown.what == AreaShows::kClockRegister) {
    writeClock(mbc.shown.clockRegister - 0x08, value);
    return;
  }
  const size_t offset = address - 0xA000u;
  size_t at, step;
  uint8_t stored = value;
  if (mbc.type == Mapper::kMbc2) {
    at = offset & 0x1FF, step = 0x200, stored = value & 0x0F;
  } else if (cartRam.size() >= kRamBankSize) {
    at = mbc.shown.ramBank * kRamBankSize + offset, step = kRamBankSize;
  } else {
    // With 2 KiB, a write to 0xA805 lands in cell 5, and the loop below renews 0xA005, 0xA805,
    // 0xB005 and 0xB805.
    at = offset % cartRam.size(), step = cartRam.size();
  }
  // An unchanged cell does not count in cartridgeRamWrites.
  if (cartRam[at] == stored) return;
  cartRam[at] = stored;
  const uint8_t shown = mbc.type == Mapper::kMbc2 ? 0xF0 | stored : stored;
  for (size_t i = offset % step; i < kRamBankSize; i += step) ram[0xA000 + i] = shown;
  ++cartridgeRamWrites;
}

// Rebuilds what follows from the raw registers after they were replaced from outside: trims each
// to its width, derives both ROM banks, then copies everything into ram. RomData and cartRam must
// already be in place.
void mapperRegistersLoaded() {
  for (ClockRegisters* c : {&mbc.clock, &mbc.latched})
    for (int i = 0; i < 5; ++i) c->r[i] &= kClockRegisterBits[i];
  mbc.romHigh &= 0x01;
  // Only the MBC1 moves the lower bank, and mbc1Banks sets it again below.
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
  mbc.shown = shownNow();
  // Refilled even if the selection is the same, because the RAM behind it may differ.
  fillShown();
}

// For callers that changed cartRam or the clock directly: it refills without comparing selections.
void mapCartridgeRam() {
  if (!hardware.mappers) return;  // the basic setting's 0xA000-0xBFFF is plain memory
  mbc.shown = shownNow();
  fillShown();
}

