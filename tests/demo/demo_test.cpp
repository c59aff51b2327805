// The demo cartridge end to end in lumacart-headless: scripted buttons, the
// last finished frame and the address space at the end of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/demo/demo_run.h"

namespace {

// The reference scene: the player walks right and down, then, with Select
// held (sprite palette 1), B stops the scene while the two edge sprites are
// partly in, and the player walks left.
constexpr long kReferenceFrames = 170;
const std::vector<std::string> kReferenceHolds = {"right:20:50", "down:30:45", "select:100:170",
                                                  "b:146:170", "left:155:170"};

// The fewest and most V-blanks, and so joypad reads, in `frames` headless frames.
long fewestVblanks(long frames) { return frames * kHeadlessFrameMin / kLcdFrameMax; }
long mostVblanks(long frames) {
  return (frames * kHeadlessFrameMax + kLcdFrameMin - 1) / kLcdFrameMin;
}

std::vector<size_t> findAll(const std::vector<uint8_t>& haystack,
                            const std::vector<uint8_t>& needle) {
  std::vector<size_t> at;
  for (auto it = haystack.begin();
       (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end(); ++it)
    at.push_back(static_cast<size_t>(it - haystack.begin()));
  return at;
}

std::vector<uint8_t> ramBytes(const DemoRun& run, uint16_t from, size_t count) {
  return {run.ram.begin() + from, run.ram.begin() + from + static_cast<long>(count)};
}

// Every place where the bytes occur in the cartridge image lies in the bank.
void expectOnlyInBank(const std::vector<uint8_t>& bytes, size_t bank, const char* what) {
  const std::vector<uint8_t> image = ReadWholeFile(LUMACART_DEMO_IMAGE);
  const std::vector<size_t> at = findAll(image, bytes);
  EXPECT_FALSE(at.empty()) << what << " are nowhere in the cartridge image";
  for (size_t offset : at)
    EXPECT_EQ(offset / 0x4000, bank) << what << " found at image offset " << offset;
}

std::string headlessCommand(long frames, const std::vector<std::string>& holds) {
  std::string command = std::string(LUMACART_HEADLESS) + " --frames " + std::to_string(frames);
  for (const std::string& hold : holds) command += " --hold " + hold;
  return command + " --screenshot FILE " + LUMACART_DEMO_IMAGE;
}

TEST(DemoImage, IsAnMbc1CartridgeOfFourBanks) {
  const std::vector<uint8_t> image = ReadWholeFile(LUMACART_DEMO_IMAGE);
  ASSERT_EQ(image.size(), 0x10000u);
  EXPECT_EQ(image[0x0147], 1) << "cartridge type";
  EXPECT_EQ(image[0x0148], 1) << "ROM size code: 64 KiB";
  EXPECT_EQ(std::string(image.begin() + 0x0134, image.begin() + 0x0143),
            std::string("LUMACART DEMO\0\0", 15));
}

// The tiles reach video memory from bank 2 and the map from bank 3, so they
// were read through the bank register.
TEST(DemoBanks, VideoMemoryHoldsTheTilesOfBank2AndTheMapOfBank3) {
  const DemoRun run = RunDemo(30);
  ASSERT_EQ(run.error, "") << run.out;

  expectOnlyInBank(ramBytes(run, 0x8C00, 8 * 16), 2, "the background tiles 0xC0-0xC7");
  expectOnlyInBank(ramBytes(run, 0x8E00, 10 * 16), 2, "the sprite tiles 0xE0-0xE9");

  // The font, one bit a pixel in the image, is drawn three ways: ink (each
  // row byte twice), faint (row, 0) and inverted (both bytes complemented).
  std::vector<uint8_t> glyphs;
  int wrong = 0;
  for (int i = 0; i < 64 * 8; ++i) {
    const uint8_t g = run.ram[0x8000 + 2 * i];
    if (run.ram[0x8000 + 2 * i + 1] != g || run.ram[0x8400 + 2 * i] != g ||
        run.ram[0x8400 + 2 * i + 1] != 0 || run.ram[0x8800 + 2 * i] != static_cast<uint8_t>(~g) ||
        run.ram[0x8800 + 2 * i + 1] != static_cast<uint8_t>(~g))
      ++wrong;
    glyphs.push_back(g);
  }
  EXPECT_EQ(wrong, 0) << "font rows not drawn as ink, faint and inverted tiles";
  expectOnlyInBank(glyphs, 2, "the font");

  // The map's tiles, turned back into the characters of its source.
  std::vector<uint8_t> text;
  for (int i = 0; i < 1024; ++i) {
    const uint8_t tile = run.ram[0x9800 + i];
    if (tile < 0x40)
      text.push_back(static_cast<uint8_t>(tile + 0x20));
    else if (tile >= 0xC0 && tile < 0xC8)
      text.push_back(static_cast<uint8_t>('a' + tile - 0xC0));
    else
      FAIL() << "map entry " << i << " is tile " << int(tile);
  }
  expectOnlyInBank(text, 3, "the background map");
}

TEST(DemoScreenshot, MatchesTheReferenceAfterScriptedInput) {
  const DemoRun run = RunDemo(kReferenceFrames, kReferenceHolds);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.error, "");
  GreyImage expected;
  ASSERT_EQ(ReadGreyPng(LUMACART_DEMO_REFERENCE, expected), "");
  ASSERT_EQ(expected.width, 160);
  ASSERT_EQ(expected.height, 144);
  size_t differing = 0;
  for (size_t i = 0; i < expected.pixels.size(); ++i)
    if (run.frame.pixels[i] != expected.pixels[i]) ++differing;
  EXPECT_EQ(differing, 0u) << "pixels differ from " << LUMACART_DEMO_REFERENCE
                           << "; this run's picture: "
                           << headlessCommand(kReferenceFrames, kReferenceHolds);
}

TEST(DemoScreenshot, TheReadmePictureIsTheReferenceFrame) {
  GreyImage readme, reference;
  ASSERT_EQ(ReadGreyPng(LUMACART_README_PICTURE, readme), "");
  ASSERT_EQ(ReadGreyPng(LUMACART_DEMO_REFERENCE, reference), "");
  EXPECT_EQ(readme.width, reference.width);
  EXPECT_EQ(readme.height, reference.height);
  EXPECT_TRUE(readme.pixels == reference.pixels);
}

// Every opaque pixel of sprite `entry` (8x16; its flip bits mirror the whole
// sprite) that lies on the screen has the colour its palette gives it; returns
// how many there were.
int expectSpriteDrawn(const DemoRun& run, int entry) {
  const uint8_t* e = &run.ram[kOam + 4 * entry];
  const int top = e[0] - 16, left = e[1] - 8;
  const uint16_t tile = static_cast<uint16_t>(0x8000 + 16 * (e[2] & 0xFE));
  const uint8_t attributes = e[3];
  const uint8_t palette = run.ram[(attributes & 0x10) ? 0xFF49 : 0xFF48];
  int shown = 0;
  for (int r = 0; r < 16; ++r) {
    for (int k = 0; k < 8; ++k) {
      const int x = left + k, y = top + r;
      if (x < 0 || x >= 160 || y < 0 || y >= 144) continue;
      const int c = TileColour(run.ram, tile, (attributes & 0x40) ? 15 - r : r,
                               (attributes & 0x20) ? 7 - k : k);
      if (c == 0) continue;
      EXPECT_EQ(run.pixel(x, y), Brightness(palette, c))
          << "sprite " << entry << " row " << r << " column " << k;
      ++shown;
    }
  }
  return shown;
}

TEST(DemoSprites, FlippedTallAndEdgeSpritesShowWhatTheirTilesHold) {
  const DemoRun run = RunDemo(kReferenceFrames, kReferenceHolds);
  ASSERT_EQ(run.error, "") << run.out;
  EXPECT_TRUE(run.ram[0xFF40] & 0x04) << "sprites are 8x16";

  const uint8_t* arrow = &run.ram[kOam + 4 * 1];
  const uint8_t* flippedArrow = &run.ram[kOam + 4 * 2];
  EXPECT_EQ(arrow[2], flippedArrow[2]);
  EXPECT_EQ(flippedArrow[3] & 0x40, 0x40) << "entry 2 is entry 1's tile upside down";
  EXPECT_EQ(run.ram[kOam + 4 * 4 + 3] & 0x20, 0x20) << "entry 4 is mirrored";
  EXPECT_EQ(run.ram[kOam + 4 * 5 + 3] & 0x60, 0x60) << "entry 5 is mirrored and upside down";
  for (int entry = 1; entry <= 5; ++entry) EXPECT_GT(expectSpriteDrawn(run, entry), 0);

  // B stopped the scene with the drop partly over the top edge and the chevron
  // partly over the left one: only their rows and columns on screen show.
  const uint8_t dropY = run.ram[kOam + 4 * 6], chevronX = run.ram[kOam + 4 * 7 + 1];
  ASSERT_TRUE(dropY > 0 && dropY < 16) << "the drop is at Y " << int(dropY);
  ASSERT_TRUE(chevronX > 0 && chevronX < 8) << "the chevron is at X " << int(chevronX);
  EXPECT_GT(expectSpriteDrawn(run, 6), 0);
  EXPECT_GT(expectSpriteDrawn(run, 7), 0);
}

// The player is sprite entry 0.
struct Place {
  int x, y, attributes;
};
Place player(const DemoRun& run) { return {run.ram[kOam + 1], run.ram[kOam], run.ram[kOam + 3]}; }

TEST(DemoPlayer, MovesPlayerSpeedPixelsAFrameWhileAnArrowIsHeld) {
  const DemoRun still = RunDemo(50);
  ASSERT_EQ(still.error, "");
  const Place start = player(still);
  constexpr long kHeld = 15;  // frames 21-35
  const struct {
    const char* button;
    int dx, dy;
  } moves[] = {{"right", 1, 0}, {"left", -1, 0}, {"down", 0, 1}, {"up", 0, -1}};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.button);
    const DemoRun run = RunDemo(50, {std::string(move.button) + ":21:35"});
    ASSERT_EQ(run.error, "");
    const Place now = player(run);
    const int along = (now.x - start.x) * move.dx + (now.y - start.y) * move.dy;
    const int across = (now.x - start.x) * move.dy + (now.y - start.y) * move.dx;
    EXPECT_EQ(across, 0);
    EXPECT_EQ(along % kPlayerSpeed, 0) << "moved " << along;
    EXPECT_GE(along / kPlayerSpeed, fewestVblanks(kHeld)) << "moved " << along;
    EXPECT_LE(along / kPlayerSpeed, mostVblanks(kHeld)) << "moved " << along;
    EXPECT_EQ(now.attributes & 0x20, move.dx < 0 ? 0x20 : 0) << "looks the way it went";
  }
}

