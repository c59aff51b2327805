// The full hardware's LCD: its pictures, from small scenes whose expected
// pixels follow from the hardware's rules; its timing (mode 3's length, the
// STAT line, LY on line 153, VRAM and OAM blocking); dmg-acid2 against the
// hardware's photograph; and mode 3 worked out whole against the same
// dots run one by one, with register writes anywhere in the line.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/interrupts.h"
#include "machine/frame_loop.h"
#include "base/hardware.h"
#include "machine/machine.h"
#include "memory/memory.h"
#include "video/picture.h"
#include "video/video.h"

namespace {

constexpr Hardware kPictureOnly{.picture = true};

// A machine with the full hardware's LCD and nothing running but the LCD.
// Video memory is written straight into ram; registers through the bus.
class Picture : public testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    reuseRows = true;
    ClearMachine();
  }
  void start(bool whole = true) {
    ClearMachine();
    hardware = kPictureOnly;
    reuseRows = whole;
    LcdControl = 0x91;
    Bgp = 0xE4;  // colour n shows shade n
    pictureAfterBoot();
  }
  // Runs the LCD n dots further, 4 at a time as instructions would.
  bool run(int dots) {
    bool finished = false;
    for (int i = 0; i < dots; i += 4) finished |= UpdateGPU(4);
    return finished;
  }
  // To dot `dot` of line `line` (a multiple of 4), from wherever the LCD stands.
  // ciclesVideo is where the LCD stands in its line (video/picture.h).
  void runTo(int line, int dot) {
    for (int64_t i = 0; i < 3 * kLcdFrameCycles && !(pic.line == line && ciclesVideo == dot); i += 4) run(4);
    ASSERT_TRUE(pic.line == line && ciclesVideo == dot) << "never at line " << line << " dot " << dot;
  }
  void runFrame() {
    for (int64_t i = 0; i < 3 * kLcdFrameCycles; i += 4)
      if (run(4)) return;
    FAIL() << "no frame finished";
  }
  static void set(uint16_t address, uint8_t value) { writeByte(address, value); }
  // A tile whose every pixel has colour number c.
  static void solidTile(int number, unsigned c) {
    for (int row = 0; row < 8; ++row) {
      ram[0x8000 + 16 * number + 2 * row] = (c & 1) ? 0xFF : 0x00;
      ram[0x8000 + 16 * number + 2 * row + 1] = (c & 2) ? 0xFF : 0x00;
    }
  }
  static void sprite(int i, uint8_t y, uint8_t x, uint8_t tile, uint8_t attributes = 0) {
    uint8_t* e = &ram[0xFE00 + 4 * i];
    e[0] = y, e[1] = x, e[2] = tile, e[3] = attributes;
  }
  static uint8_t shadeAt(int x, int y) {
    const uint8_t v = framebuffer[y * kPitch + 4 * x];
    for (uint8_t s = 0; s < 4; ++s)
      if (colors[s] == v) return s;
    return 0xFF;
  }
  // The dot of `line` at which mode 0 starts.
  int mode3End(int line) {
    runTo(line, kOamEnd);
    int dot = kOamEnd;
    while ((LcdStatus & 3) == 3 || dot == kOamEnd) {
      run(4);
      dot += 4;
    }
    return pic.drawEnd;
  }
};

// Sprites: the OAM scan's ten, their order, their priority against the
// background, and their size. Each case lays out sprites on line 20 and
// names the shades expected at some of its columns.
struct SpriteCase {
  const char* name;
  uint8_t lcdc;
  struct Entry {
    uint8_t y, x, tile, attributes;
  };
  std::vector<Entry> entries;
  std::vector<std::pair<int, uint8_t>> expected;  // column, shade on line 20
};

void PrintTo(const SpriteCase& c, std::ostream* os) { *os << c.name; }

class Sprites : public Picture, public testing::WithParamInterface<SpriteCase> {};

// Tiles: 0 is colour 0 (the background everywhere), 1 colour 1, 2 colour 2,
// 3 colour 3; OBP0 shows colour n as shade n, OBP1 as shade 3 - n.
TEST_P(Sprites, ShowTheRulesOfTheHardware) {
  const SpriteCase& c = GetParam();
  for (int t = 0; t < 4; ++t) solidTile(t, t);
  // Tile 4 is colour 1 in its top half and colour 2 in its bottom: 8x16's second tile is 5.
  solidTile(4, 1);
  solidTile(5, 2);
  ram[0xFF48] = 0xE4;
  ram[0xFF49] = 0x1B;
  for (size_t i = 0; i < c.entries.size(); ++i)
    sprite(static_cast<int>(i), c.entries[i].y, c.entries[i].x, c.entries[i].tile, c.entries[i].attributes);
  set(0xFF40, c.lcdc);
  runFrame();
  runFrame();
  for (const auto& [x, shade] : c.expected) EXPECT_EQ(shadeAt(x, 20), shade) << "column " << x;
}

