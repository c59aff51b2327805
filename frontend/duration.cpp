#include "frontend/duration.h"

#include <cstring>

namespace {

// Both write backwards, ending just before buf[w], and return the new start.
// The fraction is the low prec digits of v, written without trailing zeros
// and with its point only when a digit is left; v loses those digits.
size_t writeFraction(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const unsigned digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t writeInteger(char* buf, size_t w, uint64_t v) {
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return w;
}

}  // namespace

std::string FormatDuration(int64_t nanoseconds) {
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  char buf[40];
  size_t w = sizeof buf;
  const bool negative = nanoseconds < 0;
  // Negated as unsigned so that the most negative value keeps its magnitude.
  uint64_t u = static_cast<uint64_t>(nanoseconds);
  if (negative) u = 0 - u;

  if (u < kSecond) {
    buf[--w] = 's';
    int prec;
    if (u == 0) {
      return "0s";
    } else if (u < kMicro) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      w -= 2;
      std::memcpy(buf + w, "\xC2\xB5", 2);  // the micro sign in UTF-8
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = writeFraction(buf, w, u, prec);
    w = writeInteger(buf, w, u);
  } else {
    buf[--w] = 's';
    w = writeFraction(buf, w, u, 9);
    w = writeInteger(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = writeInteger(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = writeInteger(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}
