/*
 * Holds the loaded cartridge image and hands out its 16 KiB banks. An image is read, checked and
 * then taken, in that order; taking it fills RomData, RomHash and Head, which the bank controllers
 * use afterwards.
 */
#include "cartridge/image.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/hardware.h"
#include "hostfiles/host_files.h"

std::vector<uint8_t> RomData;
uint64_t RomHash = 0;
rom_header Head;

// The result points into RomData or, for a bank not wholly inside the image, to one static buffer
// that the next such call overwrites, so copy it before asking again. RomData must not be empty.
const uint8_t* romBankData(unsigned n) {
  static uint8_t partial[kBankSize];
  // Rounded up to count a partial last bank. With 3 banks, bank 3 wraps to 0 on the basic machine;
  // with mappers the mask is 3, so it stays 3 and reads as 0xFF throughout.
  const size_t banks = (RomData.size() + kBankSize - 1) / kBankSize;
  // The full hardware's controllers drive as many address lines as the
  // image needs; the basic machine wraps round the banks it holds.
  const size_t bank = hardware.mappers ? n & (std::bit_ceil(banks) - 1) : n % banks;
  const size_t start = bank * kBankSize;
  // Testing start first keeps the unsigned subtraction from wrapping below zero.
  const size_t avail = start < RomData.size() ? std::min(kBankSize, RomData.size() - start) : 0;
  if (avail == kBankSize) return RomData.data() + start;
  if (avail > 0) std::memcpy(partial, RomData.data() + start, avail);
  std::memset(partial + avail, 0xFF, kBankSize - avail);
  return partial;
}

std::string CheckImage(const std::vector<uint8_t>& image, const std::string& name) {
  const size_t size = image.size();
  if (size > kMaxImageSize)
    return name + ": image of " + std::to_string(size) +
           " bytes is larger than any cartridge (at most 8388608)";
  if (size < kBankSize)
    return name + ": image of " + std::to_string(size) +
           " bytes is shorter than the 16384 bytes of bank 0";
  const uint8_t type = image[0x0147];
  if (type != 0 && size < 2 * kBankSize)
    return name + ": image of " + std::to_string(size) + " bytes of cartridge type " +
           std::to_string(type) + " is shorter than the 32768 bytes of banks 0 and 1";
  return "";
}

// The header is indexed without a length check, so the image must have passed CheckImage.
void TakeImage(std::vector<uint8_t> image) {
  RomData = std::move(image);
  RomHash = 0xCBF29CE484222325ull;
  for (const uint8_t b : RomData) RomHash = (RomHash ^ b) * 0x100000001B3ull;
  Head.title.assign(reinterpret_cast<const char*>(&RomData[0x0134]), 15);
  Head.cart_type = RomData[0x0147];
  Head.rom_size = RomData[0x0148];
  Head.ram_size = RomData[0x0149];
  Head.header_checksum = RomData[0x014D];
  Head.version = RomData[0x014C];
}

std::string ReadImage(const std::string& path, std::vector<uint8_t>& image, bool (*stop)()) {
  ReadRules rules;
  rules.limit = kMaxImageSize;
  rules.what = "image";
  rules.tooLarge = "is larger than any cartridge (at most 8388608)";
  rules.stop = stop;
  return ReadWholeFile(path, image, rules);
}

std::string TitleText(const rom_header& header) {
  // Without a zero byte find returns npos, and substr keeps the whole title.
  std::string text = header.title.substr(0, header.title.find('\0'));
  for (char& c : text)
    if (c < 0x20 || c > 0x7E) c = '?';  // a signed char above 0x7F is negative
  return text;
}

std::string HeaderText(const rom_header& header) {
  return "{title:" + header.title + " cart_type:" + std::to_string(header.cart_type) +
         " rom_size:" + std::to_string(header.rom_size) +
         " ram_size:" + std::to_string(header.ram_size) +
         " header_checksum:" + std::to_string(header.header_checksum) +
         " version:" + std::to_string(header.version) + "}";
}