// Y = 36 puts a sprite's row 0 on line 20 (rows 16-23 of an 8x16 on line 20 from Y 20).
INSTANTIATE_TEST_SUITE_P(
    Picture, Sprites,
    testing::Values(
        SpriteCase{"TenALineInOamOrder",
                   0x93,
                   {{36, 8, 1, 0},  {36, 16, 1, 0}, {36, 24, 1, 0}, {36, 32, 1, 0},
                    {36, 40, 1, 0}, {36, 48, 1, 0}, {36, 56, 1, 0}, {36, 64, 1, 0},
                    {36, 72, 1, 0}, {36, 80, 1, 0}, {36, 88, 3, 0}},
                   {{0, 1}, {72, 1}, {80, 0}}},
        SpriteCase{"OffScreenSpritesCountTowardsTheTen",
                   0x93,
                   {{36, 0, 1, 0}, {36, 0, 1, 0}, {36, 170, 1, 0}, {36, 170, 1, 0}, {36, 170, 1, 0},
                    {36, 0, 1, 0}, {36, 0, 1, 0}, {36, 170, 1, 0}, {36, 0, 1, 0}, {36, 0, 1, 0},
                    {36, 40, 3, 0}},
                   {{32, 0}}},
        SpriteCase{"LowerXInFrontWhateverItsIndex",
                   0x93,
                   {{36, 44, 2, 0}, {36, 40, 3, 0}},
                   {{32, 3}, {35, 3}, {39, 3}, {40, 2}, {43, 2}}},
        SpriteCase{"SameXLowerIndexInFront",
                   0x93,
                   {{36, 40, 2, 0}, {36, 40, 3, 0}},
                   {{32, 2}, {39, 2}}},
        SpriteCase{"BehindBackgroundColours1To3OnlyButStillMasking",
                   0x93,
                   // The background is colour 0 here (map of tile 0); entry 0 with the
                   // priority bit still shows over colour 0, and keeps entry 1 (larger
                   // X, no priority) from showing where it lies over it.
                   {{36, 40, 2, 0x80}, {36, 44, 3, 0}},
                   {{32, 2}, {35, 2}, {36, 2}, {40, 3}}},
        SpriteCase{"TallSpritesIgnoreBit0OfTheTile",
                   0x97,
                   // Tile 5 given: rows 0-7 come from tile 4, rows 8-15 from tile 5.
                   {{24, 40, 5, 0}, {32, 60, 5, 0}},
                   {{32, 2}, {52, 1}}},
        SpriteCase{"BackgroundOffIsWhiteUnderSprites",
                   0x92,
                   {{36, 40, 3, 0x80}},
                   {{0, 0}, {32, 3}}},
        SpriteCase{"PaletteOneAndFlips",
                   0x93,
                   {{36, 40, 1, 0x10}, {36, 60, 1, 0x60}},
                   {{32, 2}, {52, 1}}}));

TEST_F(Picture, BackgroundPriorityHidesASpriteOnlyOverColours1To3AndBackgroundOffIgnoresBgp) {
  solidTile(1, 1);
  solidTile(3, 3);
  ram[0xFF48] = 0xE4;
  sprite(2, 36, 44, 3, 0);     // columns 36-43, behind sprite 0 where they overlap
  // Map row 2 (lines 16-23): tile 1 in map column 4, tile 0 elsewhere.
  ram[0x9800 + 32 * 2 + 4] = 1;
  sprite(0, 36, 40, 3, 0x80);  // columns 32-39: over tile 1 (colour 1)
  sprite(1, 36, 50, 3, 0x80);  // columns 42-49: over colour 0
  set(0xFF47, 0x1B);           // colour 0 shows shade 3, colour 1 shade 2
  set(0xFF40, 0x93);
  runFrame();
  runFrame();
  EXPECT_EQ(shadeAt(34, 20), 2) << "the background's colour 1 in front";
  EXPECT_EQ(shadeAt(44, 20), 3) << "the sprite over colour 0";
  EXPECT_EQ(shadeAt(37, 20), 2) << "the hidden sprite still keeps the one behind it from showing";
  EXPECT_EQ(shadeAt(40, 20), 3) << "past it, the sprite behind shows";
  EXPECT_EQ(shadeAt(0, 20), 3) << "colour 0 through BGP";
  set(0xFF40, 0x92);
  runFrame();
  runFrame();
  EXPECT_EQ(shadeAt(0, 20), 0) << "background off: white, not BGP's colour 0";
  EXPECT_EQ(shadeAt(34, 20), 3) << "background off: the sprite shows whatever its priority";
}

