#include "video/picture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "cpu/interrupts.h"
#include "base/hardware.h"
#include "memory/memory.h"
#include "video/video.h"

PictureState pic;

namespace {

constexpr int kDrawStart = 80;  // mode 3 starts after the OAM scan's 80 dots

// Rows kept from the last frame: what a row's whole drawing depended on and
// what it gave besides its pixels. A row whose inputs are the same again
// holds the same pixels already, as long as nothing but a whole drawing has
// written it since (a drawing dot by dot or a write's rerun marks it
// unknown; anything that replaces video memory or the frame buffer behind
// the bus bumps videoVersions[0]).
struct DrawnRow {
  uint64_t tiles, backgroundRow, windowRow;
  uint64_t registers;  // 0xFF40-0xFF47 less STAT, LY, LYC and DMA, which play no part in a drawing
  uint32_t palettes;   // 0xFF48-0xFF4B less WY, which plays its part through the line's window flag
  uint8_t flags;       // the line's window and blank flags
  uint8_t windowLine, spriteCount;
  PictureSprite sprites[10];
  int16_t dots;
  uint8_t windowStarted;
  bool valid;
  uint8_t heldIn;  // the frame buffers (bit 0 framebuffer, bit 1 the second) holding its pixels
};
DrawnRow drawnRowsOfPicture[kScreenHeight];

// Whether the row's last whole drawing had the inputs of this line now; if
// not, those inputs go into the record.
bool sameInputsElseRecord(DrawnRow& r) {
  uint64_t registers;
  uint32_t palettes;
  std::memcpy(&registers, &ram[0xFF40], sizeof registers);  // LCDC STAT SCY SCX LY LYC DMA BGP
  std::memcpy(&palettes, &ram[0xFF48], sizeof palettes);    // OBP0 OBP1 WY WX
  registers &= byteWord(0xFF, 0x00) | uint64_t{byteWord(0xFF, 0xFF)} << 16 | uint64_t{byteWord(0x00, 0xFF)} << 48;
  palettes &= byteWord(0xFF, 0xFF) | uint32_t{byteWord(0x00, 0xFF)} << 16;
  const uint8_t lcdc = LcdControl;
  const uint8_t flags = static_cast<uint8_t>(pic.windowY | pic.windowWholeLine << 1 | pic.blankFrame << 2);
  const uint64_t tiles = videoVersions[0];
  const uint64_t backgroundRow =
      videoVersions[1 + ((lcdc & 0x08) ? 32 : 0) + static_cast<uint8_t>(pic.line + ScY) / 8];
  // The window's map row only where the window may show on the line.
  const uint64_t windowRow = ((lcdc & 0x20) && pic.windowY)
                                 ? videoVersions[1 + ((lcdc & 0x40) ? 32 : 0) + pic.windowLine / 8]
                                 : 0;
  const int count = pic.spriteCount;
  bool same = r.valid && r.registers == registers && r.palettes == palettes && r.flags == flags &&
              r.tiles == tiles && r.backgroundRow == backgroundRow && r.windowRow == windowRow &&
              r.windowLine == pic.windowLine && r.spriteCount == count;
  for (int i = 0; same && i < count; ++i)
    same = std::memcmp(&r.sprites[i], &pic.sprites[i], sizeof(PictureSprite)) == 0;
  if (same) return true;
  r.registers = registers, r.palettes = palettes, r.flags = flags;
  r.tiles = tiles, r.backgroundRow = backgroundRow, r.windowRow = windowRow;
  r.windowLine = pic.windowLine, r.spriteCount = static_cast<uint8_t>(count);
  std::memcpy(r.sprites, pic.sprites, sizeof(PictureSprite) * count);
  return false;
}

constexpr uint8_t& Obp0 = ram[0xFF48];
constexpr uint8_t& Obp1 = ram[0xFF49];

// Pixels of the frame: grey level per shade, as the basic renderer's colors.
inline void putPixel(int x, uint8_t shade) {
  uint8_t* p = p_pixels + pic.line * kPitch + 4 * x;
  const uint8_t v = colors[shade];
  p[0] = p[1] = p[2] = v;
  p[3] = 255;
}

PictureDrawing freshDrawing() {
  PictureDrawing d{};
  d.lastTile = -1000;
  d.pending = -1;
  return d;
}

// A byte's bits, leftmost first, one to a byte of a word as it lies in memory.
constexpr auto kSpread = [] {
  std::array<uint64_t, 256> spread{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned k = 0; k < 8; ++k) spread[b] |= static_cast<uint64_t>((b >> (7 - k)) & 1) << (8 * k);
  return spread;
}();
static_assert(std::endian::native == std::endian::little, "kSpread's bytes lie in memory order");
// The same for a mirrored row: rightmost first.
constexpr auto kSpreadMirrored = [] {
  std::array<uint64_t, 256> spread{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned k = 0; k < 8; ++k) spread[b] |= static_cast<uint64_t>((b >> k) & 1) << (8 * k);
  return spread;
}();

// A pixel of the frame, as putPixel lays it out, as one word.
inline uint32_t greyPixel(uint8_t shade) {
  const uint8_t v = colors[shade];
  const uint8_t bytes[4] = {v, v, v, 255};
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

uint8_t spriteHeightNow() { return (LcdControl & 0x04) ? 16 : 8; }

// The OAM scan: the first ten entries in OAM order whose rows cover the line,
// by Y alone (X plays no part), but for those read while the sprite DMA
// held OAM; then in the order they are drawn. Each sprite's fetch reads its
// tile and attributes from OAM again, so OAM written in mode 3 (by DMA: the
// CPU cannot) shows from the next fetch.
void scanOam() {
  int n = 0;
  uint64_t onLine = entriesFor(&ram[0xFE00], pic.line, spriteHeightNow());
  if (pic.dmaHiddenAny) {
    uint64_t hidden = 0;
    for (int i = 0; i < 5; ++i) hidden |= uint64_t{pic.dmaHidden[i]} << (8 * i);
    onLine &= ~hidden;
  }
  for (uint64_t on = onLine; on != 0 && n < 10; on &= on - 1) {
    const int index = std::countr_zero(on);
    const uint8_t* e = &ram[0xFE00 + 4 * index];
    pic.sprites[n++] = {e[0], e[1], e[2], e[3], static_cast<uint8_t>(index)};
  }
  // An insertion sort, stable: equal X keeps OAM order, the lower index first.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && pic.sprites[j - 1].x > pic.sprites[j].x; --j)
      std::swap(pic.sprites[j - 1], pic.sprites[j]);
  pic.spriteCount = n;
}

// The map cell and tile row the fetcher reads now.
void fetchTile(PictureDrawing& d) {
  uint16_t address;
  if (d.window) {
    address = static_cast<uint16_t>(windowMap(LcdControl) + 32 * (d.windowRow / 8) + (d.fetcherX & 31));
  } else {
    const uint8_t y = static_cast<uint8_t>(pic.line + ScY);
    address = static_cast<uint16_t>(backgroundMap(LcdControl) + 32 * (y / 8) + ((ScX / 8 + d.fetcherX) & 31));
  }
  d.tile = ram[address];
}
uint8_t fetchData(const PictureDrawing& d, int part) {
  const unsigned row = d.window ? (d.windowRow & 7u) : (static_cast<uint8_t>(pic.line + ScY) & 7u);
  return ram[layerTileAddress(LcdControl, d.tile) + 2 * row + part];
}

void fetcherStep(PictureDrawing& d) {
  if (d.fetchState < 0) {
    ++d.fetchState;
    return;
  }
  switch (d.fetchState) {
    case 1: fetchTile(d); break;
    case 3: d.low = fetchData(d, 0); break;
    case 5: d.high = fetchData(d, 1); break;
    case 6:
      if (d.bgCount != 0) return;
      d.bgLow = d.low, d.bgHigh = d.high, d.bgCount = 8;
      ++d.fetcherX;
      d.fetchState = 0;
      return;
    default: break;
  }
  ++d.fetchState;
}

// Whether WX matches the pixel counter (the screen column plus 7) at the
// pixel about to leave the FIFO. WX = 0 matches before SCX's fine part is
// dropped, so that part is dropped from the window instead; WX 1-6 match at
// column 0, the window then dropping 7 - WX of its pixels; WX 166 matches on
// the last column and, as on the monochrome unit, starts the window over
// the whole next line.
bool wxMatches(const PictureDrawing& d) {
  if (pic.windowWholeLine && d.column == 0) return true;
  const uint8_t wx = Wx;
  if (wx == 0) return d.column == -d.fine;
  if (wx < 7) return d.column == 0;
  return d.column == wx - 7;
}

void startWindow(PictureDrawing& d) {
  const uint8_t wx = Wx;
  d.window = d.windowDone = true;
  d.windowWx = wx;
  d.bgCount = 0;
  d.fetcherX = 0;
  d.windowRow = pic.windowLine++;
  // The restart's fetch takes 6 dots; with WX = 0 and a fine scroll, one
  // less: the map is read at once.
  d.fetchState = 1;
  if (wx == 0 && d.fine > 0) {
    fetchTile(d);
    d.fetchState = 2;
  }
  d.windowDrop = (wx >= 1 && wx < 7 && !(pic.windowWholeLine && d.column == 0)) ? 7 - wx : 0;
  d.windowStart = static_cast<int16_t>(d.column - d.windowDrop);
}

// What a match of WX does, taken once as the match begins (a pixel held by
// a fetch is looked at again). With the window on and not shown, it starts
// the window, again on a line where LCDC bit 5 was cleared since it started.
// The monochrome unit's two glitches push one pixel of colour 0 in front of
// the FIFO, shifting the rest of the line right: WX matching again after it
// was changed under the shown window, and WX matching on a tile boundary
// while the window, on earlier in this mode 3, is off. True when the window
// started.
bool windowMatch(PictureDrawing& d) {
  const bool match = wxMatches(d);
  const bool begins = match && !d.wxMatched;
  d.wxMatched = match;
  if (!begins || !pic.windowY) return false;
  if (d.window) {
    if (Wx != d.windowWx) d.insertZero = true;
    return false;
  }
  if (LcdControl & 0x20) {
    startWindow(d);
    return true;
  }
  if (d.windowWasOn && d.bgCount == 8) d.insertZero = true;
  return false;
}

// The dots a sprite's fetch stalls the pixels: 6 for its tile, and, for the
// first sprite over a background or window tile, the dots left of that
// tile's fetch (5 less the column of the sprite's left pixel within the
// tile). A sprite at X = 0 always takes 11.
int spritePenaltyWith(bool window, int windowStart, int fine, int16_t& lastTile, const PictureSprite& s) {
  if (s.x == 0) return 11;
  const int left = s.x - 8;
  int position, tile;
  if (window && left >= windowStart) {
    position = left - windowStart;
    tile = 1000 + (position >> 3);
  } else {
    position = left + fine;
    tile = position >> 3;  // may be -1: the tile dropped at the line's start
  }
  int dots = 6;
  if (tile != lastTile) {
    dots += std::max(0, 5 - (position & 7));
    lastTile = static_cast<int16_t>(tile);
  }
  return dots;
}
int spritePenalty(PictureDrawing& d, const PictureSprite& s) {
  return spritePenaltyWith(d.window, d.windowStart, d.fine, d.lastTile, s);
}

// The sprite's row into the sprite FIFO: where a pixel there is transparent,
// the new sprite's shows, so an earlier sprite (lower X, then lower index)
// stays in front.
// The sprite's row into colour and attribute slots, slot 0 for the screen
// column `column`: where a slot is transparent, the new sprite's pixel goes
// in, so an earlier sprite (lower X, then lower index) stays in front.
void mergeSpriteAt(uint8_t* colour, uint8_t* attributes, int column, const PictureSprite& s) {
  const bool tall = LcdControl & 0x04;
  unsigned row = static_cast<uint8_t>(pic.line + 16 - s.y);
  if (!tall) row &= 7;
  else row &= 15;
  if (s.attributes & 0x40) row = (tall ? 15 : 7) - row;
  const uint8_t tile = tall ? (s.tile & 0xFE) : s.tile;  // a tall sprite ignores bit 0
  const uint8_t* data = &ram[0x8000 + 16 * tile + 2 * row];
  const auto& spread = (s.attributes & 0x20) ? kSpreadMirrored : kSpread;
  const int dropped = column - (s.x - 8);  // pixels left of the screen
  if (dropped >= 8) return;
  const uint64_t pixels = (spread[data[0]] | spread[data[1]] << 1) >> (8 * dropped);
  uint64_t colours, kinds;
  std::memcpy(&colours, colour, 8);
  std::memcpy(&kinds, attributes, 8);
  // Colour numbers are 0-3: a byte is opaque where either of its two bits is set.
  auto opaque = [](uint64_t c) { return ((c | c >> 1) & 0x0101010101010101u) * 0xFF; };
  const uint64_t take = opaque(pixels) & ~opaque(colours);
  colours = (colours & ~take) | (pixels & take);
  kinds = (kinds & ~take) | (0x0101010101010101u * s.attributes & take);
  std::memcpy(colour, &colours, 8);
  std::memcpy(attributes, &kinds, 8);
}

void mergeSprite(PictureDrawing& d, const PictureSprite& s) {
  PictureSprite fetched = s;
  // While the sprite DMA writes OAM, the fetch reads the word it is writing.
  const int dot = kDrawStart + d.dots;
  const bool dma = pic.dmaByte < 0xA0 && pic.dmaLine == pic.line && dot <= pic.dmaUntil &&
                   dot > pic.dmaUntil - 4;
  const int word = dma ? (pic.dmaByte & ~1) : 4 * s.index + 2;
  fetched.tile = ram[0xFE00 + word];
  fetched.attributes = ram[0xFE00 + word + 1];
  mergeSpriteAt(d.objColour, d.objAttributes, d.column, fetched);
}

// The shade of a pixel from its background (or window) colour number and
// the sprite pixel in front of it, as the FIFOs mix them.
inline uint8_t mixedShadeWith(uint8_t lcdc, uint8_t bgp, uint8_t obp0, uint8_t obp1, unsigned bg,
                              uint8_t objColour, uint8_t objAttributes) {
  const unsigned bgShown = (lcdc & 0x01) ? bg : 0;
  uint8_t shade = (lcdc & 0x01) ? (bgp >> (2 * bg)) & 3 : 0;
  if (objColour != 0 && (lcdc & 0x02) && !((objAttributes & 0x80) && bgShown != 0))
    shade = (((objAttributes & 0x10) ? obp1 : obp0) >> (2 * objColour)) & 3;
  return pic.blankFrame ? 0 : shade;
}

// One pixel out of the FIFOs, with the palettes as they are at that dot:
// sprites over the background unless the sprite's priority bit puts
// background colours 1-3 in front. With LCDC bit 0 clear the background and
// window show white (not BGP's colour 0), and sprites are drawn over that.
// `mixed` names the palettes written at the dot before, which on the
// monochrome unit show old and new ORed for this one dot.
void popPixel(PictureDrawing& d, uint8_t mixed) {
  unsigned bg = 0;
  if (d.insertZero) {
    d.insertZero = false;
  } else {
    bg = (d.bgHigh >> 7) << 1 | (d.bgLow >> 7);
    d.bgLow = static_cast<uint8_t>(d.bgLow << 1), d.bgHigh = static_cast<uint8_t>(d.bgHigh << 1);
    --d.bgCount;
  }
  if (d.window && d.windowDrop > 0) {
    --d.windowDrop;
    return;
  }
  if (d.column < 0) {
    ++d.column;
    return;
  }
  const uint8_t objColour = d.objColour[0], objAttributes = d.objAttributes[0];
  std::memmove(d.objColour, d.objColour + 1, 7);
  std::memmove(d.objAttributes, d.objAttributes + 1, 7);
  d.objColour[7] = d.objAttributes[7] = 0;
  const uint8_t bgp = Bgp | ((mixed & 1) ? d.paletteBefore[0] : 0);
  const uint8_t obp0 = Obp0 | ((mixed & 2) ? d.paletteBefore[1] : 0);
  const uint8_t obp1 = Obp1 | ((mixed & 4) ? d.paletteBefore[2] : 0);
  putPixel(d.column, mixedShadeWith(LcdControl, bgp, obp0, obp1, bg, objColour, objAttributes));
  ++d.column;
}

// One dot of mode 3. Returns true once the line's 160th pixel is out.
bool drawDot(PictureDrawing& d) {
  ++d.dots;
  const uint8_t mixed = d.paletteMix;
  d.paletteMix = 0;
  const uint8_t lcdc = LcdControl;
  if (lcdc & 0x20)
    d.windowWasOn = true;
  else
    d.window = false;  // window off: the fetcher goes back to the background's tiles
  if (d.stall > 0) {
    // Sprites turned off before the fetch has read the tile's low row cancel it.
    if (d.stall <= 2 || (lcdc & 0x02)) {
      if (--d.stall == 0) mergeSprite(d, pic.sprites[d.pending]);
      return false;
    }
    d.stall = 0;
    d.pending = -1;
  }
  fetcherStep(d);
  if (d.bgCount == 0) return false;
  if (windowMatch(d)) return false;
  if (d.column >= 0 && d.windowDrop == 0) {
    while (d.nextSprite < pic.spriteCount) {
      const PictureSprite& s = pic.sprites[d.nextSprite];
      const int at = std::max(0, s.x - 8);
      if (at > d.column) break;
      ++d.nextSprite;
      if (at < d.column || !(LcdControl & 0x02)) continue;  // passed, or sprites off: not fetched
      d.pending = d.nextSprite - 1;
      d.stall = spritePenalty(d, s) - 1;  // this dot is the fetch's first
      return false;
    }
  }
  popPixel(d, mixed);
  return d.column >= kScreenWidth;
}

// A map's pixel rows as last drawn whole, 256 wide and then their first 168
// again (so that 160 from any column lie in one run), under one tile data
// select and one BGP: a kept row stands for its map row and the tile data
// while their change counts are as they were, so a scrolled line of the
// background, or a line of the window, is copied out of it. A row is drawn
// whole only when it is seen a second time unchanged; until then it is
// nullptr.
struct KeptLayerRow {
  uint64_t tiles = ~uint64_t{0};  // videoVersions[0]; no count of changes reaches ~0
  uint64_t mapRow = 0;
  uint32_t look = 0;
  bool drawn = false;
  alignas(16) uint32_t pixels[256 + 168];
};
KeptLayerRow keptLayerRows[2][256];  // the map at 0x9800, the map at 0x9C00

const uint32_t* keptLayerRow(uint8_t lcdc, bool highMap, uint8_t y) {
  KeptLayerRow& k = keptLayerRows[highMap][y];
  const uint64_t tiles = videoVersions[0], mapRow = videoVersions[1 + 32 * highMap + y / 8];
  const uint32_t look = (lcdc & 0x10) | uint32_t{Bgp} << 8;
  if (k.tiles != tiles || k.mapRow != mapRow || k.look != look) {
    k.tiles = tiles, k.mapRow = mapRow, k.look = look, k.drawn = false;
    return nullptr;
  }
  if (!k.drawn) {
    uint8_t rows[32][2];
    const uint16_t map = static_cast<uint16_t>((highMap ? 0x9C00 : 0x9800) + 32 * (y / 8));
    for (int t = 0; t < 32; ++t) {
      const uint8_t* data = &ram[layerTileAddress(lcdc, ram[map + t]) + 2 * (y & 7u)];
      rows[t][0] = data[0], rows[t][1] = data[1];
    }
    PutTileRows(reinterpret_cast<uint8_t*>(k.pixels), rows, 32, Bgp);
    std::memcpy(k.pixels + 256, k.pixels, 168 * sizeof(uint32_t));
    k.drawn = true;
  }
  return k.pixels;
}

// Columns [from, to) of the row from a layer: map row y of the map at
// 0x9C00 (highMap) or 0x9800, from its pixel column `column` on, through BGP.
void putLayer(uint32_t* row, int from, int to, bool highMap, uint8_t y, unsigned column) {
  const uint8_t lcdc = LcdControl;
  if (const uint32_t* kept = keptLayerRow(lcdc, highMap, y)) {
    std::memcpy(row + from, kept + column, 4 * static_cast<size_t>(to - from));
    return;
  }
  uint8_t bytes[22][2];
  const unsigned skip = column & 7;
  const int count = static_cast<int>((skip + static_cast<unsigned>(to - from) + 7) / 8);
  const uint16_t map = static_cast<uint16_t>((highMap ? 0x9C00 : 0x9800) + 32 * (y / 8));
  for (int t = 0; t < count; ++t) {
    const uint8_t* data = &ram[layerTileAddress(lcdc, ram[map + ((column / 8 + t) & 31)]) + 2 * (y & 7u)];
    bytes[t][0] = data[0], bytes[t][1] = data[1];
  }
  alignas(16) uint8_t staged[22 * 32];
  PutTileRows(staged, bytes, count, Bgp);
  std::memcpy(row + from, staged + 4 * skip, 4 * static_cast<size_t>(to - from));
}

// Mode 3 of a line whose registers hold still, worked out at its start: the
// same window counter and the same length as drawDot's dots give, its pixels
// left for drawWorkedOut. The window starts where windowMatch would first
// start it; each sprite is fetched at the column where drawDot reaches it,
// with the window as it stands there, and stalls by spritePenalty's dots.
// Returns the dots.
int planWhole(PictureDrawing& d) {
  const uint8_t lcdc = LcdControl, wx = Wx;
  const int fine = d.fine;
  int dots = 12 + fine + kScreenWidth;
  // The window: the first column where it starts, if any.
  int windowAt = kScreenWidth;
  if ((lcdc & 0x20) && pic.windowY) {
    if (wx == 0) windowAt = -fine;
    else if (wx < 7 || pic.windowWholeLine) windowAt = 0;
    else if (wx - 7 < kScreenWidth) windowAt = wx - 7;
  }
  if (windowAt < kScreenWidth) {
    d.window = d.windowDone = 1;
    dots += (wx == 0 && fine > 0) ? 5 : 6;
    d.windowDrop = static_cast<int8_t>((wx >= 1 && wx < 7 && !(pic.windowWholeLine && windowAt == 0)) ? 7 - wx : 0);
    dots += d.windowDrop;
    d.windowStart = static_cast<int16_t>(windowAt - d.windowDrop);
    d.windowRow = pic.windowLine++;
  }
  if (lcdc & 0x02) {
    for (int i = 0; i < pic.spriteCount; ++i) {
      const PictureSprite& s = pic.sprites[i];
      const int at = std::max(0, s.x - 8);
      if (at >= kScreenWidth) break;
      dots += spritePenaltyWith(windowAt <= at, d.windowStart, d.fine, d.lastTile, s);
    }
  }
  return dots;
}

// The pixels of OBP0's colours and of OBP1's, made again when a palette changes.
struct SpritePixels {
  uint32_t pixel[2][4];
  uint32_t palettes = 0;  // 1 << 16 | OBP1 << 8 | OBP0 they were made for; 0 for none
} spritePixels;

const uint32_t (&spritePixelsNow())[2][4] {
  if (const uint32_t palettes = 1u << 16 | Obp1 << 8 | Obp0; palettes != spritePixels.palettes) {
    for (unsigned c = 0; c < 4; ++c) {
      spritePixels.pixel[0][c] = greyPixel((Obp0 >> (2 * c)) & 3);
      spritePixels.pixel[1][c] = greyPixel((Obp1 >> (2 * c)) & 3);
    }
    spritePixels.palettes = palettes;
  }
  return spritePixels.pixel;
}

// The colour number of the background or window pixel at screen column x
// of a mode 3 that planWhole worked out.
unsigned layerColourAt(const PictureDrawing& d, int x) {
  const uint8_t lcdc = LcdControl;
  const int split = d.window ? std::max(0, d.windowStart + d.windowDrop) : kScreenWidth;
  uint16_t map;
  unsigned column;
  uint8_t y;
  if (x < split) {
    y = static_cast<uint8_t>(pic.line + ScY), map = backgroundMap(lcdc), column = (ScX + x) & 255u;
  } else {
    y = d.windowRow, map = windowMap(lcdc), column = static_cast<unsigned>(x - d.windowStart);
  }
  const uint8_t* data = &ram[layerTileAddress(lcdc, ram[map + 32 * (y / 8) + ((column / 8) & 31)]) + 2 * (y & 7u)];
  return colourNumber(data[0], data[1], 7 - (column & 7));
}

// The pixels of a mode 3 that planWhole worked out, as drawDot's dots give
// them with the registers as they stood all through it: background up to
// the window's column, then the window, each copied from a kept layer row or
// decoded a tile row at a time; then the fetched sprites' pixels over them.
void drawWorkedOut(const PictureDrawing& d) {
  const uint8_t lcdc = LcdControl;
  uint32_t* row = reinterpret_cast<uint32_t*>(p_pixels + pic.line * kPitch);
  if (pic.blankFrame || !(lcdc & 0x01)) {
    // White, the background and the window off or the frame blank.
    const uint32_t white = greyPixel(0);
    for (int x = 0; x < kScreenWidth; ++x) row[x] = white;
    if (pic.blankFrame) return;
  } else {
    const int split = d.window ? std::max(0, d.windowStart + d.windowDrop) : kScreenWidth;
    if (split > 0)
      putLayer(row, 0, split, lcdc & 0x08, static_cast<uint8_t>(pic.line + ScY), ScX);
    if (split < kScreenWidth)
      putLayer(row, split, kScreenWidth, lcdc & 0x40, d.windowRow, static_cast<unsigned>(split - d.windowStart));
  }
  if (!(lcdc & 0x02)) return;
  // The sprites fetched: the first ones in drawing order, up to the right edge.
  int fetched = 0;
  while (fetched < pic.spriteCount && pic.sprites[fetched].x < kScreenWidth + 8) ++fetched;
  if (fetched == 0) return;
  // Cleared from each sprite's first column for 16: its own 8 and 8 more for a word read from any of them.
  alignas(8) uint8_t objColour[kScreenWidth + 16], objAttributes[kScreenWidth + 16];
  for (int i = 0; i < fetched; ++i) {
    const int at = std::max(0, pic.sprites[i].x - 8);
    std::memset(objColour + at, 0, 16);
    std::memset(objAttributes + at, 0, 16);
  }
  for (int i = 0; i < fetched; ++i) {
    const int at = std::max(0, pic.sprites[i].x - 8);
    mergeSpriteAt(objColour + at, objAttributes + at, at, pic.sprites[i]);
  }
  const auto& objPixels = spritePixelsNow();
  // Each column under a sprite once: the sprites' columns start in order.
  const bool shown = lcdc & 0x01;
  int mixedTo = 0;
  for (int i = 0; i < fetched; ++i) {
    const int from = std::max({0, pic.sprites[i].x - 8, mixedTo}), to = std::min<int>(kScreenWidth, pic.sprites[i].x);
    if (from >= to) continue;
    mixedTo = to;
    // The opaque ones of the span's pixels, a bit each at the bottom of its byte.
    uint64_t colours;
    std::memcpy(&colours, objColour + from, 8);
    uint64_t opaque = (colours | colours >> 1) & 0x0101010101010101u;
    if (to - from < 8) opaque &= (uint64_t{1} << (8 * (to - from))) - 1;
    for (; opaque != 0; opaque &= opaque - 1) {
      const int x = from + std::countr_zero(opaque) / 8;
      const uint8_t attributes = objAttributes[x];
      if ((attributes & 0x80) && shown && layerColourAt(d, x) != 0) continue;  // behind colours 1-3
      row[x] = objPixels[(attributes >> 4) & 1][objColour[x]];
    }
  }
}

// After mode 3, what is left of the pipeline plays no part: only whether the
// window started on the line (WX = 166's next line) is kept.
void finishDrawing() {
  const uint8_t windowDone = pic.draw.windowDone;
  pic.draw = pic.drawAtStart = freshDrawing();
  pic.draw.windowDone = windowDone;
}

// What a mode 3 worked out whole leaves to its end: its pixels to draw, or
// a row kept from the last frame to find in the drawing buffer. The row is
// not touched before then, so that until then it is what it was.
enum class RowPending : uint8_t { none, draw, kept };
RowPending rowPending = RowPending::none;

void startDrawing() {
  scanOam();
  pic.drawing = true;
  pic.draw = freshDrawing();
  pic.draw.fine = ScX & 7;
  pic.draw.column = static_cast<int16_t>(-pic.draw.fine);
  pic.draw.fetchState = -6;
  pic.drawAtStart = pic.draw;
  pic.windowLineAtStart = pic.windowLine;
  pic.windowWholeLineAtStart = pic.windowWholeLine;
  pic.workedOut = false;
  pic.drawEnd = 0;
  rowPending = RowPending::none;
  if (!reuseRows) {
    keepFrameRow(pic.line);
    drawnRowsOfPicture[pic.line].valid = false;
    return;
  }
  pic.workedOut = true;
  DrawnRow& drawn = drawnRowsOfPicture[pic.line];
  int dots;
  if (sameInputsElseRecord(drawn)) {
    dots = drawn.dots;
    rowPending = RowPending::kept;
    if (drawn.windowStarted) {
      pic.draw.window = pic.draw.windowDone = 1;
      pic.draw.windowRow = pic.windowLine++;
    }
  } else {
    dots = planWhole(pic.draw);
    rowPending = RowPending::draw;
    drawn.dots = static_cast<int16_t>(dots);
    drawn.windowStarted = pic.draw.windowDone;
    drawn.valid = true;
    drawn.heldIn = 0;
  }
  pic.drawEnd = static_cast<int16_t>(kDrawStart + dots);
}

// The end of a mode 3 worked out whole: its row into the drawing buffer.
void putWorkedOutRow() {
  keepFrameRow(pic.line);
  DrawnRow& drawn = drawnRowsOfPicture[pic.line];
  const unsigned held = 1u << DrawingBuffer();
  if (rowPending == RowPending::draw) {
    drawWorkedOut(pic.draw);
    drawn.heldIn = static_cast<uint8_t>(held);
  } else if (!(drawn.heldIn & held)) {
    // The row drawn last lies in the other buffer when frames are kept in two.
    CopyRowFromOtherBuffer(pic.line);
    drawn.heldIn |= static_cast<uint8_t>(held);
  }
  rowPending = RowPending::none;
}

// The value LY shows and the value the LY=LYC comparator sees (-1: none) at
// this dot. LY steps at a line's start, and the comparator sees no line for
// its first 4 dots; line 153 shows LY 153 only for its first 4 dots, then 0,
// and compares with 153 at dots 4-7 and with 0 from dot 12.
uint8_t shownLine() { return (pic.line == kLastLine && pic.dot >= 4) ? 0 : pic.line; }
int comparedLine() {
  if (pic.line == 0) return 0;
  if (pic.dot < 4) return -1;
  if (pic.line == kLastLine) return pic.dot < 8 ? kLastLine : (pic.dot < 12 ? -1 : 0);
  return pic.line;
}

// Mode 2 from a line's first dot, with its interrupt source; the line after
// switching the LCD on shows mode 0 there instead, and keeps OAM open.
uint8_t modeNow() {
  if (pic.line >= kVblankLine) return 1;
  if (pic.drawing) return 3;
  if (pic.dot < kDrawStart) return pic.firstLine ? 0 : 2;
  return 0;
}

// STAT's mode and comparison bits, LY, the blocking of VRAM and OAM, and the
// STAT line, whose rise requests the interrupt. The mode 2 source is also on
// for the first 4 dots of line 144, as the monochrome unit does.
bool statLineFor(uint8_t select, uint8_t mode, bool match) {
  return ((select & 0x08) && mode == 0) || ((select & 0x10) && mode == 1) ||
         ((select & 0x20) && (mode == 2 || (pic.line == kVblankLine && pic.dot < 4))) ||
         ((select & 0x40) && match);
}
void refresh() {
  const uint8_t mode = modeNow();
  const int compared = comparedLine();
  const bool match = compared >= 0 && compared == LyC;
  Ly = shownLine();
  LcdStatus = static_cast<uint8_t>(0x80 | (LcdStatus & 0x78) | (match ? 0x04 : 0) | mode);
  videoBlocked = mode == 3 ? 0x03 : (mode == 2 ? 0x02 : 0x00);
  const bool level = statLineFor(LcdStatus, mode, match);
  if (level && !pic.statLine) InterruptFlag |= INT_STAT;
  pic.statLine = level;
}

void startLine() {
  lcdOnLastLine = pic.line == kLastLine;
  pic.dot = 0;
  std::memset(pic.dmaHidden, 0, sizeof pic.dmaHidden);
  pic.dmaHiddenAny = false;
  pic.drawing = pic.workedOut = false;
  pic.draw = freshDrawing();
  if (pic.line == kVblankLine) {
    InterruptFlag |= INT_VBLANK;
    pic.windowY = false;
    pic.windowLine = 0;
    pic.windowWholeLine = false;
  }
  if (pic.line < kVblankLine && Wy == pic.line) pic.windowY = true;  // WY is compared at a line's start
  refresh();
}

// The next dot after pic.dot at which something changes, up to the line's end.
int nextEvent() {
  const int d = pic.dot;
  // Dot 4 changes something only where LYC matches the line, on line 153
  // (LY shows 0) and on line 144 (the mode 2 source's 4 dots).
  if (d < 4 && (pic.line == kLastLine || (pic.line != 0 && LyC == pic.line) ||
                (pic.line == kVblankLine && (LcdStatus & 0x20))))
    return 4;
  if (pic.line == kLastLine && d < 12) return d < 8 ? 8 : 12;
  if (pic.line < kVblankLine) {
    if (d < kDrawStart) return kDrawStart;
    if (pic.drawing) return pic.workedOut ? pic.drawEnd : d + 1;
  }
  return kLineCycles;
}

// Mode 3 dot by dot, up to target or its end.
[[gnu::noinline]] void runDots(int target) {
  while (pic.dot < target) {
    ++pic.dot;
    if (drawDot(pic.draw)) {
      pic.drawing = false;
      pic.drawEnd = pic.dot;
      finishDrawing();
      refresh();
      return;
    }
  }
}

// The event at pic.dot, before the line's end: mode 3's start or end, or LY
// or the comparison changing.
[[gnu::noinline]] void takeEvent() {
  if (pic.line < kVblankLine && pic.dot == kDrawStart && !pic.drawing) {
    startDrawing();
  } else if (pic.drawing && pic.dot == pic.drawEnd) {
    putWorkedOutRow();
    pic.drawing = pic.workedOut = false;
    finishDrawing();
  }
  refresh();
}

// The end of line: true when it finishes a frame.
bool endLine() {
  pic.firstLine = false;
  if (pic.line < kVblankLine) pic.windowWholeLine = pic.draw.windowDone && Wx == 166;
  bool finished = false;
  if (pic.line == kLastLine) {
    pic.line = 0;
    finished = true;
    pic.blankFrame = false;
    FrameBufferFinished();
  } else {
    ++pic.line;
  }
  startLine();
  return finished;
}

void switchOn() {
  pic.on = true;
  pic.line = 0;
  pic.firstLine = true;
  pic.blankFrame = true;
  pic.statLine = false;
  pic.windowY = false;
  pic.windowLine = 0;
  pic.windowWholeLine = false;
  ciclesVideo = 0;
  startLine();
}

void switchOff() {
  pic.on = false;
  lcdOnLastLine = false;
  pic.drawing = pic.workedOut = false;
  pic.statLine = false;
  Ly = 0;
  LcdStatus = static_cast<uint8_t>(0x80 | (LcdStatus & 0x7C));
  videoBlocked = 0;
  ciclesVideo = 0;
}

// The next event's dot after where catchUp left the LCD.
int upcoming = 0;

// The stretch over which further calls would find nothing to do.
void recordQuiet() {
  const int end = upcoming;
  lcdQuietFrom = static_cast<uint64_t>(pic.dot);
  lcdQuietSpan = static_cast<uint64_t>(end - pic.dot);
  lcdQuietCells = lcdWatchedCells();
}

// Runs the LCD to ciclesVideo: true when a frame finished.
bool catchUp() {
  bool finished = false;
  for (;;) {
    int next;
    if (pic.drawing && !pic.workedOut) {
      runDots(static_cast<int>(std::min<int64_t>(ciclesVideo, kLineCycles)));
      if (pic.drawing && pic.dot < kLineCycles) {
        upcoming = pic.dot + 1;
        return finished;
      }
      next = pic.drawing ? kLineCycles : nextEvent();
    } else {
      next = nextEvent();
    }
    if (next > ciclesVideo) {
      pic.dot = static_cast<int16_t>(ciclesVideo);
      upcoming = next;
      return finished;
    }
    pic.dot = static_cast<int16_t>(next);
    if (next == kLineCycles) {
      ciclesVideo -= kLineCycles;
      finished |= endLine();
    } else {
      takeEvent();
    }
  }
}

}  // namespace

bool pictureStep() {
  if (!(LcdControl & 0x80)) {
    if (pic.on) switchOff();
    ciclesVideo = 0;
    clearLcdQuietRecord();
    const bool pending = pic.framePending;
    pic.framePending = false;
    return pending;
  }
  if (!pic.on) {
    const int64_t ran = ciclesVideo;
    switchOn();
    ciclesVideo = ran;
  }
  const bool finished = catchUp() || pic.framePending;
  pic.framePending = false;
  recordQuiet();
  return finished;
}

// In the middle of a mode 3 worked out whole: the row as it was, and the same
// dots again up to now, with what the registers have held since it started;
// from here on the line goes dot by dot, as the reference runs it.
void settleDrawing() {
  if (!(pic.drawing && pic.workedOut)) return;
  const uint8_t* before = RowBeforeDrawing(pic.line);
  keepFrameRow(pic.line);
  if (uint8_t* row = p_pixels + pic.line * kPitch; before != row) std::memcpy(row, before, kPitch);
  drawnRowsOfPicture[pic.line].valid = false;
  rowPending = RowPending::none;
  pic.draw = pic.drawAtStart;
  pic.windowLine = pic.windowLineAtStart;
  pic.windowWholeLine = pic.windowWholeLineAtStart;
  pic.workedOut = false;
  pic.drawEnd = 0;
  for (int dot = kDrawStart; dot < pic.dot; ++dot) drawDot(pic.draw);
}

int64_t picturePassingBudget(int64_t budget) {
  if (budget == 0 || !pic.on || pic.line >= kVblankLine) return budget;
  const int64_t at = ciclesVideo;
  if (at < 4 && nextEvent() == 4) return budget;  // LY=LYC may request at dot 4
  // Mode 3's start requests nothing, nor mode 0's without its select bit;
  // mode 0 starts at dot 252 at the earliest.
  int64_t until = kLineCycles;
  if (LcdStatus & 0x08) until = pic.drawing ? (pic.workedOut ? pic.drawEnd : at) : kTransferEnd;
  return std::max(budget, until - at);
}

int64_t pictureRequestAhead(int64_t change) {
  if (!pic.on || pic.firstLine || (pic.drawing && !pic.workedOut) || ciclesVideo != pic.dot) return change;
  const int64_t line = pic.line, at = pic.dot;
  // Cycles to dot `dot` of line `target`, later in this frame or in the next.
  const auto to = [&](int64_t target, int64_t dot) {
    const int64_t d = (target - line) * kLineCycles + dot - at;
    return d > 0 ? d : d + (kLastLine + 1) * kLineCycles;
  };
  // V-blank (its interrupt, STAT's mode 1 source and the mode 2 source's
  // first dots of line 144) and the frame's end, with line 0's mode 2.
  int64_t ahead = std::min(to(kVblankLine, 0), to(0, 0));
  const uint8_t stat = LcdStatus;
  if (line < kVblankLine) {
    // Mode 0 from this line's mode 3 end on, at dot 252 at the earliest.
    if ((stat & 0x08) && (pic.drawing || at < kDrawStart))
      ahead = std::min<int64_t>(ahead, (pic.drawing ? pic.drawEnd : kTransferEnd) - at);
    if ((stat & 0x28) && line + 1 < kVblankLine) ahead = std::min(ahead, to(line + 1, 0));  // mode 2 next line
  }
  // LY = LYC from dot 4 of its line; LY = 0 from dot 12 of line 153.
  if ((stat & 0x40) && LyC <= kLastLine) ahead = std::min(ahead, LyC == 0 ? to(kLastLine, 12) : to(LyC, 4));
  return std::max(ahead, change);
}

void pictureWrite(uint16_t address, uint8_t value) {
  const int eventBefore = upcoming;
  const uint8_t lineBefore = pic.line;
  if (pic.on) pic.framePending |= catchUp();
  // SCY, SCX, the palettes, WY and WX play no part in when the events come
  // but in mode 3, whose drawing goes dot by dot from a write.
  const bool drawnOnly = address == 0xFF42 || address == 0xFF43 || (address >= 0xFF47 && address <= 0xFF4B);
  if (!(drawnOnly && !pic.drawing && upcoming == eventBefore && pic.line == lineBefore)) clearLcdQuietRecord();
  settleDrawing();
  switch (address) {
    case 0xFF40: {
      const bool wasOn = LcdControl & 0x80;
      LcdControl = value;
      if (wasOn && !(value & 0x80)) switchOff();
      if (!wasOn && (value & 0x80)) {
        switchOn();
        return;
      }
      break;
    }
    case 0xFF41:
      // The monochrome unit's STAT bug: for one cycle the write acts as if
      // every source were selected, so any source's condition requests.
      if (pic.on) {
        if (statLineFor(0x78, modeNow(), LcdStatus & 0x04) && !pic.statLine) InterruptFlag |= INT_STAT;
        pic.statLine = true;
      }
      LcdStatus = static_cast<uint8_t>(0x80 | (value & 0x78) | (LcdStatus & 0x07));
      break;
    case 0xFF44: return;  // LY is read-only
    case 0xFF47:
    case 0xFF48:
    case 0xFF49:
      if (pic.drawing) {
        const int i = address - 0xFF47;
        pic.draw.paletteBefore[i] = ram[address];
        pic.draw.paletteMix |= static_cast<uint8_t>(1 << i);
      }
      ram[address] = value;
      break;
    default: ram[address] = value; break;
  }
  if (pic.on) refresh();
}

void pictureRowsMoved() {
  for (DrawnRow& r : drawnRowsOfPicture) r.valid = false;
  // A kept row the drawing buffer was to hold may have gone: draw it instead.
  if (pic.drawing && pic.workedOut && rowPending == RowPending::kept) {
    pic.draw = pic.drawAtStart;
    pic.windowLine = pic.windowLineAtStart;
    planWhole(pic.draw);
    rowPending = RowPending::draw;
  }
}

void clearPicture() {
  pic = PictureState{};
  for (DrawnRow& r : drawnRowsOfPicture) r.valid = false;
  for (auto& map : keptLayerRows)
    for (KeptLayerRow& r : map) r.tiles = ~uint64_t{0};
  rowPending = RowPending::none;
  lcdOnLastLine = false;
  videoBlocked = 0;
}

void pictureAfterBoot() {
  pic = PictureState{};
  pic.on = true;
  pic.line = 0;
  ciclesVideo = 0;
  startLine();
  upcoming = nextEvent();
  recordQuiet();
}

void pictureSettle() {
  if (pic.on) {
    pic.framePending |= catchUp();
    settleDrawing();
    clearLcdQuietRecord();
  }
}

void pictureBeforeOamChange() {
  // Mode 3's start and end are events the LCD is brought to, so outside
  // mode 3 OAM is read at its moment already.
  if (pic.on && pic.drawing) pictureSettle();
}

void pictureOamDma(int next) {
  if (!pic.on) return;
  // The LCD stands at this M-cycle's end, at dot ciclesVideo of pic.line
  // (it may only have counted up to it: a quiet stretch ends with the line).
  const int dot = static_cast<int>(ciclesVideo);
  pic.dmaByte = next < 0 ? 0xFF : static_cast<uint8_t>(next);
  pic.dmaLine = pic.line;
  pic.dmaUntil = static_cast<int16_t>(dot + 4);
  // The scan reads entry e at dots 2e and 2e + 1 of mode 2.
  if (next < 0 || pic.line >= kVblankLine || pic.firstLine) return;
  for (int e = (dot + 1) / 2; e <= (dot + 3) / 2 && e < 40; ++e) {
    pic.dmaHidden[e / 8] |= static_cast<uint8_t>(1 << (e % 8));
    pic.dmaHiddenAny = true;
  }
}

void SavePicture(uint8_t* out) {
  std::memcpy(out, &pic, sizeof pic);
}

bool CheckPicture(const uint8_t* in) {
  PictureState s;
  std::memcpy(&s, in, sizeof s);
  auto flag = [](uint8_t b) { return b <= 1; };
  auto drawing = [&](const PictureDrawing& d) {
    return d.dots >= 0 && d.dots <= kLineCycles && d.column >= -8 && d.column <= kScreenWidth &&
           d.windowStart >= -16 && d.windowStart <= kScreenWidth && d.fine >= 0 && d.fine < 8 &&
           d.fetchState >= -6 && d.fetchState <= 6 && d.bgCount >= 0 && d.bgCount <= 8 &&
           d.stall >= 0 && d.stall <= 11 && d.pending >= -1 && d.pending < 10 &&
           (d.stall == 0 || (d.pending >= 0 && d.pending < s.spriteCount)) && d.nextSprite >= 0 &&
           d.nextSprite <= s.spriteCount && d.windowDrop >= 0 && d.windowDrop < 8 &&
           flag(d.window) && flag(d.windowDone) && flag(d.wxMatched) && flag(d.windowWasOn) &&
           flag(d.insertZero) && d.paletteMix < 8;
  };
  return s.dot >= 0 && s.dot <= kLineCycles && s.drawEnd >= 0 && s.drawEnd <= kLineCycles &&
         s.line <= kLastLine && flag(s.on) && flag(s.firstLine) && flag(s.blankFrame) &&
         flag(s.statLine) && flag(s.windowY) && flag(s.windowWholeLine) && flag(s.framePending) &&
         flag(s.drawing) && flag(s.workedOut) && flag(s.windowWholeLineAtStart) &&
         s.spriteCount <= 10 &&
         std::all_of(s.sprites, s.sprites + s.spriteCount,
                     [](const PictureSprite& e) { return e.index < 40; }) &&
         drawing(s.draw) && drawing(s.drawAtStart) && (!s.drawing || s.line < kVblankLine) &&
         s.dmaUntil >= 0 && s.dmaUntil <= kLineCycles + 4 && s.dmaLine <= kLastLine &&
         (s.dmaByte < 0xA0 || s.dmaByte == 0xFF) && flag(s.dmaHiddenAny) &&
         !(s.drawing && s.workedOut);
}

void LoadPicture(const uint8_t* in) {
  std::memcpy(&pic, in, sizeof pic);
  rowPending = RowPending::none;
  lcdOnLastLine = pic.on && pic.line == kLastLine;
  const uint8_t mode = modeNow();
  videoBlocked = !pic.on ? 0 : mode == 3 ? 0x03 : (mode == 2 ? 0x02 : 0x00);
}
