// Our picture cartridges (roms/picture) on the full hardware, against the
// picture that the hardware's rules give for the scene each one builds.
//
// The expected picture comes from a small model of the rules, not from our
// LCD: it takes the cartridge's video memory and OAM (the scene, static once
// the LCD is on), its registers as the cartridge sets them, and its table of
// writes (raster.inc), and gives each pixel its shade:
// - a write lands at dot 4 + 4m of its line, m being the M-cycle after the
//   wake from HALT that LY=LYC's request at dot 4 ends;
// - mode 3 starts at dot 80 with SCX's fine part f taken then; after a
//   first fetch that is thrown away, tile k of the line is fetched in steps
//   of two dots, reading its map cell at dot 88 (k = 0) or 87 + 8k, its low
//   byte two dots later and its high byte two after that; its pixels leave
//   the FIFO from dot 93 + 8k, the first f of the line dropped, so screen
//   column x leaves at dot 93 + f + x, later by each sprite fetched at or
//   before it (6 dots, plus what is left of the background fetch under the
//   sprite's first pixel, 11 at X = 0) and by 6 from the window's start;
// - a register read at a dot sees the writes that landed before it;
// - the OAM scan takes the first ten sprites of the line in OAM order; lower
//   X is in front, then the lower index, a transparent pixel letting the next
//   sprite through; the priority bit puts background colours 1-3 in front;
//   8x16 sprites ignore bit 0 of the tile;
// - the window starts at the column where WX - 7 meets it, on lines from the
//   one that matched WY, and its rows count only the lines it was drawn on;
// - LCDC bit 0 clear draws white under the sprites; palettes and LCDC bits 0
//   and 1 are read as each pixel leaves.
// The frame finished first after the LCD is switched on is white.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/hardware.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "memory/memory.h"
#include "video/video.h"

namespace {

struct Registers {
  uint8_t lcdc, scy, scx, bgp, obp0, obp1, wy, wx;
  void set(uint8_t address, uint8_t value) {
    switch (address) {
      case 0x40:
        lcdc = value;
        break;
      case 0x42:
        scy = value;
        break;
      case 0x43:
        scx = value;
        break;
      case 0x47:
        bgp = value;
        break;
      case 0x48:
        obp0 = value;
        break;
      case 0x49:
        obp1 = value;
        break;
      case 0x4A:
        wy = value;
        break;
      case 0x4B:
        wx = value;
        break;
      default:
        ADD_FAILURE() << "the model has no register 0xFF" << std::hex << int{address};
    }
  }
};

struct Write {
  int line, dot;
  uint8_t address, value;
};

// The writes of the cartridge's table at 0x1000 (raster.inc's layout).
std::vector<Write> tableWrites(const std::vector<uint8_t>& image) {
  std::vector<Write> writes;
  for (size_t at = 0x1000; at + 7 <= image.size() && image[at] != 0; at += 7) {
    const uint8_t* e = &image[at];
    if (e[6] != 0) continue;  // a read
    const int mcycle = 4 * e[1] + e[2] + 3;
    writes.push_back({e[0], 4 + 4 * mcycle, e[3], e[4]});
  }
  return writes;
}

using Shades = std::vector<uint8_t>;  // 160x144, row by row

class Model {
 public:
  Model(const uint8_t* vram, const uint8_t* oam, Registers start, std::vector<Write> writes)
      : vram_(vram), oam_(oam), start_(start), writes_(std::move(writes)) {
    for (const Write& w : writes_) start_.set(w.address, w.value);  // the frame before's writes
  }

  Shades frame() {
    Shades shades(kScreenWidth * kScreenHeight);
    Registers line = start_;
    bool windowY = false;
    int windowLine = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (const Write& w : writes_)
        if (w.line == y - 1) line.set(w.address, w.value);
      auto at = [&](int dot) {
        Registers r = line;
        for (const Write& w : writes_)
          if (w.line == y && w.dot < dot) r.set(w.address, w.value);
        return r;
      };
      if (at(0).wy == y) windowY = true;
      drawLine(y, at, windowY, windowLine, &shades[y * kScreenWidth]);
    }
    return shades;
  }

 private:
  uint8_t byteAt(uint16_t address) const { return vram_[address - 0x8000]; }
  static uint16_t tileAddress(uint8_t lcdc, uint8_t tile) {
    return (lcdc & 0x10) ? 0x8000 + 16 * tile : 0x9000 + 16 * static_cast<int8_t>(tile);
  }
  unsigned colour(uint16_t tileStart, unsigned row, unsigned bit) const {
    const uint8_t low = byteAt(tileStart + 2 * row), high = byteAt(tileStart + 2 * row + 1);
    return ((high >> bit) & 1) << 1 | ((low >> bit) & 1);
  }

