// Decodes an 8-bit grey PNG (what WritePng writes) for exact comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row by row, one byte a pixel
};

// Returns an empty string on success, otherwise what went wrong. A file that is
// not 8-bit grey is refused rather than converted, so that nothing is rounded.
std::string ReadGreyPng(const std::string& path, GreyImage& out);
