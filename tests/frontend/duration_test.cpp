/*
 * Pins FormatDuration's text for nanosecond counts from zero through the unit changes to both ends
 * of int64_t, and then checks the bytes of its micro sign separately.
 */
#include "frontend/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Duration, Notation) {
  // In the last row the magnitude is one above the largest int64_t, hence ...808s against ...807s;
  // negating that value as int64_t would overflow.
  const struct {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {-1, "-1ns"},
      {1000, "1\u00B5s"},
      {1500, "1.5\u00B5s"},
      {850000, "850\u00B5s"},
      {-850000, "-850\u00B5s"},
      {999999, "999.999\u00B5s"},
      {1000000, "1ms"},
      {1000001, "1.000001ms"},
      {16666666, "16.666666ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {1000000001, "1.000000001s"},
      {-2500000000, "-2.5s"},
      {-3200000000, "-3.2s"},
      {59999999999, "59.999999999s"},
      {60000000000, "1m0s"},
      {65000000000, "1m5s"},
      {3600000000000, "1h0m0s"},
      {3605000000000, "1h0m5s"},
      {-3723500000000, "-1h2m3.5s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ns), c.text) << c.ns;
}

TEST(Duration, MicroSignIsTheTwoByteUtf8Sequence) {
  // The escape \xB5 ends at the s, which is no hex digit.
  EXPECT_EQ(FormatDuration(850000), "850\xC2\xB5s");
}

}  // namespace
