#include "video/video.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cpu/cpu.h"
#include "cpu/interrupts.h"
#include "base/hardware.h"
#include "memory/memory.h"
#include "video/picture.h"

int64_t ciclesVideo = 0;
bool lcdOnLastLine = false;
uint8_t framebuffer[kScreenHeight * kPitch];
uint8_t* p_pixels = framebuffer;
const uint8_t colors[4] = {0xFF, 0xAA, 0x55, 0x00};
uint8_t nextLine0[kPitch];
bool nextLine0Waiting = false;
uint64_t lcdQuietFrom = 0;
uint64_t lcdQuietSpan = 0;
uint32_t lcdQuietCells = 0;
bool reuseRows = true;
DrawnRows drawnRows;

namespace {

// The second buffer. Under keepLastFrame the LCD draws a frame into one of
// framebuffer and spareFrame while the other holds the last finished frame
// (drawingAside), each buffer with its own row records, so nothing is copied
// when a frame finishes; a row of the drawing buffer not yet reached this
// frame (touched clear) stands for the same row of the finished one.
uint8_t spareFrame[kScreenHeight * kPitch];
uint8_t* const buffers[2] = {framebuffer, spareFrame};
unsigned drawing = 0;       // p_pixels is buffers[drawing]
bool drawingAside = false;  // buffers[drawing ^ 1] holds the last finished frame
bool touched[kScreenHeight];

uint8_t* rowOf(unsigned buffer, unsigned y) { return buffers[buffer] + y * kPitch; }

// The row a stopped LCD shows black (-1: none), and what the LCD left in it.
int stoppedRow = -1;
uint8_t stoppedRowPixels[kPitch];

void copyRow(unsigned from, unsigned y) {
  std::memcpy(rowOf(from ^ 1, y), rowOf(from, y), kPitch);
  drawnRows.rows[from ^ 1][y] = drawnRows.rows[from][y];
}

// Before row y of the drawing buffer is drawn or found as it would be drawn.
inline void takeRow(unsigned y) {
  if (!drawingAside) {
    if (!keepLastFrame) return;
    drawingAside = true;
    drawing ^= 1;
    p_pixels = buffers[drawing];
    std::fill(std::begin(touched), std::end(touched), false);
  }
  touched[y] = true;
}

// The drawing buffer whole: rows it has not reached this frame taken from the finished one.
void fillUntouched() {
  bool moved = false;
  for (unsigned y = 0; y < kScreenHeight; ++y)
    if (!touched[y]) copyRow(drawing ^ 1, y), touched[y] = true, moved = true;
  if (moved) pictureRowsMoved();
}

}  // namespace

bool keepLastFrame = false;

void keepFrameRow(unsigned y) { takeRow(y); }

unsigned DrawingBuffer() { return drawing; }

const uint8_t* RowBeforeDrawing(unsigned y) {
  return rowOf(drawingAside && !touched[y] ? drawing ^ 1 : drawing, y);
}

void FrameBufferFinished() {
  if (!drawingAside) return;
  fillUntouched();
  drawingAside = false;
}

void CopyRowFromOtherBuffer(unsigned y) {
  std::memcpy(rowOf(drawing, y), rowOf(drawing ^ 1, y), kPitch);
}

void restartLastFrame() {
  stoppedRow = -1;
  // A frame a host was handed before, whichever buffer it is, shows what framebuffer now holds.
  for (unsigned y = 0; y < kScreenHeight; ++y) copyRow(0, y);
  pictureRowsMoved();
  drawing = 0;
  drawingAside = false;
  p_pixels = framebuffer;
}

const uint8_t* LastFrame() { return buffers[drawingAside ? drawing ^ 1 : drawing]; }

void KeepLastFrame(bool keep) {
  keepLastFrame = keep;
  if (keep || (!drawingAside && drawing == 0)) return;
  if (drawingAside) fillUntouched();
  if (drawing == 1)
    for (unsigned y = 0; y < kScreenHeight; ++y) copyRow(1, y);
  pictureRowsMoved();
  drawing = 0;
  drawingAside = false;
  p_pixels = framebuffer;
}