  template <class At>
  void drawLine(int y, At at, bool windowY, int& windowLine, uint8_t* out) const {
    const Registers atStart = at(80);
    const int f = atStart.scx & 7;
    const int height = (atStart.lcdc & 0x04) ? 16 : 8;
    // The OAM scan, then the drawing order.
    std::vector<int> sprites;
    for (int i = 0; i < 40 && sprites.size() < 10; ++i) {
      const int row = y + 16 - oam_[4 * i];
      if (row >= 0 && row < height) sprites.push_back(i);
    }
    std::stable_sort(sprites.begin(), sprites.end(),
                     [&](int a, int b) { return oam_[4 * a + 1] < oam_[4 * b + 1]; });
    if (!(atStart.lcdc & 0x02)) sprites.clear();                            // not fetched
    std::erase_if(sprites, [&](int i) { return oam_[4 * i + 1] >= 168; });  // never reached
    // When each column leaves the FIFO.
    std::array<int, kScreenWidth> leaves;
    std::array<int, kScreenWidth> stalledBy{};
    int lastTile = -1000;
    for (int i : sprites) {
      const int x = oam_[4 * i + 1];
      int dots = 11;
      if (x != 0) {
        const int position = x - 8 + f, tile = position >> 3;
        dots = 6;
        if (tile != lastTile) dots += std::max(0, 5 - (position & 7));
        lastTile = tile;
      }
      stalledBy[std::max(0, x - 8)] += dots;
    }
    int behind = 0;
    for (int x = 0; x < kScreenWidth; ++x) {
      behind += stalledBy[x];
      leaves[x] = 93 + f + x + behind;
    }
    int windowAt = kScreenWidth;
    for (int x = 0; windowY && x < kScreenWidth; ++x) {
      const Registers r = at(leaves[x]);
      if (!(r.lcdc & 0x20)) continue;
      EXPECT_TRUE(r.wx >= 7) << "line " << y << ": the model knows WX from 7 only";
      if (r.wx - 7 == x) {
        windowAt = x;
        break;
      }
    }
    for (int x = windowAt; x < kScreenWidth; ++x) leaves[x] += 6;
    // Where the fetches no longer come at the plain dots, only what is
    // read as a pixel leaves may change in the line.
    if (!sprites.empty() || windowAt < kScreenWidth) {
      const Registers a = at(0), b = at(leaves[kScreenWidth - 1] + 1);
      EXPECT_TRUE(a.scx == b.scx && a.scy == b.scy && ((a.lcdc ^ b.lcdc) & ~0x01) == 0)
          << "line " << y
          << ": a fetch-time write the model does not time past sprites or the window";
    }
    // The background's and the window's colour numbers.
    std::array<unsigned, kScreenWidth> layer{};
    for (int k = 0; k <= kScreenWidth / 8 + 1; ++k) {
      const int mapDot = k == 0 ? 88 : 87 + 8 * k;
      const Registers m = at(mapDot), low = at(mapDot + 2), high = at(mapDot + 4);
      const int mapRow = (y + m.scy) & 255;
      const uint16_t map = (m.lcdc & 0x08) ? 0x9C00 : 0x9800;
      const uint8_t tile = byteAt(map + 32 * (mapRow / 8) + ((m.scx / 8 + k) & 31));
      const uint8_t lowByte = byteAt(tileAddress(low.lcdc, tile) + 2 * ((y + low.scy) & 7));
      const uint8_t highByte = byteAt(tileAddress(high.lcdc, tile) + 2 * ((y + high.scy) & 7) + 1);
      for (int j = 0; j < 8; ++j) {
        const int x = 8 * k + j - f;
        if (x >= 0 && x < windowAt)
          layer[x] = ((highByte >> (7 - j)) & 1) << 1 | ((lowByte >> (7 - j)) & 1);
      }
    }
    if (windowAt < kScreenWidth) {
      const Registers r = at(0);
      const int row = windowLine++;
      const uint16_t map = (r.lcdc & 0x40) ? 0x9C00 : 0x9800;
      for (int x = windowAt; x < kScreenWidth; ++x) {
        const int column = x - windowAt;
        const uint8_t tile = byteAt(map + 32 * (row / 8) + column / 8);
        layer[x] = colour(tileAddress(r.lcdc, tile), row & 7, 7 - (column & 7));
      }
    }
    // The sprites' pixels, the one in front first.
    std::array<uint8_t, kScreenWidth> objColour{}, objAttributes{};
    for (int i : sprites) {
      const uint8_t* e = &oam_[4 * i];
      int row = y + 16 - e[0];
      if (e[3] & 0x40) row = height - 1 - row;
      const uint8_t tile = height == 16 ? (e[2] & 0xFE) : e[2];
      for (int k = 0; k < 8; ++k) {
        const int x = e[1] - 8 + k;
        if (x < 0 || x >= kScreenWidth || objColour[x] != 0) continue;
        const unsigned c = colour(0x8000 + 16 * tile, row, (e[3] & 0x20) ? k : 7 - k);
        if (c != 0) objColour[x] = static_cast<uint8_t>(c), objAttributes[x] = e[3];
      }
    }
    for (int x = 0; x < kScreenWidth; ++x) {
      const Registers r = at(leaves[x]);
      const bool shown = r.lcdc & 0x01;
      unsigned shade = shown ? (r.bgp >> (2 * layer[x])) & 3 : 0;
      const uint8_t a = objAttributes[x];
      if (objColour[x] != 0 && (r.lcdc & 0x02) && !((a & 0x80) && shown && layer[x] != 0))
        shade = (((a & 0x10) ? r.obp1 : r.obp0) >> (2 * objColour[x])) & 3;
      out[x] = static_cast<uint8_t>(shade);
    }
  }

