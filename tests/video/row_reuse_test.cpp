// Reuse of rows: after each way of changing what the picture depends on,
// between frames or in the middle of one, the frames drawn with reuse are
// the frames drawn with every row drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/save_state.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"
#include "video/video.h"

namespace {

using Frame = std::vector<uint8_t>;

constexpr uint8_t& Obp0 = ram[0xFF48];
constexpr uint8_t& Obp1 = ram[0xFF49];
constexpr uint8_t kLcdc = 0xF3;  // LCD, window at 0x9C00, tiles at 0x8000, sprites, background

// A scene with every layer: background, window over the lower right, and
// sprites, all with distinct tiles; set behind the bus, as a host might.
void setScene() {
  ClearMachine();
  LoadTestImage(MakeImage(0x8000, 0x00));
  for (int t = 1; t < 8; ++t)
    for (int b = 0; b < 16; ++b) ram[0x8000 + 16 * t + b] = static_cast<uint8_t>(t * 37 + b * 11);
  for (int i = 0; i < 0x400; ++i) ram[0x9800 + i] = static_cast<uint8_t>(1 + i % 3);
  for (int i = 0; i < 0x400; ++i) ram[0x9C00 + i] = static_cast<uint8_t>(4 + i % 2);
  const uint8_t sprites[][4] = {{16 + 20, 8 + 30, 6, 0x00}, {16 + 24, 8 + 34, 7, 0x30},
                                {16 + 90, 8 + 100, 6, 0x50}};
  std::memcpy(&ram[0xFE00], sprites, sizeof sprites);
  Bgp = 0xE4, Obp0 = 0xD2, Obp1 = 0x1B;
  Wy = 80, Wx = 7 + 88;
  LcdControl = kLcdc;
  videoMemoryChanged();
}

// A frame as the frame loop runs one: writes behind the bus noticed first.
Frame runFrame() {
  noticeWritesBehindBus();
  for (int line = 0; line < 200; ++line)
    if (UpdateGPU(456)) return Frame(framebuffer, framebuffer + sizeof framebuffer);
  ADD_FAILURE() << "no frame handed over";
  return {};
}

void runToLine(int ly) {
  for (int line = 0; line < 200 && Ly != ly; ++line) UpdateGPU(456);
}

struct Case {
  std::string name;
  std::function<void()> change;
  std::function<void()> prepare = [] {};
};

struct Frames {
  Frame before, after, next;
};

// Two frames, the change at the start of the third or at its line midLine
// (0: between frames), and a fourth frame.
Frames run(const Case& c, bool reuse, int midLine) {
  reuseRows = reuse;
  setScene();
  c.prepare();
  runFrame();
  Frames f;
  f.before = runFrame();
  if (midLine != 0) runToLine(midLine);
  c.change();
  f.after = runFrame();
  f.next = runFrame();
  reuseRows = true;
  return f;
}

std::vector<uint8_t> savedScene;  // a state of the scene, for the state load

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a tile's data", [] { writeByte(0x8000 + 16 * 2 + 5, 0xA5); }},
      {"a tile only a sprite shows", [] { writeByte(0x8000 + 16 * 7 + 1, 0x3C); }},
      {"the background map", [] { writeByte(0x9800 + 32 * 12 + 3, 5); }},
      {"the window map", [] { writeByte(0x9C00 + 32 * 2 + 5, 1); }},
      {"a sprite's X in OAM", [] { writeByte(0xFE00 + 4 * 2 + 1, 8 + 60); }},
      {"a sprite's attributes in OAM", [] { writeByte(0xFE00 + 4 * 0 + 3, 0x60); }},
      {"the sprite DMA",
       [] {
         std::memcpy(&ram[0xC000], &ram[0xFE00], 0xA0);
         ram[0xC000] = 16 + 100;  // the first sprite moves down
         writeByte(0xFF46, 0xC0);
       }},
      {"SCX", [] { ScX = 3; }},
      {"SCY", [] { ScY = 9; }},
      {"BGP", [] { Bgp = 0x1B; }},
      {"OBP0", [] { Obp0 = 0x27; }},
      {"OBP1", [] { Obp1 = 0xE4; }},
      {"WY", [] { Wy = 100; }},
      {"WX", [] { Wx = 7 + 40; }},
      {"LCDC background off, a sprite moved",
       [] {
         LcdControl = kLcdc & ~0x01;
         writeByte(0xFE00 + 4 * 2, 16 + 96);
       }},
      {"LCDC sprites off", [] { LcdControl = kLcdc & ~0x02; }},
      {"LCDC tall sprites", [] { LcdControl = kLcdc | 0x04; }},
      {"LCDC background map", [] { LcdControl = kLcdc | 0x08; }},
      {"LCDC tile data", [] { LcdControl = kLcdc & ~0x10; }},
      {"LCDC window off", [] { LcdControl = kLcdc & ~0x20; }},
      {"LCDC window map", [] { LcdControl = kLcdc & ~0x40; }},
      {"memory written directly, then announced",
       [] {
         ram[0x8000 + 16 * 1 + 2] ^= 0xFF;
         ram[0xFE00 + 4 * 1] += 3;
         videoMemoryChanged();
       }},
      {"two sprites trading lines, with the same sum of change counts",
       // Entry 0 leaves lines 20-27 and entry 2 takes them; each count ends
       // where the other's began, so only which entries are there differs.
       [] {
         writeByte(0xFE00 + 4 * 0, 16 + 60);
         writeByte(0xFE00 + 4 * 2, 16 + 20);
       },
       [] {
         for (int i = 0; i < 40; ++i) videoVersions[kSpriteVersions + i] = 0;
         writeByte(0xFE00 + 4 * 0 + 1, 8 + 31);
       }},
      {"a sprite moving over a row without background",
       [] { writeByte(0xFE00 + 4 * 2 + 1, 8 + 104); },
       [] { LcdControl = kLcdc & ~0x01; }},
      {"a state load that puts back older memory",
       [] { ASSERT_EQ(LoadState(savedScene.data(), savedScene.size()), ""); },
       [] {
         savedScene.resize(kStateSize);
         SaveState(savedScene.data(), savedScene.size());
         writeByte(0x8000 + 16 * 1 + 7, 0x81);
         writeByte(0xFE00 + 4 * 0 + 1, 8 + 70);
       }},
  };
  return all;
}