void CopyFrameBuffer(uint8_t* out) {
  for (unsigned y = 0; y < kScreenHeight; ++y)
    std::memcpy(out + y * kPitch,
                static_cast<int>(y) == stoppedRow
                    ? stoppedRowPixels
                    : rowOf(drawingAside && !touched[y] ? drawing ^ 1 : drawing, y),
                kPitch);
}

bool LcdStoppedOnLine(unsigned line) {
  if (line >= kScreenHeight) return false;
  if (hardware.picture) pictureSettle();  // a line worked out whole shows the pixels out so far
  FrameBufferFinished();                  // the drawing buffer made whole: the screen as it stands
  uint8_t* row = p_pixels + line * kPitch;
  std::memcpy(stoppedRowPixels, row, kPitch);
  stoppedRow = static_cast<int>(line);
  const uint8_t black[4] = {colors[3], colors[3], colors[3], 255};
  for (int x = 0; x < kScreenWidth; ++x) std::memcpy(row + 4 * x, black, 4);
  return true;
}

void LcdStoppedLineEnds() {
  if (stoppedRow < 0) return;
  std::memcpy(p_pixels + stoppedRow * kPitch, stoppedRowPixels, kPitch);
  stoppedRow = -1;
}

namespace {

// STAT select bit that asks for an interrupt on entering each mode; mode 3 has none.
constexpr uint8_t kModeSelect[4] = {0x08, 0x10, 0x20, 0x00};

constexpr uint8_t& Obp0 = ram[0xFF48];
constexpr uint8_t& Obp1 = ram[0xFF49];

// The pixel of each colour number under one palette, as it lies in memory.
struct Shades {
  uint32_t pixel[4];
  explicit Shades(uint8_t palette) {
    for (int c = 0; c < 4; ++c) {
      const uint8_t v = colors[(palette >> (2 * c)) & 3];
      const uint8_t bytes[4] = {v, v, v, 255};
      std::memcpy(&pixel[c], bytes, 4);
    }
  }
};

// Where in a Quads table the two halves of a tile row lie, in bytes: the
// left half at entry (high & 0xF0) | low >> 4, the right half at entry
// (high << 4 & 0xF0) | (low & 0x0F), the left in bits 15-0, the right in bits
// 31-16. Row 0 holds low's part, row 1 high's; the two are or-ed together.
constexpr auto kQuadAt = [] {
  std::array<std::array<uint32_t, 256>, 2> at{};
  for (uint32_t b = 0; b < 256; ++b) {
    at[0][b] = 16 * (b >> 4) | 16 * (b & 0x0F) << 16;
    at[1][b] = 16 * (b & 0xF0) | 16 * (b << 4 & 0xF0) << 16;
  }
  return at;
}();

// Four neighbouring pixels under one palette, for every half tile row: entry
// (high nibble << 4) | low nibble holds the pixels whose colour numbers take
// bit 1 from the high nibble and bit 0 from the low one, leftmost first.
struct Quads {
  alignas(16) uint8_t quad[256][16];
  int palette = -1;
  void build(uint8_t newPalette) {
    const Shades shades(newPalette);
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < 4; ++k) {
        const unsigned c = colourNumber(i & 0x0F, i >> 4, 3 - k);
        std::memcpy(&quad[i][4 * k], &shades.pixel[c], 4);
      }
    palette = newPalette;
  }
  // The eight pixels of a tile row with bytes low and high, 32 bytes at out.
  void put(uint8_t* out, uint8_t low, uint8_t high) const {
    const uint32_t at = kQuadAt[0][low] | kQuadAt[1][high];
    std::memcpy(out, &quad[0][0] + (at & 0xFFFF), 16);
    std::memcpy(out + 16, &quad[0][0] + (at >> 16), 16);
  }
};

// A few palettes' tables, so a program that switches palettes between lines
// rebuilds none while it keeps to a handful of them.
Quads quadCache[4];
unsigned quadNext = 0;

