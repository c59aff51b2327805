// halt_bug.gb on the full hardware, judged by its screen: the cartridge has
// no RAM to report in, so its picture is compared with the one a person has
// looked at (the table of cases and "Passed").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "tests/video/png_read.h"
#include "video/video.h"

namespace {

TEST(HaltBug, ScreenShowsEveryCasePassed) {
  const std::string rom = std::string(LUMACART_SHARED_DIR) + "/testroms/halt_bug.gb";
  if (!std::filesystem::exists(rom)) GTEST_SKIP() << "test cartridge not found: " << rom;
  std::ifstream in(rom, std::ios::binary);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(StartMachine(image, rom, kFullHardware), "");
  FrameHost host;
  host.keepsLastFrame = true;
  for (int frame = 0; frame < 300; ++frame) RunFrame(host);

  GreyImage expected;
  ASSERT_EQ(ReadGreyPng(std::string(LUMACART_REFERENCE_DIR) + "/halt_bug.png", expected), "");
  ASSERT_EQ(expected.width, kScreenWidth);
  ASSERT_EQ(expected.height, kScreenHeight);
  const uint8_t* frame = LastFrame();
  int differing = 0;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      if (frame[y * kPitch + 4 * x] != expected.pixels[y * kScreenWidth + x]) ++differing;
  EXPECT_EQ(differing, 0);
  ClearMachine();
}

}  // namespace
