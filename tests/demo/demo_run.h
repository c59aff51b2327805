// The demo cartridge run in lumacart-headless, and what the tests read from a
// run: the last finished frame (160x144 grey) and the address space at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/video/png_read.h"

// What the demo's source defines (roms/demo/demo.s).
inline constexpr int kPlayerSpeed = 2;      // PLAYER_SPEED, pixels a frame
inline constexpr uint8_t kTimerTac = 0x04;  // TIMER_TAC
inline constexpr uint8_t kTimerTma = 0x00;  // TIMER_TMA
inline constexpr int kCounterStep = 1;      // COUNTER_STEP, per timer interrupt

// Where the demo draws (the hardware's own addresses and the demo's layout).
inline constexpr int kStatusTop = 128;  // the window's first line
inline constexpr uint16_t kOam = 0xFE00;
inline constexpr uint16_t kShadowOam = 0xC000;  // the page the demo copies in with DMA

// One headless frame is the frame loop's budget of 69905 cycles, plus the
// overshoot of its last instruction (at most 24 cycles).
inline constexpr int64_t kHeadlessFrameMin = 69906;
inline constexpr int64_t kHeadlessFrameMax = 69905 + 24;
// An LCD frame: 154 or 155 line periods of 456 cycles, each longer by up to
// 20 cycles when an instruction runs past the line's end.
inline constexpr int64_t kLcdFrameMin = 154 * 456;
inline constexpr int64_t kLcdFrameMax = 155 * (456 + 20);

struct DemoRun {
  int status = -1;
  std::string out;           // standard output
  std::string error;         // what went wrong reading the results, empty if nothing
  GreyImage frame;           // the last frame the LCD finished
  std::vector<uint8_t> ram;  // the 65536 bytes of the address space at the end

  uint8_t pixel(int x, int y) const { return frame.pixels[static_cast<size_t>(y * 160 + x)]; }
};

// Runs the demo for the given number of frames, holding buttons as
// lumacart-headless's --hold BUTTON:FROM:TO arguments say.
DemoRun RunDemo(long frames, const std::vector<std::string>& holds = {});

std::vector<uint8_t> ReadWholeFile(const std::string& path);

// The brightness that palette gives colour number 0-3.
uint8_t Brightness(uint8_t palette, int colour);

// Colour number 0-3 of pixel (col, row) of the 8-pixel-wide tile rows at
// address: row r's two bytes at address + 2r.
int TileColour(const std::vector<uint8_t>& ram, uint16_t address, int row, int col);

// The decimal number shown by `digits` ink digits (the font's '0'-'9', drawn
// with the background palette) from window column col of status bar row
// `row`; -1 if a cell holds no digit.
int ReadStatusNumber(const DemoRun& run, int row, int col, int digits);
