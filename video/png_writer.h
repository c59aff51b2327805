// Writes a 160x144 frame in the framebuffer's layout (4 bytes a pixel, rows of
// 640 bytes, bytes 0-2 the pixel's brightness) as an 8-bit grey PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Returns an empty string on success, otherwise what went wrong.
std::string WritePng(const std::string& path, const uint8_t* frame);

// The same into a file already open for writing; name is used in messages.
// The file is left open, and may hold part of the image after a failure.
std::string WritePng(std::FILE* file, const std::string& name, const uint8_t* frame);
