/*
 * Packs the frame into one grey byte a pixel and has libpng's simplified API encode it in one
 * call, to a path or an open stream, with libpng's own message in the text of a failure.
 */
#include "video/png_writer.h"

#include <png.h>

#include <cstring>
#include <vector>

#include "video/video.h"

namespace {

std::vector<uint8_t> greyPixels(const uint8_t* frame) {
  std::vector<uint8_t> grey(kScreenWidth * kScreenHeight);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = frame[4 * i];  // bytes 0-2 are equal
  return grey;
}

png_image greyImage() {
  png_image image;
  // libpng needs the opaque pointer null before a write, and flags left unset would hold stray
  // values.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kScreenWidth;
  image.height = kScreenHeight;
  image.format = PNG_FORMAT_GRAY;
  return image;
}

}  // namespace

std::string WritePng(const std::string& path, const uint8_t* frame) {
  const std::vector<uint8_t> grey = greyPixels(frame);
  png_image image = greyImage();
  // The stride counts components, one a pixel in grey, so it is kScreenWidth, not four times that.
  if (!png_image_write_to_file(&image, path.c_str(), 0, grey.data(), kScreenWidth, nullptr))
    return "cannot write " + path + ": " + image.message;
  return "";
}

std::string WritePng(std::FILE* file, const std::string& name, const uint8_t* frame) {
  const std::vector<uint8_t> grey = greyPixels(frame);
  png_image image = greyImage();
  // The image starts at the stream's current position, as nothing here rewinds it.
  if (!png_image_write_to_stdio(&image, file, 0, grey.data(), kScreenWidth, nullptr))
    return "cannot write " + name + ": " + image.message;
  return "";
}
