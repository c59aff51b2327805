// The LCD controller and the scanline renderer.
//
// Timing contract. UpdateGPU(cycles) is called once after every instruction
// with that instruction's cycles. It advances ciclesVideo, sets the STAT mode
// (2 for cycles 0-79 of a visible line, 3 for 80-251, 0 from 252, 1 on lines
// 144-153), requests the STAT interrupt on entering a mode whose select bit is
// set and on the first call that finds LY = LYC, and ends the line at the first
// call that brings ciclesVideo to 456 or more: the cycles the line overshoots
// are dropped, LY steps on, line 144 requests V-blank, each visible line is
// drawn as LY enters it, and after line 153 LY returns to 0 (LY runs 0-153,
// 154 lines a frame) and the finished frame is handed over. While LCDC bit 7
// is clear, LY, the mode and ciclesVideo are held at 0 and nothing else
// happens.
//
// Frame hand-over. Lines are drawn into framebuffer (p_pixels addresses it;
// under keepLastFrame, below, it may be the second buffer), which keeps its
// previous content where a line is not drawn. UpdateGPU returns true on the
// call that finishes a frame, with framebuffer holding exactly that frame
// (LastFrame() under keepLastFrame); the host copies it out (to its window
// texture, a PNG file, a hash) before the LCD's next line end. Line 0 of the
// next frame is drawn on that same call, from the registers of that moment,
// into nextLine0, and moves into framebuffer when line 1 is drawn.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "memory/memory.h"

inline constexpr int kScreenWidth = 160;
inline constexpr int kScreenHeight = 144;
inline constexpr int kPitch = kScreenWidth * 4;  // bytes per row: 4 bytes a pixel

// A line's timing: 456 cycles, mode 2 up to 80, mode 3 up to 252, then mode 0;
// lines 144-153 are V-blank.
inline constexpr int kLineCycles = 456;
inline constexpr int kOamEnd = 80;        // mode 2 ends
inline constexpr int kTransferEnd = 252;  // mode 3 ends, H-blank begins
inline constexpr uint8_t kVblankLine = 144;
inline constexpr uint8_t kLastLine = 153;

// The STAT mode of a line at a position within it: V-blank on lines 144-153,
// on a visible line by the position.
inline uint8_t lcdModeAt(uint8_t line, int64_t position) {
  if (line >= kVblankLine) return 1;
  if (position < kOamEnd) return 2;
  if (position < kTransferEnd) return 3;
  return 0;
}

extern int64_t ciclesVideo;  // cycle position within the current line
// The full hardware's LCD is on line 153, whose end finishes a frame, while
// LY may show 0 already; always false under the basic hardware.
extern bool lcdOnLastLine;
extern uint8_t* p_pixels;    // where DrawLine writes: the 160x144 frame below
extern uint8_t framebuffer[kScreenHeight * kPitch];  // B, G, R, A per pixel
extern const uint8_t colors[4];                      // brightness of shades 0-3
extern uint8_t nextLine0[kPitch];  // line 0 of the next frame, until line 1 is drawn
extern bool nextLine0Waiting;      // nextLine0 holds a line not yet in the frame

// The last finished frame. While keepLastFrame is set (the frame loop sets
// it for the hosts that ask, KeepLastFrame below), the next frame is drawn
// into a second buffer, the two trading places as each frame finishes, so
// keeping it copies nothing. LastFrame() then gives the last frame the LCD
// finished, 160x144 at kPitch, the same however runs are cut and whatever
// the LCD does (switched off in the middle of a frame, say) until the next
// frame finishes. Before the first frame, and after a clear or a state load
// (restartLastFrame()), it is framebuffer as they left it, and so is what any
// earlier LastFrame() pointed to, as on a machine that never ran. What it
// points to holds until the machine runs or loads again. While keepLastFrame is clear
// the LCD draws into framebuffer alone, and LastFrame() is framebuffer,
// whatever it holds.
//
// Under keepLastFrame, framebuffer may lag behind the LCD between runs:
// CopyFrameBuffer() writes the frame buffer as the LCD left it, 160x144 at
// kPitch, to out (a state save takes it so), and KeepLastFrame(false) makes
// framebuffer hold it again and goes back to the one buffer.
extern bool keepLastFrame;
void KeepLastFrame(bool keep);
void CopyFrameBuffer(uint8_t* out);
// The buffer the LCD draws into, 0 (framebuffer) or 1 (the second one), and
// row y of the other buffer copied into it: for a renderer that keeps rows
// from an earlier drawing, which may lie in either buffer.
unsigned DrawingBuffer();
// Row y as a machine with one frame buffer would hold it before the LCD draws
// it this frame: the finished frame's row while the drawing buffer has not
// reached it.
const uint8_t* RowBeforeDrawing(unsigned y);
// A frame finished: the buffer drawn into is the finished frame now, whole.
void FrameBufferFinished();
void CopyRowFromOtherBuffer(unsigned y);
// Before row y of the drawing buffer is drawn over in a new frame (by a
// renderer other than DrawLine).
void keepFrameRow(unsigned y);
const uint8_t* LastFrame();
void restartLastFrame();

