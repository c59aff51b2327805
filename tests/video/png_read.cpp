/*
 * Decodes through libpng's simplified API: the header first, so the format is checked before out
 * changes, then the pixels.
 */
#include "tests/video/png_read.h"

#include <png.h>

#include <cstring>

std::string ReadGreyPng(const std::string& path, GreyImage& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return "cannot read " + path + ": " + image.message;
  if (image.format != PNG_FORMAT_GRAY) {
    // Returning before png_image_finish_read, which would release the read state, means it has to
    // be freed here.
    png_image_free(&image);
    return path + " is not an 8-bit grey PNG";
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
    return "cannot decode " + path + ": " + image.message;
  return "";
}
