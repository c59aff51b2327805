/*
 * Turns the running cartridge's RAM and clock into save bytes and puts such bytes back. Saving
 * appends the clock's footer to a copy of cartRam; loading checks the total size first, then
 * restores the clock, then the RAM. Both work directly on cartRam and mbc, which the mapper code
 * owns. What the CPU reads at 0xA000-0xBFFF is a copy of that state, so a change made here has to
 * end in mapCartridgeRam.
 */
#include "cartridge/cartridge_ram.h"

#include <ctime>
#include <cstring>

#include "base/hardware.h"
#include "cartridge/mappers.h"

namespace {

constexpr size_t kFooter = 48;
constexpr size_t kOldFooter = 44;  // the same with a 32-bit time

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads an unsigned little-endian number of up to 8 bytes: 0x34 0x12 gives 0x1234.
uint64_t getLe(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

std::string sizes() {
  std::string s = std::to_string(cartRam.size());
  if (mbc.hasClock)
    s += ", " + std::to_string(cartRam.size() + kOldFooter) + " or " +
         std::to_string(cartRam.size() + kFooter);
  return s;
}

}  // namespace

bool CartridgeHasBattery() {
  return hardware.mappers && mbc.battery && (!cartRam.empty() || mbc.hasClock);
}

std::string SaveFileUnusedText(const std::string& path) {
  return "the cartridge has no battery under the " + std::string(HardwareName(hardware)) +
         " hardware; " + path + " is not used";
}

std::string SaveFileRefusedText(const std::string& reason) {
  return reason + "; the game starts with fresh RAM and the file is kept as it is";
}

size_t CartridgeSaveFileSize() {
  if (!CartridgeHasBattery()) return 0;
  return cartRam.size() + (mbc.hasClock ? kFooter : 0);
}

std::vector<uint8_t> CartridgeClockFooter(int64_t nowUnixSeconds) {
  std::vector<uint8_t> out;
  if (!hardware.mappers || !mbc.hasClock) return out;
  // The second under way counts once it is half gone: whole seconds only fit.
  ClockRegisters now = clockNow();
  // With 1.6 seconds pending, clockNow counts 1 and this step makes it 2. Bit 0x40 of the fifth
  // register halts the clock, and a halted one is not rounded.
  if (!(now.r[4] & 0x40) && clockPendingCycles() % kClockSecond >= kClockSecond / 2)
    advanceClock(now, 1);
  for (const uint8_t r : now.r) put32(out, r);
  for (const uint8_t r : mbc.latched.r) put32(out, r);
  const uint64_t stamp = static_cast<uint64_t>(nowUnixSeconds);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(stamp >> (8 * i)));
  return out;
}

std::vector<uint8_t> CartridgeSaveFile(int64_t nowUnixSeconds) {
  if (!CartridgeHasBattery()) return {};
  std::vector<uint8_t> out = cartRam;
  const std::vector<uint8_t> footer = CartridgeClockFooter(nowUnixSeconds);
  // Without a clock the footer is empty and the file is the RAM alone.
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

std::vector<uint8_t> CartridgeSaveFile() { return CartridgeSaveFile(std::time(nullptr)); }

std::string LoadCartridgeClockFooter(const uint8_t* data, size_t size, int64_t nowUnixSeconds) {
  if (!hardware.mappers || !mbc.hasClock) return "the cartridge has no clock";
  if (size != kFooter && size != kOldFooter)
    return "a clock record of " + std::to_string(size) + " bytes; it has 44 or 48";
  ClockRegisters now, latched;
  for (int i = 0; i < 5; ++i) {
    // The mask drops bits the register does not have, so a foreign file cannot bring them in.
    now.r[i] = static_cast<uint8_t>(getLe(data + 4 * i, 4) & kClockRegisterBits[i]);
    latched.r[i] = static_cast<uint8_t>(getLe(data + 20 + 4 * i, 4) & kClockRegisterBits[i]);
  }
  // The stamp follows the two sets of five 4-byte registers, at 40. The 4-byte form is widened
  // unsigned.
  const int64_t stamp = static_cast<int64_t>(getLe(data + 40, size == kFooter ? 8 : 4));
  // The difference taken unsigned: a stamp far in the past does not overflow.
  if (nowUnixSeconds >= 0 && nowUnixSeconds > stamp && !(now.r[4] & 0x40))
    advanceClock(now, static_cast<uint64_t>(nowUnixSeconds) - static_cast<uint64_t>(stamp));
  mbc.clock = now;
  mbc.latched = latched;
  // The loaded clock starts on a whole second and counts emulated time from this moment, not from
  // before the load.
  mbc.clockCycles = 0;
  mbc.clockMark = CicleCounter;
  mapCartridgeRam();
  return "";
}

std::string LoadCartridgeSaveFile(const uint8_t* data, size_t size, int64_t nowUnixSeconds) {
  if (!CartridgeHasBattery()) return "the cartridge has no battery to keep a save";
  const size_t ramSize = cartRam.size();
  const bool plain = size == ramSize;
  // A cartridge with a clock also takes the bare RAM; its clock then runs on undisturbed.
  const bool withClock = mbc.hasClock && (size == ramSize + kFooter || size == ramSize + kOldFooter);
  if (data == nullptr || (!plain && !withClock))
    return "a save file of " + std::to_string(size) + " bytes; this cartridge's has " + sizes();
  // The clock goes first so that a refused footer returns before any RAM is overwritten.
  if (withClock) {
    if (std::string error = LoadCartridgeClockFooter(data + ramSize, size - ramSize, nowUnixSeconds);
        !error.empty())
      return error;
  }
  return SetCartridgeRam(data, ramSize);
}

const std::vector<uint8_t>& CartridgeRam() { return cartRam; }

std::string SetCartridgeRam(const uint8_t* data, size_t size) {
  if (size != cartRam.size())
    return "cartridge RAM of " + std::to_string(size) + " bytes; this cartridge has " +
           std::to_string(cartRam.size());
  // An empty RAM skips the copy, as data may then be null.
  if (size > 0) std::memcpy(cartRam.data(), data, size);
  // MBC2 cells hold 4 bits, so the upper half of each byte is cleared before it is mapped.
  if (mbc.type == Mapper::kMbc2)
    for (uint8_t& cell : cartRam) cell &= 0x0F;
  mapCartridgeRam();
  return "";
}

uint8_t* CartridgeRamBytes() { return cartRam.data(); }

void CartridgeRamChanged() {
  if (!hardware.mappers) return;
  if (mbc.type == Mapper::kMbc2)
    for (uint8_t& cell : cartRam) cell &= 0x0F;  // the chip keeps 4 bits a cell
  mapCartridgeRam();
}