// STOP with the LCD on: a monochrome unit's LCD stands on its line and drives
// it black. LcdStoppedOnLine hands over the frame a user sees then, the
// screen as it stands (this frame's rows drawn so far, the last frame's
// below) with that row black, when line is a visible one (0-143), and
// returns whether it did; the frame is LastFrame() and p_pixels' buffer, and
// framebuffer's without keepLastFrame. LcdStoppedLineEnds, at the wake-up,
// gives the row back the pixels the LCD left in it, so the picture goes on
// as if nothing had been drawn over it. CopyFrameBuffer gives that row as the
// LCD left it, and a clear or a state load (restartLastFrame) forgets it
// (a state load of a stopped CPU then shows the line again).
bool LcdStoppedOnLine(unsigned line);
void LcdStoppedLineEnds();

// The renderer's rules, shared by the drawing and by the views below.
// The map a layer shows: LCDC bit 3 for the background, bit 6 for the window.
inline uint16_t backgroundMap(uint8_t lcdc) { return (lcdc & 0x08) ? 0x9C00 : 0x9800; }
inline uint16_t windowMap(uint8_t lcdc) { return (lcdc & 0x40) ? 0x9C00 : 0x9800; }
// Where the layers find their tiles: with LCDC bit 4, unsigned numbers from
// 0x8000; without, signed ones around 0x9000, which is unsigned numbers from
// 0x8800 with bit 7 flipped.
struct LayerTiles {
  uint16_t base;
  uint8_t flip;
};
inline LayerTiles layerTiles(uint8_t lcdc) {
  return (lcdc & 0x10) ? LayerTiles{0x8000, 0x00} : LayerTiles{0x8800, 0x80};
}
inline uint16_t layerTileAddress(uint8_t lcdc, uint8_t number) {
  const LayerTiles t = layerTiles(lcdc);
  return static_cast<uint16_t>(t.base + 16 * (number ^ t.flip));
}
// The colour number of pixel bit (7 the leftmost) of a tile row with bytes low and high.
inline unsigned colourNumber(unsigned low, unsigned high, unsigned bit) {
  return ((high >> bit) & 1) << 1 | ((low >> bit) & 1);
}
inline unsigned spriteHeight(uint8_t lcdc) { return (lcdc & 0x04) ? 16 : 8; }
// Whether a sprite entry with this Y has a row on line: the row
// line - (Y - 16) is below the height, counting modulo 256, as a sprite may
// hang over the top edge.
inline bool spriteRowOnLine(uint8_t y, unsigned line, unsigned height) {
  return static_cast<uint8_t>(line + 16u - y) < height;
}
// Whether a sprite entry with this X has a column on the screen; signed, as
// a sprite may hang over the left edge.
// The pixels of tile rows under one palette (BGP's layout), eight at a time
// into 32 bytes at out: rows[i] has the bytes low and high. For renderers
// other than DrawLine; the same tables DrawLine uses.
void PutTileRows(uint8_t* out, const uint8_t (*rows)[2], int count, uint8_t palette);

// Bit i set for each of the 40 entries of oam that has a row on line (spriteRowOnLine).
uint64_t entriesOnLine(const uint8_t* oam, unsigned line, unsigned height);
// The same for OAM at 0xFE00, from a table of every line kept while OAM is
// unchanged (while rows are reused; otherwise as entriesOnLine).
uint64_t entriesFor(const uint8_t* oam, unsigned line, unsigned height);

inline bool spriteColumnsOnScreen(uint8_t x) {
  const int left = x - 8;
  return left > -8 && left < kScreenWidth;
}

// Views for tools, from the same rules. TileColours: the 8x8 colour numbers
// of tile number, found as the layers find it now or, for a sprite, from
// 0x8000. SpriteOnScreen: whether the renderer draws a row and a column of
// OAM entry i on the screen at the sprite height LCDC selects now, sprites
// switched on or not (a row of colour 0 is drawn transparent).
void TileColours(uint8_t number, bool sprite, uint8_t out[8][8]);
bool SpriteOnScreen(int entry);