const Quads& quadsFor(uint8_t palette) {
  for (const Quads& q : quadCache)
    if (q.palette == palette) return q;
  Quads& q = quadCache[quadNext];
  quadNext = (quadNext + 1) % 4;
  q.build(palette);
  return q;
}

// Whole pixels of a cut tile row, 4 to 32 bytes: two fixed copies that may
// overlap, where a copy of any length would go byte by byte.
inline void putPart(uint8_t* out, const uint8_t* from, size_t bytes) {
  if (bytes >= 16) {
    std::memcpy(out, from, 16);
    std::memcpy(out + bytes - 16, from + bytes - 16, 16);
  } else if (bytes >= 8) {
    std::memcpy(out, from, 8);
    std::memcpy(out + bytes - 8, from + bytes - 8, 8);
  } else {
    std::memcpy(out, from, 4);
  }
}

// Columns [x, end) of the row, taken from one layer (background or window):
// its map at mapBase, its pixel row layerRow, starting at its pixel column col.
void drawTiles(uint8_t* row, int x, int end, uint16_t mapBase, uint8_t layerRow, uint8_t col,
               const Quads& quads) {
  const uint8_t* mapRow = &ram[mapBase + 32 * (layerRow / 8)];
  const LayerTiles tileData = layerTiles(LcdControl);
  const uint8_t* tiles = &ram[tileData.base] + 2 * (layerRow & 7);
  const unsigned flip = tileData.flip;
  unsigned column = col / 8u;  // the layer is 32 tiles wide and wraps
  auto tileRow = [&](uint8_t* out) {
    const uint8_t* data = tiles + 16 * (mapRow[column++ & 31] ^ flip);
    quads.put(out, data[0], data[1]);
  };
  uint8_t* out = row + 4 * x;
  uint8_t* const stop = row + 4 * end;
  uint8_t part[32];
  if (const unsigned skip = col & 7u; skip != 0 && out < stop) {  // a tile cut by the left edge
    const size_t bytes = std::min<size_t>(4 * (8 - skip), stop - out);
    tileRow(part);
    putPart(out, part + 4 * skip, bytes);
    out += bytes;
  }
  for (; stop - out >= 32; out += 32) tileRow(out);
  if (out < stop) {  // a tile cut by the right edge or the window
    tileRow(part);
    putPart(out, part, stop - out);
  }
}

// The two maps as they were last drawn whole, 256 pixels a row: row r of
// kept[m] is pixel row r of map m, under one tile data select and one
// palette. A kept row stands for the map row and the tile data while their
// change counts are as they were when it was drawn, so a line of a layer is
// copied out of it, from any scroll position, rather than decoded tile by
// tile. Each map has its own rows: a program mostly shows the background from
// one and the window from the other, and both may show the same layer row.
struct KeptRow {
  uint64_t tiles = ~uint64_t{0};  // videoVersions[0]; no count of changes reaches ~0
  uint64_t mapRow = 0;            // the change count of the map row
  uint32_t look = 0;              // the tile data select and the palette
  bool drawn = false;             // pixels holds the row; until then it is only seen
};
struct KeptLayer {
  alignas(64) uint8_t pixels[256][256 * 4];
  KeptRow rows[256];
} kept[2];  // the map at 0x9800, the map at 0x9C00

// Whole pixels, 4 bytes or more: 16-byte copies, the last one ending at the
// end. Rows are short, and a call to memcpy or a string move starts slower
// than such a run of copies finishes.
inline void copyPixels(uint8_t* out, const uint8_t* from, size_t bytes) {
  if (bytes < 16) {
    putPart(out, from, bytes);
    return;
  }
  size_t i = 0;
  for (; i + 64 < bytes; i += 64) std::memcpy(out + i, from + i, 64);
  for (; i + 16 < bytes; i += 16) std::memcpy(out + i, from + i, 16);
  std::memcpy(out + bytes - 16, from + bytes - 16, 16);
}