// The window's rows come from its own counter, which steps only on lines
// that showed the window.
TEST_F(Picture, TheWindowCountsOnlyTheLinesItWasShownOn) {
  // Window map at 0x9C00: map row n is tile n + 1, whose colour is (n + 1) & 3.
  for (int n = 0; n < 4; ++n) {
    solidTile(n + 1, static_cast<unsigned>((n + 1) & 3));
    for (int col = 0; col < 32; ++col) ram[0x9C00 + 32 * n + col] = static_cast<uint8_t>(n + 1);
  }
  set(0xFF4A, 0);  // WY
  set(0xFF4B, 7);  // WX: the whole line
  set(0xFF40, 0xF1);
  runFrame();
  runTo(0, 0);
  // Lines 0-7 show window row 0-7; lines 8-15 the window is hidden by WX;
  // lines 16-23 show window rows 8-15 (map row 1), not 16-23.
  runTo(8, 0);
  set(0xFF4B, 200);
  runTo(16, 0);
  set(0xFF4B, 7);
  runTo(24, 0);
  EXPECT_EQ(shadeAt(5, 4), 1);
  EXPECT_EQ(shadeAt(5, 12), 0);
  EXPECT_EQ(shadeAt(5, 16), 2) << "window row 8 on line 16";
  EXPECT_EQ(shadeAt(5, 23), 2);
}

// The LCD as the reset leaves it takes mode 3's start at dot 80 of line 0,
// whatever a machine before it had run to.
TEST_F(Picture, TheResetsFirstLineStartsMode3OnTime) {
  runTo(5, 300);
  start();
  run(kOamEnd - 4);
  EXPECT_EQ(LcdStatus & 3, 2);
  run(4);
  EXPECT_EQ(LcdStatus & 3, 3);
}

TEST_F(Picture, TheFirstFrameAfterTurningTheLcdOnIsWhite) {
  solidTile(0, 3);  // the whole background colour 3
  runFrame();
  runFrame();
  EXPECT_EQ(shadeAt(80, 70), 3);
  set(0xFF40, 0x11);
  EXPECT_EQ(Ly, 0);
  EXPECT_EQ(LcdStatus & 3, 0);
  run(10000);
  EXPECT_EQ(Ly, 0) << "LY stays 0 while the LCD is off";
  set(0xFF40, 0x91);
  EXPECT_TRUE(run(kLcdFrameCycles)) << "a frame finishes after 70224 dots";
  EXPECT_EQ(shadeAt(80, 70), 0) << "the first frame is blank";
  runFrame();
  EXPECT_EQ(shadeAt(80, 70), 3);
}