// A quiet stretch of the LCD: while ciclesVideo stays within
// [lcdQuietFrom, lcdQuietFrom + lcdQuietSpan), taken as unsigned, and the
// cells the full step decides on still hold lcdQuietCells, a call changes
// nothing but ciclesVideo. The full step records the stretch it leaves the LCD
// in; a span of 0 makes the next call take the full step. What is recorded
// depends on nothing but those cells and the position, so it stays true
// whoever changes the cells or ciclesVideo, and however long ago it was made.
extern uint64_t lcdQuietFrom;
extern uint64_t lcdQuietSpan;
extern uint32_t lcdQuietCells;

// No stretch recorded: the next call takes the full step. The same record
// whichever way the machine came to hold none.
inline void clearLcdQuietRecord() {
  lcdQuietFrom = lcdQuietSpan = 0;
  lcdQuietCells = 0;
}

// Two bytes as they lie in memory, first byte first, read as one 16-bit word.
inline uint16_t byteWord(uint8_t first, uint8_t second) {
  const uint8_t bytes[2] = {first, second};
  uint16_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// LCDC bit 7, STAT bits 2-0, LY and LYC in one word, as lcdWatchedCells reads them.
inline uint32_t lcdCells(uint8_t lcdc, uint8_t stat, uint8_t ly, uint8_t lyc) {
  const uint16_t low = byteWord(static_cast<uint8_t>(lcdc & 0x80), static_cast<uint8_t>(stat & 0x07));
  return low | static_cast<uint32_t>(byteWord(ly, lyc)) << 16;
}

// LCDC bit 7, STAT bits 2-0, LY and LYC as they stand in ram, laid out as lcdCells lays them.
inline uint32_t lcdWatchedCells() {
  uint16_t low, high;
  std::memcpy(&low, &ram[0xFF40], sizeof low);
  std::memcpy(&high, &ram[0xFF44], sizeof high);
  return (low & byteWord(0x80, 0x07)) | static_cast<uint32_t>(high) << 16;
}

// UpdateGPU's full step, after ciclesVideo has taken the cycles.
bool lcdStep();

// Runs after every instruction, so its quiet path is inlined into the frame loops.
inline bool UpdateGPU(int64_t cycles) {
  ciclesVideo += cycles;
  if (static_cast<uint64_t>(ciclesVideo) - lcdQuietFrom < lcdQuietSpan &&
      lcdWatchedCells() == lcdQuietCells) [[likely]]
    return false;
  return lcdStep();
}

// Draws line LY (0-143) into row LY of p_pixels; any other LY draws nothing.
void DrawLine();

// Reuse of rows. A row is drawn again only when something its pixels depend
// on differs from its last drawing: LCDC, SCY, SCX, BGP, OBP0, OBP1, WY, WX,
// or the change counts (videoVersions, memory/memory.h) of the tile data, of
// the map rows it shows and, with sprites on, of the sprite entries with a
// row on the line, and which entries those are. Otherwise the row
// already holds those pixels, as long as nothing but the renderer writes
// framebuffer and nextLine0; whatever does (a state load, a clear) calls
// videoMemoryChanged(), which makes every row drawn anew.
struct RowRecord {
  uint64_t registers[2];
  uint64_t tiles, backgroundRow, windowRow;
  uint64_t sprites;        // the sprite entries with a row on the line, a bit each
  uint64_t spriteChanges;  // the sum of those entries' change counts
};
struct DrawnRows {
  RowRecord rows[2][kScreenHeight];  // each row's last drawing: framebuffer's, the second buffer's
  RowRecord line0;                   // nextLine0's
};
extern DrawnRows drawnRows;

// False: every row is drawn, as the reference steps do; the records are kept
// (or marked as matching nothing) either way, so turning reuse back on stays exact.
extern bool reuseRows;

// Back to recording every row, as on a fresh start, with no layer rows or
// sprite lines kept: whether rows are worth recording is judged frame by
// frame from then on.
void restartRowReuse();

// Sets reuseRows for a scope: off when on is false, left as it is otherwise.
struct RowReuseScope {
  bool saved;
  explicit RowReuseScope(bool on) : saved(reuseRows) { reuseRows = saved && on; }
  ~RowReuseScope() { reuseRows = saved; }
  RowReuseScope(const RowReuseScope&) = delete;
  RowReuseScope& operator=(const RowReuseScope&) = delete;
};