// Columns [x, end) of the row from the layer whose map is at mapBase, pixel
// row layerRow from its pixel column col. A layer row is drawn whole into
// kept only when it is seen a second time unchanged: a program that changes
// its tiles or maps every frame pays a comparison a line, not whole rows.
void drawLayer(uint8_t* row, int x, int end, uint16_t mapBase, uint8_t layerRow, uint8_t col) {
  if (!reuseRows) {
    drawTiles(row, x, end, mapBase, layerRow, col, quadsFor(Bgp));
    return;
  }
  KeptLayer& layer = kept[mapBase == 0x9C00];
  KeptRow& seen = layer.rows[layerRow];
  const uint64_t tiles = videoVersions[0];
  const uint64_t mapRow = videoVersions[1 + (mapBase - 0x9800) / 32 + layerRow / 8];
  const uint32_t look = (LcdControl & 0x10) | uint32_t{Bgp} << 8;
  if (seen.tiles != tiles || seen.mapRow != mapRow || seen.look != look) {
    seen = {tiles, mapRow, look, false};
    drawTiles(row, x, end, mapBase, layerRow, col, quadsFor(Bgp));
    return;
  }
  uint8_t* const pixels = layer.pixels[layerRow];
  if (!seen.drawn) {
    drawTiles(pixels, 0, 256, mapBase, layerRow, 0, quadsFor(Bgp));
    seen.drawn = true;
  }
  // The layer wraps: what passes its right edge comes from its left.
  const size_t bytes = 4 * static_cast<size_t>(end - x);
  const size_t first = std::min<size_t>(bytes, 4 * (256 - col));
  copyPixels(row + 4 * x, pixels + 4 * col, first);
  if (first < bytes) copyPixels(row + 4 * x + first, pixels, bytes - first);
}

void drawBackgroundAndWindow(uint8_t* row, uint8_t line) {
  const bool window = (LcdControl & 0x20) && line >= Wy;
  const uint8_t left = static_cast<uint8_t>(Wx - 7);  // a WX below 7 wraps past the screen
  const int split = window ? std::min<int>(left, kScreenWidth) : kScreenWidth;

  if (split > 0)
    drawLayer(row, 0, split, backgroundMap(LcdControl), static_cast<uint8_t>(ScY + line), ScX);
  if (split < kScreenWidth)
    drawLayer(row, split, kScreenWidth, windowMap(LcdControl), static_cast<uint8_t>(line - Wy), 0);
}

// A byte with its bits in the opposite order: the row of a mirrored sprite.
constexpr auto kReversed = [] {
  std::array<uint8_t, 256> reversed{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k)
      if ((b >> k) & 1) reversed[b] |= static_cast<uint8_t>(0x80 >> k);
  return reversed;
}();

// For each pattern of four opaque pixels (bit 3 the leftmost), all ones in
// the lanes of those pixels.
alignas(16) constexpr auto kOpaqueLanes = [] {
  std::array<std::array<uint32_t, 4>, 16> lanes{};
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 4; ++k) lanes[b][k] = ((b >> (3 - k)) & 1) ? 0xFFFFFFFFu : 0u;
  return lanes;
}();

// All ones in the lane of pixel k (0 the leftmost) of a tile row whose opaque pixels are opaque.
inline uint32_t opaqueLane(unsigned opaque, int k) {
  return kOpaqueLanes[k < 4 ? opaque >> 4 : opaque & 0x0F][k & 3];
}

// The entries on each line for one OAM and one sprite height, worked out
// for all lines at once: a program mostly fills OAM once a frame, in V-blank.
// Like a kept layer row, the table is made only when OAM is seen a second
// time unchanged, so a program that changes OAM every line pays a
// comparison a line.
struct SpriteLines {
  uint64_t oam = ~uint64_t{0};  // videoVersions[kOamVersion]; no count of changes reaches ~0
  unsigned height = 0;
  bool made = false;
  uint64_t entries[256];
} spriteLines;

}  // namespace

