#include "video/video.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cpu/interrupts.h"
#include "memory/memory.h"

int64_t ciclesVideo = 0;
uint8_t framebuffer[kScreenHeight * kPitch];
uint8_t* p_pixels = framebuffer;
int pitch = kPitch;
const uint8_t colors[4] = {0xFF, 0xAA, 0x55, 0x00};
uint8_t nextLine0[kPitch];
bool nextLine0Waiting = false;

namespace {

constexpr int kLineCycles = 456;
constexpr int kOamEnd = 80;        // mode 2 ends
constexpr int kTransferEnd = 252;  // mode 3 ends, H-blank begins
constexpr uint8_t kVblankLine = 144;
constexpr uint8_t kLastLine = 153;

// STAT select bit that asks for an interrupt on entering each mode; mode 3 has none.
constexpr uint8_t kModeSelect[4] = {0x08, 0x10, 0x20, 0x00};

constexpr uint8_t& Obp0 = ram[0xFF48];
constexpr uint8_t& Obp1 = ram[0xFF49];

// A tile row's two bytes interleaved: bits 2k+1 and 2k of the result hold the
// colour number of the pixel at bit index k, so the leftmost pixel is in bits 15-14.
constexpr auto kSpread = [] {
  std::array<uint16_t, 256> spread{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k) spread[b] |= static_cast<uint16_t>(((b >> k) & 1) << (2 * k));
  return spread;
}();

inline unsigned rowColours(uint8_t low, uint8_t high) { return kSpread[low] | kSpread[high] << 1; }

// Pixels as they lie in memory under one palette: one for each colour number,
// and two neighbours for each pair of colour numbers (left * 4 + right).
struct Shades {
  uint32_t pixel[4];
  uint64_t pair[16];
  explicit Shades(uint8_t palette) {
    uint8_t bytes[4][4];
    for (int c = 0; c < 4; ++c) {
      const uint8_t v = colors[(palette >> (2 * c)) & 3];
      bytes[c][0] = bytes[c][1] = bytes[c][2] = v;
      bytes[c][3] = 255;
      std::memcpy(&pixel[c], bytes[c], 4);
    }
    for (int i = 0; i < 16; ++i) {
      uint8_t two[8];
      std::memcpy(two, bytes[i >> 2], 4);
      std::memcpy(two + 4, bytes[i & 3], 4);
      std::memcpy(&pair[i], two, 8);
    }
  }
};

inline void putPixel(uint8_t* row, int x, uint32_t pixel) { std::memcpy(row + 4 * x, &pixel, 4); }
inline void putPair(uint8_t* row, int x, uint64_t pair) { std::memcpy(row + 4 * x, &pair, 8); }

// Columns [x, end) of the row, taken from one layer (background or window):
// its map at mapBase, its pixel row layerRow, starting at its pixel column col.
void drawTiles(uint8_t* row, int x, int end, uint16_t mapBase, uint8_t layerRow, uint8_t col,
               const Shades& shades) {
  const bool unsignedTiles = LcdControl & 0x10;
  const uint8_t* mapRow = &ram[mapBase + 32 * (layerRow / 8)];
  const int rowOffset = 2 * (layerRow & 7);
  while (x < end) {
    // Tile data: unsigned numbers from 0x8000, or signed ones around 0x9000.
    const uint8_t n = mapRow[col / 8];
    const int data =
        (unsignedTiles ? 0x8000 + 16 * n : 0x9000 + 16 * static_cast<int8_t>(n)) + rowOffset;
    const unsigned colours = rowColours(ram[data], ram[data + 1]);
    const int first = 7 - (col & 7);  // bit index of the first column drawn
    const int count = std::min(first + 1, end - x);
    col = static_cast<uint8_t>(col + count);  // the layer is 256 pixels wide and wraps
    if (count == 8) {
      for (int k = 0; k < 8; k += 2)
        putPair(row, x + k, shades.pair[(colours >> (12 - 2 * k)) & 15]);
    } else {
      for (int k = 0; k < count; ++k)
        putPixel(row, x + k, shades.pixel[(colours >> (2 * (first - k))) & 3]);
    }
    x += count;
  }
}

void drawBackgroundAndWindow(uint8_t* row, uint8_t line) {
  const Shades shades(Bgp);
  const bool window = (LcdControl & 0x20) && line >= Wy;
  const uint8_t left = static_cast<uint8_t>(Wx - 7);  // a WX below 7 wraps past the screen
  const int split = window ? std::min<int>(left, kScreenWidth) : kScreenWidth;

  const uint16_t bgMap = (LcdControl & 0x08) ? 0x9C00 : 0x9800;
  drawTiles(row, 0, split, bgMap, static_cast<uint8_t>(ScY + line), ScX, shades);
  if (split < kScreenWidth) {
    const uint16_t windowMap = (LcdControl & 0x40) ? 0x9C00 : 0x9800;
    drawTiles(row, split, kScreenWidth, windowMap, static_cast<uint8_t>(line - Wy), 0, shades);
  }
}

// Every entry in table order, so a later entry covers an earlier one; no
// per-line limit. Sprites cover background and window whatever attribute bit 7.
void drawSprites(uint8_t* row, uint8_t line) {
  const bool tall = LcdControl & 0x04;
  const int height = tall ? 16 : 8;
  const Shades palettes[2] = {Shades(Obp0), Shades(Obp1)};
  for (int i = 0; i < 40; ++i) {
    const uint8_t* entry = &ram[0xFE00 + 4 * i];
    const int top = entry[0] - 16;  // signed: a sprite may hang over the top or left edge
    int r = line - top;
    if (r < 0 || r >= height) continue;
    const int left = entry[1] - 8;
    if (left <= -8 || left >= kScreenWidth) continue;
    const uint8_t attributes = entry[3];
    if (attributes & 0x40) r = height - 1 - r;  // the whole sprite, both halves of a tall one
    // A tall sprite ignores bit 0 of its tile number: the top half is the even tile.
    const uint8_t tile = tall ? (entry[2] & 0xFE) : entry[2];
    const uint16_t data = static_cast<uint16_t>(0x8000 + 16 * tile + 2 * r);
    const unsigned colours = rowColours(ram[data], ram[data + 1]);
    const Shades& shades = palettes[(attributes & 0x10) ? 1 : 0];
    const bool mirrored = attributes & 0x20;
    const int end = std::min(8, kScreenWidth - left);
    for (int k = std::max(0, -left); k < end; ++k) {
      const unsigned c = (colours >> (2 * (mirrored ? k : 7 - k))) & 3;
      if (c != 0) putPixel(row, left + k, shades.pixel[c]);
    }
  }
}

void drawRow(uint8_t* row, uint8_t line) {
  if (LcdControl & 0x01) drawBackgroundAndWindow(row, line);
  if (LcdControl & 0x02) drawSprites(row, line);
}

// V-blank on lines 144-153; on a visible line, by the position within it.
inline uint8_t modeAt(uint8_t line, int64_t position) {
  if (line >= kVblankLine) return 1;
  if (position < kOamEnd) return 2;
  if (position < kTransferEnd) return 3;
  return 0;
}

// The end of a line: returns true when it finishes a frame. Out of line, so
// that UpdateGPU's common path sets up no stack frame.
[[gnu::noinline]] bool endLine() {
  ciclesVideo = 0;  // the cycles the line overshoots are dropped
  ++Ly;
  if (Ly == kVblankLine) {
    InterruptFlag |= INT_VBLANK;
    return false;
  }
  if (Ly > kLastLine) {
    Ly = 0;
    // framebuffer stays the finished frame for the host; line 0 goes aside until line 1.
    std::memcpy(nextLine0, p_pixels, kPitch);
    drawRow(nextLine0, 0);
    nextLine0Waiting = true;
    return true;
  }
  if (Ly < kVblankLine) {
    if (nextLine0Waiting) {
      std::memcpy(p_pixels, nextLine0, kPitch);
      nextLine0Waiting = false;
    }
    DrawLine();
  }
  return false;
}

}  // namespace

bool UpdateGPU(int64_t cycles) {
  ciclesVideo += cycles;
  if (!(LcdControl & 0x80)) {
    ciclesVideo = 0;
    Ly = 0;
    LcdStatus &= 0xFC;
    return false;
  }

  const uint8_t mode = modeAt(Ly, ciclesVideo);
  if (mode != (LcdStatus & 0x03)) {
    if (LcdStatus & kModeSelect[mode]) InterruptFlag |= INT_STAT;
    LcdStatus = static_cast<uint8_t>((LcdStatus & 0xFC) | mode);
  }

  if (Ly == LyC) {
    if (!(LcdStatus & 0x04)) {
      if (LcdStatus & 0x40) InterruptFlag |= INT_STAT;
      LcdStatus |= 0x04;
    }
  } else {
    LcdStatus &= 0xFB;
  }

  if (ciclesVideo < kLineCycles) return false;
  return endLine();
}

void DrawLine() {
  if (Ly >= kScreenHeight) return;
  drawRow(p_pixels + Ly * kPitch, Ly);
}