TEST(DemoPlayer, StaysOnScreenAndAboveTheStatusBar) {
  const struct {
    const char* button;
    int x, y;                             // where it stops, in sprite coordinates; -1: not checked
  } limits[] = {{"right", 8 + 152, -1},   // screen columns 152-159
                {"left", 8, -1},          // columns 0-7
                {"up", -1, 16},           // lines 0-15
                {"down", -1, 16 + 112}};  // lines 112-127, just above the status bar
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.button);
    const DemoRun run = RunDemo(120, {std::string(limit.button) + ":10:120"});
    ASSERT_EQ(run.error, "");
    const Place now = player(run);
    if (limit.x >= 0) {
      EXPECT_EQ(now.x, limit.x);
    }
    if (limit.y >= 0) {
      EXPECT_EQ(now.y, limit.y);
    }
  }
}

// The status bar's row 0 names the buttons; a held button's name is drawn
// inverted, so most of its cell is not the bar's background.
TEST(DemoStatusBar, ShowsWhichButtonsAreHeld) {
  const struct {
    const char* button;
    int column, length;
  } labels[] = {{"a", 1, 1},      {"b", 3, 1},     {"select", 5, 2}, {"start", 8, 2},
                {"right", 11, 1}, {"left", 13, 1}, {"up", 15, 1},    {"down", 17, 1}};
  for (int held = -1; held < 8; ++held) {
    SCOPED_TRACE(held < 0 ? "none held" : labels[held].button);
    const DemoRun run = RunDemo(
        30, held < 0 ? std::vector<std::string>{}
                     : std::vector<std::string>{std::string(labels[held].button) + ":10:30"});
    ASSERT_EQ(run.error, "");
    const uint8_t background = run.pixel(0, kStatusTop);  // column 0 is blank
    for (int i = 0; i < 8; ++i) {
      for (int cell = labels[i].column; cell < labels[i].column + labels[i].length; ++cell) {
        int same = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) same += run.pixel(8 * cell + x, kStatusTop + y) == background;
        if (i == held)
          EXPECT_LT(same, 32) << labels[i].button << " is held but not shown so, cell " << cell;
        else
          EXPECT_GT(same, 32) << labels[i].button << " is shown held, cell " << cell;
      }
    }
  }
}

