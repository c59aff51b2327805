/*
 * Installs test images through LoadImage.
 */
#include <gtest/gtest.h>

#include "cartridge/rom.h"
#include "tests/support/machine_state.h"

void LoadTestImage(std::vector<uint8_t> image) {
  const std::string error = LoadImage(std::move(image), "test.gb");
  // A failure returns only from this function; the caller runs on.
  ASSERT_EQ(error, "");
}
