// The scanline renderer on small scenes built in VRAM and OAM. Expected lines
// are written as one shade digit a column ('0' white to '3' black, '.' for a
// pixel left untouched), worked out by hand from the scene.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/memory.h"
#include "tests/support/machine_state.h"
#include "video/video.h"

namespace {

constexpr uint8_t kUntouched = 0x11;  // every byte of the buffer before a test draws
constexpr uint8_t& Obp0 = ram[0xFF48];
constexpr uint8_t& Obp1 = ram[0xFF49];

// Row r of the tile whose data starts at address, from eight colour digits, leftmost first.
void setTileRow(uint16_t address, int r, const char* colours) {
  uint8_t low = 0, high = 0;
  for (int k = 0; k < 8; ++k) {
    const int c = colours[k] - '0';
    if (c & 1) low |= static_cast<uint8_t>(0x80 >> k);
    if (c & 2) high |= static_cast<uint8_t>(0x80 >> k);
  }
  ram[address + 2 * r] = low;
  ram[address + 2 * r + 1] = high;
}

void setTile(uint16_t address, const char* colours) {
  for (int r = 0; r < 8; ++r) setTileRow(address, r, colours);
}

// A tile whose row r has colour digit c in column r and 0 elsewhere.
void setDiagonalTile(uint16_t address, char c) {
  for (int r = 0; r < 8; ++r) {
    char colours[9] = "00000000";
    colours[r] = c;
    setTileRow(address, r, colours);
  }
}

void setSprite(int i, uint8_t y, uint8_t x, uint8_t tile, uint8_t attributes) {
  ram[0xFE00 + 4 * i] = y;
  ram[0xFE00 + 4 * i + 1] = x;
  ram[0xFE00 + 4 * i + 2] = tile;
  ram[0xFE00 + 4 * i + 3] = attributes;
}

std::string repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// 160 columns of fill with part laid over it from column x.
std::string lineWith(char fill, int x, const std::string& part) {
  std::string out(kScreenWidth, fill);
  out.replace(x, part.size(), part);
  return out;
}

// Row y of framebuffer as shade digits; '?' for a pixel that is neither a grey
// of the four shades with alpha 255 nor untouched.
std::string shadesOf(int y) {
  std::string out;
  for (int x = 0; x < kScreenWidth; ++x) {
    const uint8_t* p = &framebuffer[y * kPitch + 4 * x];
    char digit = '?';
    if (p[0] == kUntouched && p[1] == kUntouched && p[2] == kUntouched && p[3] == kUntouched) {
      digit = '.';
    } else if (p[0] == p[1] && p[1] == p[2] && p[3] == 255) {
      switch (p[0]) {
        case 0xFF:
          digit = '0';
          break;
        case 0xAA:
          digit = '1';
          break;
        case 0x55:
          digit = '2';
          break;
        case 0x00:
          digit = '3';
          break;
        default:
          break;
      }
    }
    out += digit;
  }
  return out;
}

class Renderer : public testing::Test {
 protected:
  void SetUp() override {
    ClearMachine();
    std::memset(framebuffer, kUntouched, sizeof framebuffer);
    Bgp = 0xE4;  // colour number c shows shade c
    Obp0 = 0xE4;
  }
  void TearDown() override { ClearMachine(); }