// The counter on the status bar (row 1, columns 6-9) steps COUNTER_STEP on
// each timer interrupt: every (256 - TMA) TIMA steps of the period TAC picks.
TEST(DemoTimer, CounterOnScreenAdvancesAtTheRateTacSets) {
  const DemoRun early = RunDemo(100);
  const DemoRun late = RunDemo(700);
  ASSERT_EQ(early.error, "");
  ASSERT_EQ(late.error, "");
  const uint8_t tac = late.ram[0xFF07], tma = late.ram[0xFF06];
  EXPECT_EQ(tac, kTimerTac);
  EXPECT_EQ(tma, kTimerTma);
  ASSERT_TRUE(tac & 0x04) << "the timer is off";
  const int64_t periods[4] = {1024, 16, 64, 256};
  const int64_t stepCycles = periods[tac & 3];
  const int64_t overflowSteps = 256 - tma;

  const int first = ReadStatusNumber(early, 1, 6, 4);
  const int last = ReadStatusNumber(late, 1, 6, 4);
  ASSERT_GE(first, 0) << "no counter on screen after 100 frames";
  ASSERT_GE(last, 0) << "no counter on screen after 700 frames";
  // A TIMA step takes its period plus up to 20 cycles of an instruction that
  // runs past it; what is on screen lags the counter by at most one step.
  const int64_t fewest = 600 * kHeadlessFrameMin / (overflowSteps * (stepCycles + 20)) - 1;
  const int64_t most = 600 * kHeadlessFrameMax / (overflowSteps * stepCycles) + 2;
  EXPECT_GE(last - first, fewest * kCounterStep) << first << " then " << last;
  EXPECT_LE(last - first, most * kCounterStep) << first << " then " << last;
}