uint64_t entriesFor(const uint8_t* oam, unsigned line, unsigned height) {
  if (!reuseRows) return entriesOnLine(oam, line, height);
  SpriteLines& s = spriteLines;
  if (s.oam != videoVersions[kOamVersion] || s.height != height) {
    s.oam = videoVersions[kOamVersion], s.height = height, s.made = false;
    return entriesOnLine(oam, line, height);
  }
  if (!s.made) {
    // An entry with top row Y - 16 has rows on the lines from there, modulo 256.
    std::memset(s.entries, 0, sizeof s.entries);
    for (unsigned i = 0; i < 40; ++i)
      for (unsigned r = 0; r < height; ++r)
        s.entries[static_cast<uint8_t>(oam[4 * i] - 16 + r)] |= uint64_t{1} << i;
    s.made = true;
  }
  return s.entries[line];
}

namespace {

// Every entry in table order, so a later entry covers an earlier one; no
// per-line limit. Sprites cover background and window whatever attribute bit 7.
// entries: the entries with a row on the line (entriesFor).
void drawSprites(uint8_t* row, uint8_t line, uint64_t entries) {
  const bool tall = LcdControl & 0x04;
  const unsigned height = spriteHeight(LcdControl);
  const uint8_t* oam = &ram[0xFE00];

  for (; entries != 0; entries &= entries - 1) {
    const uint8_t* entry = &oam[4 * std::countr_zero(entries)];
    if (!spriteColumnsOnScreen(entry[1])) continue;
    const int left = entry[1] - 8;
    const uint8_t attributes = entry[3];
    unsigned r = static_cast<uint8_t>(line + 16u - entry[0]);
    if (attributes & 0x40) r = height - 1 - r;  // the whole sprite, both halves of a tall one
    // A tall sprite ignores bit 0 of its tile number: the top half is the even tile.
    const uint8_t tile = tall ? (entry[2] & 0xFE) : entry[2];
    const uint8_t* data = &ram[0x8000 + 16 * tile + 2 * r];
    uint8_t low = data[0], high = data[1];
    if ((low | high) == 0) continue;  // a row of colour 0 is all transparent
    if (attributes & 0x20) low = kReversed[low], high = kReversed[high];
    // The eight pixels under the sprite's palette, and over the row where
    // their colour number is not 0.
    alignas(16) uint32_t pixels[8];
    quadsFor((attributes & 0x10) ? Obp1 : Obp0).put(reinterpret_cast<uint8_t*>(pixels), low, high);
    const unsigned opaque = low | high;
    if (left >= 0 && left <= kScreenWidth - 8) [[likely]] {
      uint8_t* const cells = row + 4 * left;
      alignas(16) uint32_t under[8];
      std::memcpy(under, cells, sizeof under);
      for (int k = 0; k < 8; ++k) {
        const uint32_t take = opaqueLane(opaque, k);
        under[k] = (pixels[k] & take) | (under[k] & ~take);
      }
      std::memcpy(cells, under, sizeof under);
      continue;
    }
    const int end = std::min(8, kScreenWidth - left);  // a sprite cut by an edge
    for (int k = std::max(0, -left); k < end; ++k)
      if (opaqueLane(opaque, k) != 0) std::memcpy(row + 4 * (left + k), &pixels[k], 4);
  }
}

// Puts in record everything row `line`'s pixels depend on besides the line
// itself: the registers and the change counts of the memory cells it reads.
// Returns whether the record held all of it already.
bool updateRecord(RowRecord& record, uint8_t line, uint64_t entries) {
  bool same = true;
  auto set = [&same](uint64_t& field, uint64_t value) {
    same &= field == value;
    field = value;
  };
  // LCDC, SCY, SCX and BGP; OBP0, OBP1, WY and WX. Drawing reads none of
  // STAT, LY, LYC and DMA.
  uint16_t scroll;
  uint32_t high;
  std::memcpy(&scroll, &ram[0xFF42], sizeof scroll);
  std::memcpy(&high, &ram[0xFF48], sizeof high);
  const uint8_t lcdc = LcdControl;
  set(record.registers[0], lcdc | uint64_t{scroll} << 8 | uint64_t{Bgp} << 24);
  set(record.registers[1], high);
  set(record.tiles, videoVersions[0]);
  const unsigned bgRow = ((lcdc & 0x08) ? 32 : 0) + static_cast<uint8_t>(ScY + line) / 8;
  set(record.backgroundRow, videoVersions[1 + bgRow]);
  uint64_t windowRow = 0;
  if ((lcdc & 0x20) && line >= Wy && static_cast<uint8_t>(Wx - 7) < kScreenWidth)
    windowRow = videoVersions[1 + ((lcdc & 0x40) ? 32 : 0) + static_cast<uint8_t>(line - Wy) / 8];
  set(record.windowRow, windowRow);
  // The sprites: which entries are on the line, and their change counts. As
  // each count only grows, an equal sum over the same entries means each
  // of them is as it was.
  uint64_t changes = 0;
  for (uint64_t e = entries; e != 0; e &= e - 1)
    changes += videoVersions[kSpriteVersions + std::countr_zero(e)];
  set(record.sprites, entries);
  set(record.spriteChanges, changes);
  return same;
}

// Whether rows are worth recording. A program that scrolls or moves sprites
// every frame leaves hardly a row to reuse, and recording each costs more
// than the few it saves: after two frames in a row with less than
// kWorthwhile rows reused each (one would stop a program that scrolls every
// second frame), rows go unrecorded for kRest frames, then are recorded
// again (the first frame of that only records). Only a hint: an unrecorded
// row's record matches nothing, so what is drawn is the same either way.
constexpr unsigned kWorthwhile = 16, kRest = 16;
constexpr uint64_t kNoRecord = ~uint64_t{0};  // no count of changes reaches it
struct {
  bool recording = true, priming = false;
  unsigned reused = 0, rest = 0, poorFrames = 0;
} reuseHint;

// At each frame's end, while rows are reused at all.
void judgeReuse() {
  if (!reuseRows) return;
  if (reuseHint.recording) {
    if (reuseHint.priming) {
      reuseHint.priming = false;
    } else if (reuseHint.reused >= kWorthwhile) {
      reuseHint.poorFrames = 0;
    } else if (++reuseHint.poorFrames == 2) {
      reuseHint.recording = false, reuseHint.rest = kRest, reuseHint.poorFrames = 0;
    }
    reuseHint.reused = 0;
  } else if (--reuseHint.rest == 0) {
    reuseHint.recording = reuseHint.priming = true;
  }
}

// Draws line into row, unless record, the record of the row's last drawing,
// shows that the row holds those pixels already. Drawing again onto what a
// drawing left changes nothing, even where the background is off: the
// sprites set the same pixels to the same values.
void drawRow(uint8_t* row, uint8_t line, RowRecord& record) {
  const uint64_t entries =
      (LcdControl & 0x02) ? entriesFor(&ram[0xFE00], line, spriteHeight(LcdControl)) : 0;
  if (!reuseHint.recording) {
    record.tiles = kNoRecord;
  } else if (updateRecord(record, line, entries) && reuseRows) {
    ++reuseHint.reused;
    return;
  }
  if (LcdControl & 0x01) drawBackgroundAndWindow(row, line);
  if (entries != 0) drawSprites(row, line, entries);
}

// The positions over which each mode holds, as lcdModeAt decides it: [from, until).
constexpr int64_t kQuietFrom[4] = {kTransferEnd, INT64_MIN, INT64_MIN, kOamEnd};
constexpr int64_t kQuietUntil[4] = {kLineCycles, kLineCycles, kOamEnd, kTransferEnd};

// The end of a line: returns true when it finishes a frame.
[[gnu::noinline]] bool endLine() {
  ciclesVideo = 0;  // the cycles the line overshoots are dropped
  ++Ly;
  if (Ly == kVblankLine) {
    InterruptFlag |= INT_VBLANK;
    return false;
  }
  if (Ly > kLastLine) {
    Ly = 0;
    // The drawing buffer stays the finished frame for the host; line 0 goes aside until line 1.
    FrameBufferFinished();
    std::memcpy(nextLine0, p_pixels, kPitch);
    judgeReuse();
    drawnRows.line0 = drawnRows.rows[drawing][0];
    drawRow(nextLine0, 0, drawnRows.line0);
    nextLine0Waiting = true;
    return true;
  }
  if (Ly < kVblankLine) {
    if (nextLine0Waiting) {
      takeRow(0);
      std::memcpy(p_pixels, nextLine0, kPitch);
      drawnRows.rows[drawing][0] = drawnRows.line0;
      nextLine0Waiting = false;
    }
    DrawLine();
  }
  return false;
}

}  // namespace