  // The tests set memory and the frame buffer directly, behind the bus.
  static std::string draw(int y) {
    Ly = static_cast<uint8_t>(y);
    videoMemoryChanged();
    DrawLine();
    return shadesOf(y);
  }
};

TEST_F(Renderer, PowerOnSettingsDrawTileZeroWithTheBootPalette) {
  LcdControl = 0x91;
  Bgp = 0xFC;
  for (int r = 0; r < 8; ++r) {  // colour numbers 0 0 2 2 1 1 3 3
    ram[0x8000 + 2 * r] = 0x0F;
    ram[0x8000 + 2 * r + 1] = 0x33;
  }
  EXPECT_EQ(draw(0), repeat("00333333", 20));
  const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t black[4] = {0x00, 0x00, 0x00, 0xFF};
  EXPECT_EQ(std::memcmp(&framebuffer[0], white, 4), 0);
  EXPECT_EQ(std::memcmp(&framebuffer[4 * 2], black, 4), 0);
}

TEST_F(Renderer, TileDataAtEightThousandUnsignedOrAroundNineThousandSigned) {
  setTile(0x8000, "11111111");
  setTile(0x8800, "22222222");
  setTile(0x9000, "33333333");
  setTile(0x87F0, "12121212");
  setTile(0x97F0, "13131313");
  setTile(0x8FF0, "32103210");
  const uint8_t mapRow[] = {0x00, 0x80, 0x7F, 0xFF};
  std::memcpy(&ram[0x9800], mapRow, sizeof mapRow);

  LcdControl = 0x91;
  EXPECT_EQ(draw(0), "11111111222222221212121232103210" + repeat("11111111", 16));
  LcdControl = 0x81;
  EXPECT_EQ(draw(0), "33333333222222221313131332103210" + repeat("33333333", 16));
}

TEST_F(Renderer, BackgroundMapSelect) {
  setTile(0x8000, "00000000");
  setTile(0x8010, "22222222");
  ram[0x9C00] = 1;
  LcdControl = 0x91;
  EXPECT_EQ(draw(0), repeat("0", 160));
  LcdControl = 0x99;
  EXPECT_EQ(draw(0), "22222222" + repeat("0", 152));
}

TEST_F(Renderer, ScrollXPicksTheColumnAndWrapsAt256) {
  LcdControl = 0x91;
  setTile(0x8000, "01233210");
  setTile(0x8010, "22221111");
  setTile(0x8020, "30303030");
  ram[0x9800] = 1;
  ram[0x9800 + 31] = 2;

  ScX = 3;  // column 0 shows tile 1 from its bit index 4
  EXPECT_EQ(draw(0), "21111" + repeat("01233210", 19) + "012");
  ScX = 252;  // column 0 shows map column 31, then the row wraps to map column 0
  EXPECT_EQ(draw(0),
            "3030"
            "22221111" +
                repeat("01233210", 18) + "0123");
}

TEST_F(Renderer, ScrollYPicksTheRowAndWrapsAt256) {
  LcdControl = 0x91;
  setDiagonalTile(0x8000, '1');
  setTile(0x8010, "33333333");
  std::memset(&ram[0x9820], 1, 32);  // map row 1

  const struct {
    uint8_t scy;
    int ly;
    std::string expected;
  } cases[] = {
      {250, 10, repeat("00001000", 20)},  // (250 + 10) mod 256 = 4
      {255, 1, repeat("10000000", 20)},
      {4, 3, repeat("00000001", 20)},
      {0, 12, repeat("3", 160)},  // row 12 lies in map row 1
  };
  for (const auto& c : cases) {
    ScY = c.scy;
    EXPECT_EQ(draw(c.ly), c.expected) << "SCY " << int(c.scy) << ", LY " << c.ly;
  }
}

TEST_F(Renderer, WindowPositionAndEdges) {
  LcdControl = 0xF1;  // window on, window map 0x9C00, background map 0x9800
  ScX = 4;            // moves the background only
  ScY = 3;
  setTile(0x8040, "11111111");
  std::memset(&ram[0x9800], 4, 0x400);  // the background: tile 4 everywhere
  setTileRow(0x8020, 0, "22222222");
  setTileRow(0x8020, 1, "33333333");
  for (int r = 2; r < 8; ++r) setTileRow(0x8020, r, "23232323");
  for (int col = 0; col < 32; col += 2) ram[0x9C00 + col] = 2;  // window map row 0: 2, 0, 2, 0...
  Wy = 40;

  const std::string row0 = repeat(
      "22222222"
      "00000000",
      10);
  const std::string row1 = repeat(
      "33333333"
      "00000000",
      10);
  const std::string background(160, '1');
  const struct {
    uint8_t wx;
    int ly;
    std::string expected;
  } cases[] = {
      {7, 39, background},
      {7, 40, row0},
      {7, 41, row1},
      {7, 48, repeat("0", 160)},  // window row 8: map row 1, tile 0
      {87, 40, background.substr(0, 80) + row0.substr(0, 80)},
      {10, 40, "111" + row0.substr(0, 157)},
      {166, 40, background.substr(0, 159) + "2"},
      {167, 40, background},
      {5, 40, background},
      {0, 40, background},
  };
  for (const auto& c : cases) {
    Wx = c.wx;
    EXPECT_EQ(draw(c.ly), c.expected) << "WX " << int(c.wx) << ", LY " << c.ly;
  }

  LcdControl = 0xD1;  // window bit clear
  Wx = 7;
  EXPECT_EQ(draw(40), background);
}

TEST_F(Renderer, PalettesMapColourNumbersToShades) {
  LcdControl = 0x93;
  setTileRow(0x8000, 0, "01230123");
  setTileRow(0x8010, 0, "01230123");
  Bgp = 0x1B;   // 3 2 1 0
  Obp0 = 0xE4;  // 0 1 2 3
  Obp1 = 0x6C;  // x 3 2 1
  setSprite(0, 16, 8, 1, 0x00);
  setSprite(1, 16, 8 + 16, 1, 0x10);
  EXPECT_EQ(draw(0),
            "31233123"
            "32103210"
            "33213321" +
                repeat("32103210", 17));
}

TEST_F(Renderer, SpritesWithoutBackgroundLeaveTheRestOfTheRow) {
  LcdControl = 0x82;
  setTile(0x8000, "33333333");  // what the background would show
  setTileRow(0x8050, 0, "01230123");
  setSprite(0, 16, 8, 5, 0x00);
  EXPECT_EQ(draw(0), ".123.123" + repeat(".", 152));
}

class SpriteRenderer : public Renderer {
 protected:
  void SetUp() override {
    Renderer::SetUp();
    LcdControl = 0x83;  // background tile data at 0x8800: sprites still use 0x8000
    setTile(0x9000, "22222222");
    setTile(0x9010, "33333333");  // where a signed tile 1 would be
    setTileRow(0x8010, 0, "11000000");
    setTileRow(0x8010, 1, "03000000");
    setTileRow(0x8010, 7, "00000033");
    Obp1 = 0x6C;
  }
};

TEST_F(SpriteRenderer, FlipsPalettesAndPriorityBit) {
  const struct {
    uint8_t attributes;
    int ly;
    std::string expected;
  } cases[] = {
      {0x00, 9, lineWith('2', 0, "")},     {0x00, 10, lineWith('2', 20, "11")},
      {0x00, 11, lineWith('2', 20, "23")}, {0x00, 12, lineWith('2', 0, "")},
      {0x00, 17, lineWith('2', 26, "33")}, {0x00, 18, lineWith('2', 0, "")},
      {0x20, 10, lineWith('2', 26, "11")}, {0x20, 11, lineWith('2', 26, "32")},
      {0x20, 17, lineWith('2', 20, "33")}, {0x40, 10, lineWith('2', 26, "33")},
      {0x40, 16, lineWith('2', 20, "23")}, {0x40, 17, lineWith('2', 20, "11")},
      {0x60, 10, lineWith('2', 20, "33")}, {0x60, 17, lineWith('2', 26, "11")},
      {0x80, 10, lineWith('2', 20, "11")},  // over the background whatever bit 7
      {0x10, 10, lineWith('2', 20, "33")},  // OBP1
      {0x10, 17, lineWith('2', 26, "11")},
  };
  for (const auto& c : cases) {
    setSprite(0, 16 + 10, 8 + 20, 1, c.attributes);
    EXPECT_EQ(draw(c.ly), c.expected)
        << "attributes 0x" << std::hex << int(c.attributes) << std::dec << ", LY " << c.ly;
  }
}

TEST_F(SpriteRenderer, LaterEntryCoversEarlierExceptWhereTransparent) {
  setTile(0x8020, "11111111");
  setTile(0x8030, "30003000");
  setSprite(0, 16, 8 + 40, 2, 0x00);
  setSprite(1, 16, 8 + 40, 3, 0x00);
  EXPECT_EQ(draw(0), lineWith('2', 40, "31113111"));
  setSprite(0, 16, 8 + 40, 3, 0x00);
  setSprite(1, 16, 8 + 40, 2, 0x00);
  EXPECT_EQ(draw(0), lineWith('2', 40, "11111111"));
}

TEST_F(SpriteRenderer, TwentySpritesOnOneLineAreAllDrawn) {
  setTile(0x8020, "11111111");
  for (int i = 0; i < 20; ++i) setSprite(i, 16 + 50, static_cast<uint8_t>(8 + 8 * i), 2, 0x00);
  EXPECT_EQ(draw(50), std::string(160, '1'));
}

TEST_F(SpriteRenderer, PartlyOffTheEdgesShowsTheVisibleRowsAndColumns) {
  setDiagonalTile(0x8040, '1');  // tile 4
  setDiagonalTile(0x8050, '3');  // tile 5
  const struct {
    uint8_t y, x;
    int ly;
    std::string expected;
  } cases[] = {
      {16, 8, 0, lineWith('2', 0, "1")},
      {10, 28, 0, lineWith('2', 26, "1")},  // top -6: line 0 shows row 6
      {10, 28, 1, lineWith('2', 27, "1")},
      {10, 28, 2, lineWith('2', 0, "")},
      {16, 4, 5, lineWith('2', 1, "1")},  // left -4: column 1 shows sprite column 5
      {16, 4, 3, lineWith('2', 0, "")},   // its column 3 lies at -1
      {16, 164, 2, lineWith('2', 158, "1")},
      {16, 164, 5, lineWith('2', 0, "")},
      {16, 0, 7, lineWith('2', 0, "")},
      {16, 168, 0, lineWith('2', 0, "")},
      {0, 8, 0, lineWith('2', 0, "")},
      {152, 8, 143, lineWith('2', 7, "1")},
      {160, 8, 143, lineWith('2', 0, "")},
  };
  for (const auto& c : cases) {
    setSprite(0, c.y, c.x, 4, 0x00);
    EXPECT_EQ(draw(c.ly), c.expected) << "Y " << int(c.y) << ", X " << int(c.x) << ", LY " << c.ly;
  }
}

TEST_F(SpriteRenderer, TallSpritesUseAnEvenTileAndFlipAsAWhole) {
  LcdControl = 0x87;
  setDiagonalTile(0x8040, '1');  // tile 4: the top half
  setDiagonalTile(0x8050, '3');  // tile 5: the bottom half
  setTile(0x8060, "33333333");   // tile 6, which a bottom half of tile 5 + 1 would show
  const struct {
    uint8_t y, tile, attributes;
    int ly;
    std::string expected;
  } cases[] = {
      {16, 5, 0x00, 0, lineWith('2', 0, "1")},
      {16, 5, 0x00, 3, lineWith('2', 3, "1")},
      {16, 5, 0x00, 8, lineWith('2', 0, "3")},
      {16, 5, 0x00, 15, lineWith('2', 7, "3")},
      {16, 4, 0x00, 8, lineWith('2', 0, "3")},
      {16, 5, 0x00, 16, lineWith('2', 0, "")},
      {16, 5, 0x40, 0, lineWith('2', 7, "3")},  // row 15: bottom half row 7
      {16, 5, 0x40, 7, lineWith('2', 0, "3")},
      {16, 5, 0x40, 8, lineWith('2', 7, "1")},  // row 7: top half row 7
      {16, 5, 0x40, 15, lineWith('2', 0, "1")},
      {4, 4, 0x00, 0, lineWith('2', 4, "3")},  // top -12: line 0 shows row 12
      {4, 4, 0x00, 3, lineWith('2', 7, "3")},
      {4, 4, 0x00, 4, lineWith('2', 0, "")},
  };
  for (const auto& c : cases) {
    setSprite(0, c.y, 8, c.tile, c.attributes);
    EXPECT_EQ(draw(c.ly), c.expected)
        << "Y " << int(c.y) << ", tile " << int(c.tile) << ", attributes 0x" << std::hex
        << int(c.attributes) << std::dec << ", LY " << c.ly;
  }
}

TEST_F(Renderer, DrawLineWritesOnlyItsRow) {
  LcdControl = 0x93;
  setTile(0x8000, "12121212");
  setSprite(0, 16 + 70, 8, 0, 0x00);
  setSprite(1, 16 + 69, 8, 0, 0x00);
  setSprite(2, 16 + 64, 8, 0, 0x00);
  EXPECT_EQ(draw(70), repeat("12121212", 20));
  const std::string untouched(160, '.');
  for (int y = 0; y < kScreenHeight; ++y)
    if (y != 70) {
      ASSERT_EQ(shadesOf(y), untouched) << "row " << y;
    }

  for (int ly : {144, 153, 255}) {
    Ly = static_cast<uint8_t>(ly);
    DrawLine();  // no row to draw: nothing is written
  }
  for (int y = 0; y < kScreenHeight; ++y)
    if (y != 70) {
      ASSERT_EQ(shadesOf(y), untouched) << "row " << y;
    }
}

// Runs the LCD line by line until it hands over a frame; false if it never does.
bool runToHandOver() {
  for (int line = 0; line < 200; ++line)
    if (UpdateGPU(456)) return true;
  return false;
}

TEST_F(Renderer, HandOverGivesTheFinishedFrameAndLineZeroFollows) {
  LcdControl = 0x91;  // tile 0 everywhere, colour 0
  Bgp = 0x00;         // every colour white
  ASSERT_TRUE(runToHandOver());
  EXPECT_EQ(shadesOf(0), std::string(160, '.')) << "the first frame's line 0 is never drawn";
  for (int y = 1; y < kScreenHeight; ++y) ASSERT_EQ(shadesOf(y), std::string(160, '0')) << y;

  // Line 0 of the next frame was drawn white already, when LY became 0.
  Bgp = 0xFF;  // every colour black from now on
  ASSERT_TRUE(runToHandOver());
  EXPECT_EQ(shadesOf(0), std::string(160, '0'));
  for (int y = 1; y < kScreenHeight; ++y) ASSERT_EQ(shadesOf(y), std::string(160, '3')) << y;

  // Handing over leaves the finished frame's line 0 in place until line 1 is drawn.
  EXPECT_EQ(shadesOf(0), std::string(160, '0'));
  EXPECT_FALSE(UpdateGPU(4));
  EXPECT_EQ(shadesOf(0), std::string(160, '0'));
  EXPECT_FALSE(UpdateGPU(452));
  EXPECT_EQ(Ly, 1);
  EXPECT_EQ(shadesOf(0), std::string(160, '3'));
  EXPECT_EQ(shadesOf(1), std::string(160, '3'));
}

}  // namespace