TEST(DemoJoypad, EachPressEntersTheJoypadInterruptOnce) {
  // After the start-up, which drops requests made before it enables interrupts.
  const DemoRun run = RunDemo(40, {"a:12:14", "up:18:24", "b:30:30"});
  ASSERT_EQ(run.error, "");
  size_t lines = 0;
  for (size_t at = 0; (at = run.out.find("JOYPAD\n", at)) != std::string::npos; at += 7) ++lines;
  EXPECT_EQ(lines, 3u) << run.out;
  EXPECT_EQ(ReadStatusNumber(run, 1, 16, 2), 3) << "the count on the status bar";
}

TEST(DemoPalette, AInvertsTheBackgroundWhileHeld) {
  const DemoRun plain = RunDemo(60);
  const DemoRun inverted = RunDemo(60, {"a:50:60"});
  ASSERT_EQ(plain.error, "");
  ASSERT_EQ(inverted.error, "");
  // Above the status bar: the background inverted, the sprites as they were.
  int flipped = 0, same = 0, other = 0;
  for (int y = 0; y < kStatusTop; ++y) {
    for (int x = 0; x < 160; ++x) {
      const uint8_t before = plain.pixel(x, y), after = inverted.pixel(x, y);
      if (after == 255 - before)
        ++flipped;
      else if (after == before)
        ++same;
      else
        ++other;
    }
  }
  EXPECT_EQ(other, 0);
  EXPECT_GT(same, 0) << "the sprites keep their palettes";
  EXPECT_GT(flipped, 160 * kStatusTop * 9 / 10);
}

TEST(DemoScroll, BackgroundScrollsOneRightEverySecondFrameAndOneDownEveryFourth) {
  const DemoRun early = RunDemo(100);
  const DemoRun late = RunDemo(300);
  ASSERT_EQ(early.error, "");
  ASSERT_EQ(late.error, "");
  const int across = static_cast<uint8_t>(late.ram[0xFF43] - early.ram[0xFF43]);
  const int down = static_cast<uint8_t>(late.ram[0xFF42] - early.ram[0xFF42]);
  EXPECT_GE(across, fewestVblanks(200) / 2);
  EXPECT_LE(across, (mostVblanks(200) + 1) / 2);
  EXPECT_GE(down, fewestVblanks(200) / 4);
  EXPECT_LE(down, (mostVblanks(200) + 3) / 4);
  EXPECT_FALSE(early.frame.pixels == late.frame.pixels);
}

TEST(DemoScroll, BHoldsTheSceneStill) {
  const DemoRun early = RunDemo(100, {"b:90:100"});
  const DemoRun late = RunDemo(160, {"b:90:160"});
  ASSERT_EQ(early.error, "");
  ASSERT_EQ(late.error, "");
  EXPECT_EQ(late.ram[0xFF43], early.ram[0xFF43]);
  EXPECT_EQ(late.ram[0xFF42], early.ram[0xFF42]);
  EXPECT_TRUE(ramBytes(late, kOam, 160) == ramBytes(early, kOam, 160));
  int differing = 0;
  for (int y = 0; y < kStatusTop; ++y)
    for (int x = 0; x < 160; ++x) differing += late.pixel(x, y) != early.pixel(x, y);
  EXPECT_EQ(differing, 0) << "pixels above the status bar changed while B was held";
}

TEST(DemoDma, TheSpriteTableComesFromWorkRamThroughARoutineInHighRam) {
  const DemoRun run = RunDemo(60, {"b:50:60"});  // the table stays as it is
  ASSERT_EQ(run.error, "");
  // LDH (0x46),A; LD A,40; DEC A; JR NZ,-3; RET
  const std::vector<uint8_t> routine = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
  EXPECT_TRUE(ramBytes(run, 0xFF80, routine.size()) == routine);
  EXPECT_TRUE(ramBytes(run, kOam, 160) == ramBytes(run, kShadowOam, 160));
  EXPECT_NE(run.ram[kOam + 2], 0) << "the player's tile";
}

}  // namespace
