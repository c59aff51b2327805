// The compact duration notation of the debug loop's remaining-time line:
// 0s, 999ns, 850µs, 16.666666ms, -2.5s, 1m5s, 1h0m5s. Below a second the
// largest unit that keeps the number at least 1 is used (ns, µs, ms); from a
// second up, hours and minutes lead when they are not zero (minutes always
// after hours). Decimals only as far as they are not zero.
#pragma once

#include <cstdint>
#include <string>

std::string FormatDuration(int64_t nanoseconds);