void restartRowReuse() {
  reuseHint = {};
  for (KeptLayer& layer : kept)
    for (KeptRow& row : layer.rows) row = {};
  spriteLines.oam = ~uint64_t{0};
}

bool lcdStep() {
  if (hardware.picture) return pictureStep();
  if (!(LcdControl & 0x80)) {
    clearLcdQuietRecord();
    ciclesVideo = 0;
    Ly = 0;
    LcdStatus &= 0xFC;
    return false;
  }

  const uint8_t mode = lcdModeAt(Ly, ciclesVideo);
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

  if (ciclesVideo < kLineCycles) {
    // Until the position leaves this mode, or a program or the bus changes a
    // watched cell, further calls would find everything as it is now.
    lcdQuietFrom = static_cast<uint64_t>(kQuietFrom[mode]);
    lcdQuietSpan = static_cast<uint64_t>(kQuietUntil[mode]) - lcdQuietFrom;
    lcdQuietCells = lcdCells(LcdControl, LcdStatus, Ly, LyC);  // from the values just stored
    return false;
  }
  clearLcdQuietRecord();
  return endLine();
}

void DrawLine() {
  if (Ly >= kScreenHeight) return;
  // With the background off the row keeps what was last drawn there: while
  // frames are kept in two, the other buffer holds it if this frame has not
  // reached the row yet.
  const bool reached = drawingAside && touched[Ly];
  takeRow(Ly);
  if (drawingAside && !reached && !(LcdControl & 0x01)) copyRow(drawing ^ 1, Ly);
  drawRow(p_pixels + Ly * kPitch, Ly, drawnRows.rows[drawing][Ly]);
}