// Each change, made between frames, shows and is drawn as with every row drawn.
void expectBetweenFramesAsEveryRowDrawn(const std::vector<Case>& changes) {
  for (const Case& c : changes) {
    SCOPED_TRACE(c.name);
    const Frames drawn = run(c, false, 0);
    ASSERT_NE(drawn.after, drawn.before) << "the change shows in the frame";
    const Frames reused = run(c, true, 0);
    EXPECT_TRUE(reused.after == drawn.after);
    EXPECT_TRUE(reused.next == drawn.next);
  }
  ClearMachine();
}

TEST(RowReuse, EveryChangeBetweenFramesShowsAsWithEveryRowDrawn) {
  expectBetweenFramesAsEveryRowDrawn(cases());
}

TEST(RowReuse, EveryChangeInTheMiddleOfAFrameShowsAsWithEveryRowDrawn) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Frames drawn = run(c, false, 60);
    const Frames reused = run(c, true, 60);
    EXPECT_TRUE(reused.after == drawn.after);
    EXPECT_TRUE(reused.next == drawn.next);
  }
  ClearMachine();
}

// A host's writes behind the bus between frames (a frontend's memory tools,
// a raw view of ram) show in the next frame as writes through the bus do.
TEST(RowReuse, WritesBehindTheBusShowInTheNextFrame) {
  expectBetweenFramesAsEveryRowDrawn({
      {"a tile's data", [] { ram[0x8000 + 16 * 2 + 5] = 0xA5; }},
      {"a tile only a sprite shows", [] { ram[0x8000 + 16 * 7 + 1] = 0x3C; }},
      {"the background map", [] { ram[0x9800 + 32 * 12 + 3] = 5; }},
      {"the window map", [] { ram[0x9C00 + 32 * 2 + 5] = 1; }},
      {"a sprite's X", [] { ram[0xFE00 + 4 * 2 + 1] = 8 + 60; }},
      {"the last sprite entry",
       [] {
         const uint8_t entry[4] = {16 + 70, 8 + 20, 7, 0x00};
         std::memcpy(&ram[0xFE00 + 4 * 39], entry, 4);
       }},
  });
}

// A frame that changes nothing is the frame before it, drawn or reused; and
// a write that stores the byte already there changes nothing either.
TEST(RowReuse, UnchangedFramesStayTheSame) {
  const Case rewrite{"the same bytes again", [] {
                       for (uint16_t a = 0x8000; a < 0xA000; ++a) writeByte(a, ram[a]);
                       writeByte(0xFF46, 0xFE);  // OAM onto itself
                     }};
  const Frames drawn = run(rewrite, false, 0);
  const Frames reused = run(rewrite, true, 0);
  EXPECT_TRUE(drawn.after == drawn.before);
  EXPECT_TRUE(reused.before == drawn.before);
  EXPECT_TRUE(reused.after == drawn.after);
  EXPECT_TRUE(reused.next == drawn.next);
  ClearMachine();
}

}  // namespace
