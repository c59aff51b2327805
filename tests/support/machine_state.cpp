/*
 * Builds blank cartridge images whose banks tests can tell apart.
 */
#include "tests/support/machine_state.h"

#include <cstring>

#include "cartridge/rom.h"

std::vector<uint8_t> MakeImage(size_t size, uint8_t cartType) {
  std::vector<uint8_t> image(size, 0x00);
  // The number wraps at a byte: bank 256 gets 0.
  for (size_t bank = 0; bank * kBankSize < size; ++bank)
    image[bank * kBankSize] = static_cast<uint8_t>(bank);
  if (size > 0x0147) image[0x0147] = cartType;
  return image;
}
