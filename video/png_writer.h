// Writes a 160x144 frame in the framebuffer's layout (4 bytes a pixel, rows of
// 640 bytes, bytes 0-2 the pixel's brightness) as an 8-bit grey PNG.
#pragma once

#include <cstdint>
#include <string>

// Returns an empty string on success, otherwise what went wrong.
std::string WritePng(const std::string& path, const uint8_t* frame);