// Mode 3's length: 172 dots, plus SCX's fine part, the window's restart and
// each sprite's fetch (6 dots, and for the first sprite over a background
// tile the dots that tile's fetch still has to go: 5 less the sprite's
// column within it; 11 at X = 0).
struct LengthCase {
  const char* name;
  uint8_t scx, lcdc, wx;
  std::vector<uint8_t> spriteXs;  // on the line
  int length;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
class Mode3Length : public Picture, public testing::WithParamInterface<LengthCase> {};

TEST_P(Mode3Length, FollowsScrollWindowAndSprites) {
  const LengthCase& c = GetParam();
  for (size_t i = 0; i < c.spriteXs.size(); ++i) sprite(static_cast<int>(i), 16 + 10, c.spriteXs[i], 0);
  set(0xFF43, c.scx);
  set(0xFF4A, 0);
  set(0xFF4B, c.wx);
  set(0xFF40, c.lcdc);
  runFrame();
  EXPECT_EQ(mode3End(10) - kOamEnd, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Picture, Mode3Length,
    testing::Values(LengthCase{"Plain", 0, 0x91, 0, {}, 172},
                    LengthCase{"Scx3", 3, 0x91, 0, {}, 175},
                    LengthCase{"Scx7", 7, 0x91, 0, {}, 179},
                    LengthCase{"Scx8IsAWholeTile", 8, 0x91, 0, {}, 172},
                    LengthCase{"Window", 0, 0xB1, 87, {}, 178},
                    LengthCase{"WindowAtWx0WithFineScroll", 3, 0xB1, 0, {}, 180},
                    LengthCase{"SpriteOnATileStart", 0, 0x93, 0, {8}, 183},
                    LengthCase{"SpriteLateInATile", 0, 0x93, 0, {13}, 178},
                    LengthCase{"TwoSpritesOneTile", 0, 0x93, 0, {8, 10}, 189},
                    LengthCase{"SpriteAtX0", 5, 0x93, 0, {0}, 177 + 11},
                    LengthCase{"SpritesOffDoNotStall", 0, 0x91, 0, {8, 40}, 172},
                    LengthCase{"SpriteFineScrolled", 2, 0x93, 0, {8}, 174 + 9}));

TEST_F(Picture, StatInterruptsOnTheLinesRiseOnly) {
  set(0xFF45, 10);    // LYC
  set(0xFF41, 0x48);  // LYC and mode 0 sources
  runTo(10, 0);
  InterruptFlag = 0;
  run(4);
  EXPECT_EQ(InterruptFlag & INT_STAT, INT_STAT) << "LY=LYC at dot 4";
  EXPECT_TRUE(LcdStatus & 0x04);
  InterruptFlag = 0;
  runTo(11, 0);
  EXPECT_EQ(InterruptFlag & INT_STAT, 0) << "mode 0 while the line is still high from LY=LYC";
  runTo(11, 300);
  EXPECT_EQ(InterruptFlag & INT_STAT, INT_STAT) << "mode 0 on the next line";
  // The write bug: for a cycle every source is selected, so a write in mode
  // 0 requests, whatever the value, once the line was low.
  set(0xFF41, 0x00);
  InterruptFlag = 0;
  set(0xFF41, 0x00);
  EXPECT_EQ(InterruptFlag & INT_STAT, INT_STAT);
  runTo(12, 100);  // mode 3, no match
  InterruptFlag = 0;
  set(0xFF41, 0x00);
  EXPECT_EQ(InterruptFlag & INT_STAT, 0) << "mode 3 has no source to raise";
}

TEST_F(Picture, Line153ShowsLy0EarlyAndLycComparesAsTheHardware) {
  set(0xFF45, 0);
  runTo(153, 0);
  EXPECT_EQ(Ly, 153);
  EXPECT_FALSE(LcdStatus & 0x04);
  run(4);
  EXPECT_EQ(Ly, 0);
  run(8);
  EXPECT_TRUE(LcdStatus & 0x04) << "LYC=0 matches from dot 12 of line 153";
  set(0xFF45, 153);
  runTo(153, 4);
  EXPECT_TRUE(LcdStatus & 0x04) << "LYC=153 matches at dots 4-7";
  run(4);
  EXPECT_FALSE(LcdStatus & 0x04);
  runTo(144, 0);
}

TEST_F(Picture, VramAndOamAreKeptFromTheCpuInModes2And3) {
  ram[0x8000] = 0x12;
  ram[0xFE00] = 0x34;
  struct {
    int dot;
    uint8_t vram, oam;
  } cases[] = {{0, 0x12, 0xFF}, {76, 0x12, 0xFF}, {84, 0xFF, 0xFF}, {248, 0xFF, 0xFF}, {256, 0x12, 0x34}};
  for (const auto& c : cases) {
    runTo(5, c.dot);
    EXPECT_EQ(readByte(0x8000), c.vram) << "dot " << c.dot;
    EXPECT_EQ(readByte(0xFE00), c.oam) << "dot " << c.dot;
    writeByte(0x8000, 0x99);  // dropped where blocked
    EXPECT_EQ(ram[0x8000], c.vram == 0xFF ? 0x12 : 0x99);
    ram[0x8000] = 0x12;
  }
}

// A BGP write in mode 3 takes effect from the pixel leaving the FIFO at the
// next dot: pixel x leaves at dot 93 + SCX % 8 + x of a line without
// sprites. That first pixel shows old and new ORed, as the monochrome unit does.
TEST_F(Picture, AMidLineBgpWriteSplitsTheLineWhereThePixelsAre) {
  solidTile(0, 1);
  runFrame();
  for (const int dot : {100, 160, 248}) {
    runTo(30, dot);
    set(0xFF47, 0x1B);  // colour 1: shade 2 from here; 0xE4 | 0x1B gives shade 3
    runTo(31, 0);
    const int split = dot - 92;
    EXPECT_EQ(shadeAt(split - 1, 30), 1) << "write at dot " << dot;
    EXPECT_EQ(shadeAt(split, 30), 3) << "write at dot " << dot;
    if (split + 1 < kScreenWidth) {
      EXPECT_EQ(shadeAt(split + 1, 30), 2) << "write at dot " << dot;
    }
    set(0xFF47, 0xE4);
  }
}

// Mid-line writes on line 40, each at the dot the fetcher or the FIFO takes
// it. The scene: tiles 0-3 at 0x8000 are solid colours 0-3, at 0x9000 solid
// colours 3-0; map 0x9800 holds tile (row + column) & 3, map 0x9C00 tile
// (row + column + 2) & 3; BGP and OBP0 show colour n as shade n. On line 40
// (map row 5) with SCX 0 and no sprites or window, pixel x leaves the FIFO
// at dot 93 + x, and the fetch of background tile n (pixels 8n-8n+7) reads
// its map cell at dot 87 + 8n, its low row at 89 + 8n and its high row at
// 91 + 8n (n >= 1). A write at dot D is seen from dot D + 1. A sprite fetch
// on a tile's first column holds the pixels for 11 dots. The window (WX 87)
// starts at column 80 at dot 173 and holds the pixels for 6 dots; its tile
// m reads its map cell at dot 173 + 8m. WY 33 gives it row 7 on line 40.
// A write to OAM is made as the sprite DMA makes it, behind the bus with the
// LCD brought to its moment; one to 0xFF46 stands for the timed sprite DMA's
// M-cycle that ends there, the value naming the OAM byte it writes in the
// next (0xFF none). OBP1 shows colour n as shade 3 - n.
struct MidLineCase {
  const char* name;
  uint8_t lcdc, wx;
  std::vector<SpriteCase::Entry> sprites;
  struct Write {
    int dot;
    uint16_t address;
    uint8_t value;
  };
  std::vector<Write> writes;
  std::function<unsigned(int)> expected;  // the shade of column x
  int modeZeroBy = 0;                     // when set: mode 3 at this dot less 4, mode 0 at it
};
void PrintTo(const MidLineCase& c, std::ostream* os) { *os << c.name; }
class MidLine : public Picture, public testing::WithParamInterface<MidLineCase> {};

TEST_P(MidLine, TakesEffectWhereTheHardwareTakesIt) {
  const MidLineCase& c = GetParam();
  for (const bool whole : {true, false}) {
    start(whole);
    for (int t = 0; t < 4; ++t) {
      solidTile(t, static_cast<unsigned>(t));
      solidTile(0x100 + t, static_cast<unsigned>(3 - t));  // 0x9000
    }
    solidTile(4, 1);
    solidTile(5, 2);
    for (int row = 0; row < 32; ++row)
      for (int col = 0; col < 32; ++col) {
        ram[0x9800 + 32 * row + col] = static_cast<uint8_t>((row + col) & 3);
        ram[0x9C00 + 32 * row + col] = static_cast<uint8_t>((row + col + 2) & 3);
      }
    ram[0xFF48] = 0xE4;
    ram[0xFF49] = 0x1B;
    for (size_t i = 0; i < c.sprites.size(); ++i)
      sprite(static_cast<int>(i), c.sprites[i].y, c.sprites[i].x, c.sprites[i].tile,
             c.sprites[i].attributes);
    set(0xFF4A, 33);
    set(0xFF4B, c.wx);
    set(0xFF40, c.lcdc);
    runFrame();
    for (const auto& w : c.writes) {
      runTo(40, w.dot);
      if (w.address >= 0xFE00 && w.address < 0xFEA0) {
        pictureBeforeOamChange();
        ram[w.address] = w.value;
        noticeWritesBehindBus();
      } else if (w.address == 0xFF46) {
        pictureBeforeOamChange();
        pictureOamDma(w.value == 0xFF ? -1 : w.value);
      } else {
        set(w.address, w.value);
      }
    }
    if (c.modeZeroBy != 0) {
      runTo(40, c.modeZeroBy - 4);
      EXPECT_EQ(LcdStatus & 3, 3) << "dot " << c.modeZeroBy - 4;
      runTo(40, c.modeZeroBy);
      EXPECT_EQ(LcdStatus & 3, 0) << "dot " << c.modeZeroBy;
    }
    runTo(41, 0);
    std::ostringstream wrong;
    for (int x = 0; x < kScreenWidth; ++x)
      if (shadeAt(x, 40) != c.expected(x))
        wrong << ' ' << x << ':' << int{shadeAt(x, 40)} << '/' << c.expected(x);
    EXPECT_EQ(wrong.str(), "") << (whole ? "worked out whole" : "dot by dot")
                               << " (column:shade/expected)";
  }
}

unsigned background(int x) { return static_cast<unsigned>(x / 8 + 1) & 3; }  // map 0x9800 row 5
// The window's columns from 80 on, map 0x9C00 row 0 (its row 7).
unsigned windowRow7(int x) { return static_cast<unsigned>((x - 80) / 8 + 2) & 3; }

INSTANTIATE_TEST_SUITE_P(
    Picture, MidLine,
    testing::Values(
        // Tile 5's map read (dot 127) sees SCX 11 by its upper bits; the fine part stays 0.
        MidLineCase{
            "ScxUpperBitsAtEachTileFetchLowBitsAtTheStart",
            0x91,
            0,
            {},
            {{120, 0xFF43, 11}},
            [](int x) { return x < 40 ? background(x) : static_cast<unsigned>(x / 8 + 2) & 3; }},
        MidLineCase{
            "ScyAtEachTileFetch",
            0x91,
            0,
            {},
            {{120, 0xFF42, 16}},  // map row 7 from tile 5
            [](int x) { return x < 40 ? background(x) : static_cast<unsigned>(x / 8 + 3) & 3; }},
        MidLineCase{
            "BackgroundMapAtEachTileFetch",
            0x91,
            0,
            {},
            {{120, 0xFF40, 0x99}},
            [](int x) { return x < 40 ? background(x) : static_cast<unsigned>(x / 8 + 3) & 3; }},
        // Tile 4's map cell was read at dot 119, its rows at 121 and 123 from 0x9000.
        MidLineCase{"TileDataAtEachRowFetch",
                    0x91,
                    0,
                    {},
                    {{120, 0xFF40, 0x81}},
                    [](int x) { return x < 32 ? background(x) : 3 - background(x); }},
        MidLineCase{"BackgroundOffFromThePixel",
                    0x91,
                    0,
                    {},
                    {{120, 0xFF40, 0x90}},
                    [](int x) { return x < 28 ? background(x) : 0u; }},
        // 0xE4 | 0x1B is 0xFF: every colour black for the one pixel, 32 (colour 1).
        MidLineCase{"BgpOldAndNewOredForOneDot",
                    0x91,
                    0,
                    {},
                    {{124, 0xFF47, 0x1B}},
                    [](int x) {
                      return x < 32 ? background(x) : x == 32 ? 3u : 3 - background(x);
                    }},
        // The sprite (columns 40-47, colour 1) holds pixel 40 to dot 144: pixel 41 leaves at 145.
        MidLineCase{"Obp0OldAndNewOredForOneDot",
                    0x93,
                    0,
                    {{56, 48, 1, 0}},
                    {{144, 0xFF48, 0x1B}},
                    [](int x) {
                      return x < 40 || x > 47 ? background(x) : x == 40 ? 1u : x == 41 ? 3u : 2u;
                    }},
        MidLineCase{"SpritesOffFromThePixel",
                    0x93,
                    0,
                    {{56, 48, 1, 0}},
                    {{148, 0xFF40, 0x91}},
                    [](int x) { return x >= 40 && x < 45 ? 1u : background(x); },
                    264},
        // Seen at dot 137, 4 dots into the fetch: it ends there, mode 3 4 dots longer than without
        // the sprite.
        MidLineCase{"SpritesOffCancelAFetchBeforeItsLowRow",
                    0x93,
                    0,
                    {{56, 48, 1, 0}},
                    {{136, 0xFF40, 0x91}},
                    background,
                    256},
        // The sprite at column 8 was passed while sprites were off; the one at 80 is fetched.
        MidLineCase{"SpritesOnFetchOnlyTheSpritesStillAhead",
                    0x91,
                    0,
                    {{56, 16, 1, 0}, {56, 88, 1, 0}},
                    {{120, 0xFF40, 0x93}},
                    [](int x) { return x >= 80 && x < 88 ? 1u : background(x); }},
        // Row 8 of a tall sprite of tile 4: tile 5 (colour 2) while tall; row 0 of tile 4 once 8x8.
        MidLineCase{"SpriteSizeAtTheSpritesFetch",
                    0x97,
                    0,
                    {{48, 16, 4, 0}, {48, 88, 4, 0}},
                    {{120, 0xFF40, 0x93}},
                    [](int x) {
                      return x >= 8 && x < 16 ? 2u : x >= 80 && x < 88 ? 1u : background(x);
                    }},
        // The sprite at column 80 is fetched after its entry became tile 3 in OBP1: shade 0.
        MidLineCase{"SpriteTileAndAttributesAtTheSpritesFetch",
                    0x93,
                    0,
                    {{56, 16, 1, 0}, {56, 88, 1, 0}},
                    {{120, 0xFE02, 3}, {120, 0xFE06, 3}, {120, 0xFE07, 0x10}},
                    [](int x) {
                      return x >= 8 && x < 16 ? 1u : x >= 80 && x < 88 ? 0u : background(x);
                    }},
        // No write: WX 166 started the window on line 39's last column, so line 40 shows
        // it whole (row 7), and WX matching at column 159 again pushes nothing.
        MidLineCase{"Wx166ShowsTheWindowOverTheWholeNextLine",
                    0xF1,
                    166,
                    {},
                    {},
                    [](int x) { return windowRow7(x + 80); }},
        // The DMA holds OAM for line 40's dots 1-4, in which the scan reads entries 0 and 1.
        MidLineCase{"TheScanSeesNoEntryWhileTheDmaHoldsOam",
                    0x93,
                    0,
                    {{56, 16, 1, 0}, {0, 0, 0, 0}, {56, 88, 1, 0}},
                    {{0, 0xFF46, 0x50}, {4, 0xFF46, 0xFF}},
                    [](int x) { return x >= 80 && x < 88 ? 1u : background(x); }},
        // The sprite at column 80 is fetched at dot 194 (after the one at column 8 held the
        // pixels 11 dots), while the DMA writes byte 0x12: the word of entry 4's tile and
        // attributes, tile 3 in OBP1.
        MidLineCase{"ASpriteFetchedWhileTheDmaWritesReadsTheDmasWord",
                    0x93,
                    0,
                    {{56, 16, 1, 0}, {56, 88, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 3, 0x10}},
                    {{192, 0xFF46, 0x12}, {196, 0xFF46, 0xFF}},
                    [](int x) {
                      return x >= 8 && x < 16 ? 1u : x >= 80 && x < 88 ? 0u : background(x);
                    }},
        MidLineCase{"WindowMapAtEachTileFetch",
                    0xF1,
                    87,
                    {},
                    {{200, 0xFF40, 0xB1}},
                    [](int x) {
                      return x < 80    ? background(x)
                             : x < 112 ? windowRow7(x)
                                       : static_cast<unsigned>((x - 80) / 8) & 3;
                    }},
        // From window tile 4 on the fetcher reads the background's tiles, counting on from the
        // window's 4.
        MidLineCase{"WindowOffGoesBackToTheBackground",
                    0xF1,
                    87,
                    {},
                    {{200, 0xFF40, 0xD1}},
                    [](int x) {
                      return x < 80    ? background(x)
                             : x < 112 ? windowRow7(x)
                                       : static_cast<unsigned>((x - 80) / 8 + 1) & 3;
                    }},
        // Off at dot 201, on again at 213; WX 135 matches at column 128 (dot 227): the
        // window starts again there from its next row, 8 (map row 1), 6 dots later.
        MidLineCase{"WindowOffAndOnStartsAgainWhereWxMatches",
                    0xF1,
                    87,
                    {},
                    {{200, 0xFF40, 0xD1}, {204, 0xFF4B, 135}, {212, 0xFF40, 0xF1}},
                    [](int x) {
                      return x < 80    ? background(x)
                             : x < 112 ? windowRow7(x)
                             : x < 128 ? static_cast<unsigned>((x - 80) / 8 + 1) & 3
                                       : static_cast<unsigned>((x - 128) / 8 + 3) & 3;
                    },
                    264},
        MidLineCase{"WindowOnAgainWithoutAMatchStaysOnTheBackground",
                    0xF1,
                    87,
                    {},
                    {{200, 0xFF40, 0xD1}, {212, 0xFF40, 0xF1}},
                    [](int x) {
                      return x < 80    ? background(x)
                             : x < 112 ? windowRow7(x)
                                       : static_cast<unsigned>((x - 80) / 8 + 1) & 3;
                    },
                    260},
        // WX 127 matches again at column 120 under the shown window: a pixel of colour 0 there.
        MidLineCase{"WxMatchingAgainUnderTheWindowPushesAColour0Pixel",
                    0xF1,
                    87,
                    {},
                    {{200, 0xFF4B, 127}},
                    [](int x) {
                      return x < 80     ? background(x)
                             : x < 120  ? windowRow7(x)
                             : x == 120 ? 0u
                                        : windowRow7(x - 1);
                    }},
        // Column 120 is a tile's first: with the window turned off there, a pixel of colour 0.
        MidLineCase{"WindowOffBeforeItsTileBoundaryPushesAColour0Pixel",
                    0xF1,
                    127,
                    {},
                    {{120, 0xFF40, 0xD1}},
                    [](int x) {
                      return x < 120 ? background(x) : x == 120 ? 0u : background(x - 1);
                    }},
        MidLineCase{"WindowOffBeforeAColumnWithinATilePushesNothing",
                    0xF1,
                    131,
                    {},
                    {{120, 0xFF40, 0xD1}},
                    background}));

// Mode 3 worked out whole equals the same dots one by one: random scenes,
// random register writes at random dots of random lines.
TEST_F(Picture, WorkedOutLinesEqualTheDotByDotReference) {
  std::mt19937 random(7);
  for (int scene = 0; scene < 12; ++scene) {
    std::vector<uint8_t> video(0x2000), oam(0xA0);
    for (auto& b : video) b = static_cast<uint8_t>(random());
    for (auto& b : oam) b = static_cast<uint8_t>(random() % 180);
    struct Write {
      int line, dot;
      uint16_t address;
      uint8_t value;
    };
    std::vector<Write> writes;
    for (int i = 0; i < 60; ++i) {
      const uint16_t registers[] = {0xFF40, 0xFF42, 0xFF43, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B, 0xFF41, 0xFF45};
      uint8_t value = static_cast<uint8_t>(random());
      const uint16_t address = registers[random() % std::size(registers)];
      if (address == 0xFF40) value |= 0x80;
      writes.push_back({static_cast<int>(random() % 154), static_cast<int>(4 * (random() % 114)), address, value});
    }
    std::sort(writes.begin(), writes.end(),
              [](const Write& a, const Write& b) { return a.line != b.line ? a.line < b.line : a.dot < b.dot; });
    std::vector<uint8_t> frames[2];
    std::vector<uint8_t> flags[2];
    for (int whole = 0; whole < 2; ++whole) {
      start(whole == 1);
      std::memcpy(&ram[0x8000], video.data(), video.size());
      std::memcpy(&ram[0xFE00], oam.data(), oam.size());
      set(0xFF40, 0xF3 | (scene & 4) | (scene & 8 ? 0x08 : 0) | (scene & 1 ? 0x10 : 0));
      set(0xFF4B, static_cast<uint8_t>(scene % 3 == 0 ? 0 : scene * 13));
      set(0xFF43, static_cast<uint8_t>(scene * 3 + 1));
      set(0xFF41, 0x78);
      for (int frame = 0; frame < 2; ++frame) {
        for (const Write& w : writes) {
          runTo(w.line, w.dot);
          set(w.address, w.value);
          flags[whole].push_back(InterruptFlag);
          flags[whole].push_back(LcdStatus);
          InterruptFlag = 0;
        }
        runFrame();
        frames[whole].insert(frames[whole].end(), framebuffer, framebuffer + sizeof framebuffer);
      }
    }
    EXPECT_EQ(frames[0], frames[1]) << "scene " << scene;
    EXPECT_EQ(flags[0], flags[1]) << "scene " << scene;
  }
}

// Rows kept from the last frame, in either of two frame buffers, while the
// host switches between one buffer and two anywhere in a line (in the middle
// of mode 3 too): the same frames as the dots run one by one.
TEST_F(Picture, KeptRowsFollowTheFrameBuffersTheHostSwitchesBetween) {
  std::mt19937 random(11);
  std::vector<uint8_t> video(0x2000), oam(0xA0);
  for (auto& b : video) b = static_cast<uint8_t>(random());
  for (auto& b : oam) b = static_cast<uint8_t>(random() % 180);
  constexpr int64_t kDots = 8 * kLcdFrameCycles;
  std::vector<int64_t> switches;
  for (int i = 0; i < 60; ++i) switches.push_back(4 * static_cast<int64_t>(random() % (kDots / 4)));
  std::sort(switches.begin(), switches.end());
  std::vector<uint8_t> frames[2], seen[2];
  for (int whole = 0; whole < 2; ++whole) {
    start(whole == 1);
    std::memcpy(&ram[0x8000], video.data(), video.size());
    std::memcpy(&ram[0xFE00], oam.data(), oam.size());
    set(0xFF40, 0xF3);
    set(0xFF4A, 40);
    set(0xFF4B, 60);
    bool keep = false, finishedSinceKept = false;
    size_t next = 0;
    for (int64_t dot = 0; dot < kDots; dot += 4) {
      for (; next < switches.size() && switches[next] == dot; ++next) {
        // Two buffers since before the last frame finished: that frame, whatever the next has reached.
        if (keep && finishedSinceKept) seen[whole].insert(seen[whole].end(), LastFrame(), LastFrame() + sizeof framebuffer);
        KeepLastFrame(keep = !keep);
        finishedSinceKept = false;
      }
      if (dot == 4 * kLcdFrameCycles + 100 * kLineCycles) set(0xFF43, 3);  // rows from here drawn anew
      if (UpdateGPU(4)) {
        frames[whole].insert(frames[whole].end(), LastFrame(), LastFrame() + sizeof framebuffer);
        finishedSinceKept = true;
      }
    }
    KeepLastFrame(false);
  }
  EXPECT_EQ(frames[0].size(), 8 * sizeof framebuffer);
  EXPECT_TRUE(frames[0] == frames[1]);
  EXPECT_FALSE(seen[0].empty());
  EXPECT_TRUE(seen[0] == seen[1]);
}

// dmg-acid2 on the full hardware equals the hardware's photograph, pixel for
// pixel, through the frame loop with its shortcuts and through the plain steps.
template <bool Shortcuts>
struct AcidHost : FrameHost {
  static constexpr bool kShortcuts = Shortcuts;
};

template <class Host>
std::vector<uint8_t> acidShades(const std::vector<uint8_t>& image) {
  EXPECT_EQ(StartMachine(image, "dmg-acid2", kFullHardware), "");
  Host host;
  for (int f = 0; f < 60; ++f) RunLcdFrame(host);
  std::vector<uint8_t> shades;
  for (int i = 0; i < kScreenWidth * kScreenHeight; ++i) shades.push_back(framebuffer[4 * i]);
  ClearMachine();
  return shades;
}

TEST(DmgAcid2, FullHardwareEqualsThePhotograph) {
  const std::string dir = std::string(LUMACART_SHARED_DIR) + "/testroms/dmg-acid2";
  if (!std::filesystem::exists(dir + "/dmg-acid2.gb")) GTEST_SKIP() << "test cartridge not found in " << dir;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, (dir + "/dmg-acid2.png").c_str()));
  png.format = PNG_FORMAT_RGB;
  ASSERT_EQ(png.width, 160u);
  ASSERT_EQ(png.height, 144u);
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr));
  // The photograph's four greys, lightest first, are the shades 0-3.
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    const uint8_t grey = rgb[i];
    ASSERT_TRUE(rgb[i + 1] == grey && rgb[i + 2] == grey);
    const uint8_t shade = grey == 0xFF ? 0 : grey == 0xAA ? 1 : grey == 0x55 ? 2 : grey == 0x00 ? 3 : 9;
    ASSERT_NE(shade, 9) << "grey " << int{grey};
    expected.push_back(colors[shade]);
  }
  std::ifstream in(dir + "/dmg-acid2.gb", std::ios::binary);
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  const std::vector<uint8_t> fast = acidShades<AcidHost<true>>(image);
  EXPECT_EQ(fast, expected);
  EXPECT_EQ(acidShades<AcidHost<false>>(image), expected) << "the plain steps, dot by dot";
  size_t wrong = 0;
  for (size_t i = 0; i < fast.size(); ++i) wrong += fast[i] != expected[i];
  EXPECT_EQ(wrong, 0u) << "pixels that differ";
}

}  // namespace
