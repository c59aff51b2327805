/*
 * Runs the headless emulator as a child process on the demo cartridge and loads its screenshot and
 * RAM dump into a DemoRun. The helpers then interpret the pixels with the tile data and palette
 * found in that same dump, so a number can be read off the screen without a stored picture of the
 * digits.
 */
#include "tests/demo/demo_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// A file name no other test process uses at the same time.
std::string tempPath(const std::string& suffix) {
  static std::atomic<int> count{0};
  return testing::TempDir() + "demo-" + std::to_string(getpid()) + "-" + std::to_string(count++) +
         suffix;
}

constexpr uint8_t kColors[4] = {0xFF, 0xAA, 0x55, 0x00};
constexpr uint8_t kTileDigit0 = 0x10;  // '0' - 0x20: the font's ink digits

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which RunDemo's size check then reports.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

DemoRun RunDemo(long frames, const std::vector<std::string>& holds) {
  DemoRun run;
  const std::string shot = tempPath(".png");
  const std::string dump = tempPath(".ram");
  std::string command = quoted(LUMACART_HEADLESS) + " --frames " + std::to_string(frames);
  for (const std::string& hold : holds) command += " --hold " + hold;
  command += " --screenshot " + quoted(shot) + " --dump-ram " + quoted(dump) + " " +
             quoted(LUMACART_DEMO_IMAGE) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    run.error = "cannot run " + command;
    return run;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // The pipe is read to its end before this wait, since a child blocked on a full pipe would never
  // exit.
  const int wait = pclose(pipe);
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  // The first problem found reading the results stays in error; a non-zero exit code shows only in
  // status.
  run.error = ReadGreyPng(shot, run.frame);
  if (run.error.empty() && (run.frame.width != 160 || run.frame.height != 144))
    run.error = "the screenshot is not 160x144";
  run.ram = ReadWholeFile(dump);
  if (run.error.empty() && run.ram.size() != 0x10000) run.error = "the RAM dump is not 64 KiB";
  std::filesystem::remove(shot);
  std::filesystem::remove(dump);
  return run;
}

// For palette 0xE4 and colour 2, 0xE4 >> 4 is 0x0E, whose low two bits are 2, so the result is
// 0x55.
uint8_t Brightness(uint8_t palette, int colour) { return kColors[(palette >> (2 * colour)) & 3]; }

int TileColour(const std::vector<uint8_t>& ram, uint16_t address, int row, int col) {
  const uint8_t lo = ram[static_cast<uint16_t>(address + 2 * row)];
  const uint8_t hi = ram[static_cast<uint16_t>(address + 2 * row + 1)];
  const int bit = 7 - col;
  // With lo 0x3C and hi 0x7E, column 1 is bit 6: hi gives 1 and lo gives 0, so the colour is 2.
  return ((hi >> bit) & 1) * 2 + ((lo >> bit) & 1);
}

// Indexes the dump and the frame without checking their sizes, so run.error must be empty before
// the call.
int ReadStatusNumber(const DemoRun& run, int row, int col, int digits) {
  const uint8_t bgp = run.ram[0xFF47];
  int number = 0;
  for (int i = 0; i < digits; ++i) {
    const int left = 8 * (col + i), top = kStatusTop + 8 * row;
    int found = -1;
    for (int d = 0; d < 10 && found < 0; ++d) {
      // Digit 3 is tile 0x13, whose 16 bytes start at 0x8130.
      const uint16_t tile = static_cast<uint16_t>(0x8000 + 16 * (kTileDigit0 + d));
      bool same = true;
      for (int y = 0; y < 8 && same; ++y)
        for (int x = 0; x < 8 && same; ++x)
          same = run.pixel(left + x, top + y) == Brightness(bgp, TileColour(run.ram, tile, y, x));
      if (same) found = d;
    }
    if (found < 0) return -1;
    number = number * 10 + found;
  }
  return number;
}