  const uint8_t* vram_;
  const uint8_t* oam_;
  Registers start_;
  std::vector<Write> writes_;
};

Shades screenShades() {
  Shades shades(kScreenWidth * kScreenHeight);
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      const uint8_t v = framebuffer[y * kPitch + 4 * x];
      shades[y * kScreenWidth + x] =
          static_cast<uint8_t>(std::find(colors, colors + 4, v) - colors);
    }
  return shades;
}

// The first pixel that differs, as text; empty when none does.
std::string firstDifference(const Shades& actual, const Shades& expected) {
  for (size_t i = 0; i < expected.size(); ++i)
    if (actual[i] != expected[i]) {
      const size_t y = i / kScreenWidth, x = i % kScreenWidth;
      std::string row = "expected ", got = "shown    ";
      for (size_t c = x >= 4 ? x - 4 : 0; c < std::min<size_t>(kScreenWidth, x + 12); ++c) {
        row += static_cast<char>('0' + expected[y * kScreenWidth + c]);
        got += static_cast<char>('0' + actual[y * kScreenWidth + c]);
      }
      return "line " + std::to_string(y) + " column " + std::to_string(x) + "\n" + row + "\n" + got;
    }
  return "";
}

struct PlainHost : FrameHost {
  static constexpr bool kShortcuts = false;
};

struct CartridgeCase {
  const char* name;
  Registers registers;  // as the cartridge sets them before switching the LCD on
};

void PrintTo(const CartridgeCase& c, std::ostream* os) { *os << c.name; }

class PictureCartridge : public testing::TestWithParam<CartridgeCase> {
 protected:
  void TearDown() override {
    reuseRows = true;
    ClearMachine();
  }

  // The frames the LCD finished, up to `count`, the first of them the one
  // after the cartridge switched the LCD on.
  template <class Host>
  std::vector<Shades> run(const std::vector<uint8_t>& image, size_t count) {
    EXPECT_EQ(StartMachine(image, GetParam().name, kFullHardware), "");
    Host host;
    std::vector<Shades> frames;
    for (int runs = 0; runs < 20 && frames.size() < count; ++runs)
      if (RunLcdFrame(host)) frames.push_back(screenShades());
    return frames;
  }
};

TEST_P(PictureCartridge, FramesFollowTheRules) {
  const CartridgeCase& c = GetParam();
  const std::string path = std::string(LUMACART_PICTURE_DIR) + "/" + c.name + ".gb";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  const std::vector<Write> writes = tableWrites(image);
  ASSERT_FALSE(writes.empty());

  const struct {
    const char* name;
    bool shortcuts, wholeLines;
  } kRuns[] = {{"the frame loop's shortcuts", true, true},
               {"the plain steps", false, true},
               {"the plain steps, every line dot by dot", false, false}};
  for (const auto& r : kRuns) {
    SCOPED_TRACE(r.name);
    reuseRows = r.wholeLines;
    const std::vector<Shades> frames =
        r.shortcuts ? run<FrameHost>(image, 3) : run<PlainHost>(image, 3);
    reuseRows = true;
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(firstDifference(frames[0], Shades(frames[0].size(), 0)), "")
        << "the first frame after the LCD is switched on";
    const std::vector<uint8_t> vram(&ram[0x8000], &ram[0xA000]), oam(&ram[0xFE00], &ram[0xFEA0]);
    const Shades expected = Model(vram.data(), oam.data(), c.registers, writes).frame();
    for (size_t f = 1; f < frames.size(); ++f)
      EXPECT_EQ(firstDifference(frames[f], expected), "")
          << "frame " << f + 1 << " after the LCD went on";
    ClearMachine();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Full, PictureCartridge,
    testing::Values(CartridgeCase{"midline", {0xF3, 0, 0, 0xE4, 0xE4, 0xE4, 0, 0xFF}},
                    CartridgeCase{"sprites", {0xF3, 0, 0, 0xE7, 0xE4, 0x1B, 104, 87}}),
    [](const testing::TestParamInfo<CartridgeCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
