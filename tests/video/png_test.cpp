// The PNG writer: a frame in the framebuffer's layout becomes a 160x144 grey
// image whose decoded pixels are the frame's brightness bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/video/png_read.h"
#include "video/png_writer.h"
#include "video/video.h"

namespace {

TEST(PngWriter, DecodedPixelsAreTheFramesBrightness) {
  std::vector<uint8_t> frame(kScreenHeight * kPitch);
  std::vector<uint8_t> expected(kScreenWidth * kScreenHeight);
  const uint8_t greys[4] = {0xFF, 0xAA, 0x55, 0x00};
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      // The shade steps every three columns and by one more each row, so row 0 starts FF FF FF AA
      // and row 1 AA AA AA 55; swapped axes or a wrong row stride would not match.
      const uint8_t v = greys[(x / 3 + y) % 4];
      uint8_t* p = &frame[y * kPitch + 4 * x];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
      // One byte a pixel with rows packed, while frame holds four bytes a pixel and rows kPitch
      // bytes apart.
      expected[y * kScreenWidth + x] = v;
    }
  const std::string path = testing::TempDir() + "png_writer_frame.png";
  ASSERT_EQ(WritePng(path, frame.data()), "");

  GreyImage image;
  ASSERT_EQ(ReadGreyPng(path, image), "");
  EXPECT_EQ(image.width, kScreenWidth);
  EXPECT_EQ(image.height, kScreenHeight);
  EXPECT_EQ(image.pixels, expected);
  std::remove(path.c_str());
}

TEST(PngWriter, ReportsAPathThatCannotBeWritten) {
  const std::vector<uint8_t> frame(kScreenHeight * kPitch, 0xFF);
  const std::string path = testing::TempDir() + "no-such-folder/out.png";
  const std::string error = WritePng(path, frame.data());
  // The message has to contain the path, so an empty string, which means success, fails here too.
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

}  // namespace