void TileColours(uint8_t number, bool sprite, uint8_t out[8][8]) {
  const uint16_t start =
      sprite ? static_cast<uint16_t>(0x8000 + 16 * number) : layerTileAddress(LcdControl, number);
  for (unsigned row = 0; row < 8; ++row)
    for (unsigned col = 0; col < 8; ++col)
      out[row][col] =
          static_cast<uint8_t>(colourNumber(ram[start + 2 * row], ram[start + 2 * row + 1], 7 - col));
}

bool SpriteOnScreen(int entry) {
  const uint8_t* e = &ram[0xFE00 + 4 * entry];
  if (!spriteColumnsOnScreen(e[1])) return false;
  for (unsigned line = 0; line < kScreenHeight; ++line)
    if (spriteRowOnLine(e[0], line, spriteHeight(LcdControl))) return true;
  return false;
}

uint64_t entriesOnLine(const uint8_t* oam, unsigned line, unsigned height) {
  uint64_t entries = 0;
#if defined(__SSE2__)
  // Four entries at a time; their Y bytes are bytes 0, 4, 8 and 12.
  const __m128i top = _mm_set1_epi8(static_cast<char>(line + 16));
  const __m128i last = _mm_set1_epi8(static_cast<char>(height - 1));
  for (unsigned i = 0; i < 40; i += 4) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + 4 * i));
    const __m128i r = _mm_sub_epi8(top, y);
    const unsigned in = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(r, last), r)) & 0x1111;
    entries |= static_cast<uint64_t>((in | in >> 3 | in >> 6 | in >> 9) & 0xF) << i;
  }
#else
  for (unsigned i = 0; i < 40; ++i)
    entries |= static_cast<uint64_t>(spriteRowOnLine(oam[4 * i], line, height)) << i;
#endif
  return entries;
}


void PutTileRows(uint8_t* out, const uint8_t (*rows)[2], int count, uint8_t palette) {
  const Quads& quads = quadsFor(palette);
  for (int i = 0; i < count; ++i) quads.put(out + 32 * i, rows[i][0], rows[i][1]);
}
