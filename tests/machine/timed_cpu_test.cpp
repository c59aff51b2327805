// The full hardware's CPU where it stops fetching: the lock-up of the
// undefined opcodes and STOP, on the plain steps and the fast loop alike;
// and what it reads in the echo area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "base/hardware.h"
#include "cpu/cpu.h"
#include "cpu/interrupts.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
#include "machine/save_state.h"
#include "machine/timed.h"
#include "memory/memory.h"
#include "tests/support/lockstep.h"
#include "tests/support/machine_state.h"
#include "video/video.h"

namespace {

constexpr uint8_t kUndefined[] = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD};

// A cartridge whose program at 0x0150 is code, then a loop that counts in
// 0xFF91; the timer's handler at 0x0050 counts its entries in 0xFF90.
std::vector<uint8_t> cartridge(const std::vector<uint8_t>& code) {
  std::vector<uint8_t> image = MakeImage(0x8000, 0);
  // push af; ldh a,(0x90); inc a; ldh (0x90),a; pop af; reti
  const uint8_t handler[] = {0xF5, 0xF0, 0x90, 0x3C, 0xE0, 0x90, 0xF1, 0xD9};
  // ldh a,(0x91); inc a; ldh (0x91),a; jr loop
  const uint8_t loop[] = {0xF0, 0x91, 0x3C, 0xE0, 0x91, 0x18, 0xF9};
  std::copy(std::begin(handler), std::end(handler), image.begin() + 0x50);
  image[0x100] = 0xC3, image[0x101] = 0x50, image[0x102] = 0x01;  // jp 0x0150
  auto at = std::copy(code.begin(), code.end(), image.begin() + 0x150);
  std::copy(std::begin(loop), std::end(loop), at);
  return image;
}

// The timer's interrupt enabled, requested now and every 4096 cycles, then
// EI and the opcode at 0x015A (0x015D with the LCD switched off first): ime
// goes on with the opcode's end, when the request would be entered.
std::vector<uint8_t> locking(uint8_t opcode, bool lcdOff) {
  std::vector<uint8_t> code = {
      0x3E, 0x04, 0xE0, 0xFF, 0xE0, 0x0F,  // ld a,4; ldh (IE),a; ldh (IF),a
      0x3E, 0x05, 0xE0, 0x07,              // ld a,5; ldh (TAC),a
      0xFB, opcode,                        // ei
  };
  if (lcdOff) code.insert(code.begin(), {0xAF, 0xE0, 0x40});  // xor a; ldh (LCDC),a
  return cartridge(code);
}

class TimedCpuTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearMachine(); }
};

// Each undefined opcode locks the CPU up for good: no fetch after it, no
// interrupt entered although the timer requests one all the time, while
// the counter, the timer and the LCD go on and the frames keep coming; the
// fast loop and the plain steps agree on every step of it. A reset ends it.
TEST_F(TimedCpuTest, AnUndefinedOpcodeLocksTheCpuUpUntilAReset) {
  for (const uint8_t opcode : kUndefined) {
    SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << int{opcode});
    const std::vector<uint8_t> image = locking(opcode, false);
    ASSERT_EQ(StartMachine(image, "locks.gb", kFullHardware), "");
    FrameHost host;
    for (int f = 0; f < 3; ++f) EXPECT_TRUE(RunLcdFrame(host)) << "frame " << f;
    EXPECT_EQ(regs.pc, 0x015C);
    EXPECT_EQ(regs.sp, 0xFFFE);
    EXPECT_TRUE(halted && cpuLocked);
    EXPECT_EQ(ram[0xFF90] | ram[0xFF91], 0) << "neither the handler nor the loop ran";
    EXPECT_TRUE(InterruptFlag & INT_TIMER);
    const uint8_t div = ram[0xFF04], tima = ram[0xFF05], ly = Ly;
    RunCycles(host, 1000);
    EXPECT_NE(ram[0xFF04], div);
    EXPECT_NE(ram[0xFF05], tima);
    EXPECT_NE(Ly, ly);

    ASSERT_EQ(StartMachine(image, "locks.gb", kFullHardware), "");
    EXPECT_EQ(RunLockstep(6, {{1, 20000, 0xEE}, {2, 100, 0xFF}}), "");
    EXPECT_EQ(regs.pc, 0x015C);

    ASSERT_EQ(RestartMachine(kFullHardware), "");
    EXPECT_FALSE(halted || cpuLocked);
    EXPECT_EQ(regs.pc, 0x0100);
    RunCycles(host, 200);
    EXPECT_EQ(regs.pc, 0x015C) << "after the reset the program runs up to the opcode again";
    EXPECT_TRUE(cpuLocked);
  }
}

// With the LCD off a locked CPU passes the frame's time all the same: a run
// ends after its cycles, a system frame after its budget.
TEST_F(TimedCpuTest, ALockedCpuWithTheLcdOffPassesTime) {
  ASSERT_EQ(StartMachine(locking(0xD3, true), "locks.gb", kFullHardware), "");
  FrameHost host;
  EXPECT_FALSE(RunLcdFrame(host));
  EXPECT_GE(CicleCounter, kLcdFrameCycles);
  RunFrame(host);
  EXPECT_GT(CicleCounter, kFrameBudget);
  EXPECT_TRUE(cpuLocked);
  EXPECT_EQ(regs.pc, 0x015F);
  EXPECT_EQ(RunLockstep(3, {}), "");
}

// The basic machine passes over an undefined opcode as the window program does.
TEST_F(TimedCpuTest, TheBasicMachinePassesOverAnUndefinedOpcode) {
  ASSERT_EQ(StartMachine(locking(0xD3, false), "locks.gb", kBasicHardware), "");
  FrameHost host;
  RunLcdFrame(host);
  EXPECT_FALSE(halted || cpuLocked);
  EXPECT_NE(ram[0xFF91], 0);
  EXPECT_NE(ram[0xFF90], 0);
}

// STOP by the joypad's lines and the requests pending, on a program that
// selects a group in P1, sets IE and IF to request, starts the timer, clears
// a, and then runs STOP, inc a, inc a, and stores a in 0xFF92: 1 where the
// byte after STOP was skipped, 2 where it was not. Stopped, every clock
// stands still (the counter cleared, TIMA, LY and the LCD's position held,
// no frame finished) until a selected line goes low; a button held as STOP
// runs makes it a HALT, or nothing with a request pending.
TEST_F(TimedCpuTest, StopFollowsTheJoypadAndThePendingRequests) {
  const struct {
    const char* what;
    uint8_t select, request, held;
    bool stopped, halted;
    uint8_t stored;  // 0xFF92 after the wake-up
  } cases[] = {
      {"no button, nothing pending", 0x20, 0x00, 0xFF, true, false, 1},
      {"no button, a request pending", 0x20, 0x04, 0xFF, true, false, 2},
      {"a button of the other group", 0x10, 0x00, 0xEF, true, false, 1},
      {"a selected button, nothing pending", 0x20, 0x00, 0xEF, false, true, 0},
      {"a selected button, a request pending", 0x20, 0x04, 0xEF, false, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Left among the directions (P1 bit 4 low), A among the buttons (bit 5 low).
    const uint8_t selected = c.select == 0x20 ? 0x20 : 0x01;
    const uint8_t unselected = c.select == 0x20 ? 0x01 : 0x20;
    const std::vector<uint8_t> image = cartridge({
        0x3E, c.select, 0xE0, 0x00,               // ld a,select; ldh (P1),a
        0x3E, c.request, 0xE0, 0xFF, 0xE0, 0x0F,  // ld a,request; ldh (IE),a; ldh (IF),a
        0x3E, 0x05, 0xE0, 0x07,                   // ld a,5; ldh (TAC),a
        0xAF, 0x10, 0x3C, 0x3C, 0xE0, 0x92,       // xor a; stop; inc a; inc a; ldh (0x92),a
    });
    ASSERT_EQ(StartMachine(image, "stop.gb", kFullHardware), "");
    setKeys(c.held);
    FrameHost host;
    RunCycles(host, 400);
    EXPECT_EQ(cpuStopped, c.stopped);
    EXPECT_EQ(halted, c.halted);
    if (c.stopped) {
      EXPECT_EQ(systemCounter, 0);
      const uint8_t tima = ram[0xFF05], ly = Ly;
      const int64_t position = ciclesVideo;
      EXPECT_FALSE(RunLcdFrame(host)) << "no frame finishes";
      EXPECT_TRUE(cpuStopped);
      EXPECT_EQ(systemCounter, 0);
      EXPECT_EQ(ram[0xFF05], tima);
      EXPECT_EQ(Ly, ly);
      EXPECT_EQ(ciclesVideo, position);
      setKeys(static_cast<uint8_t>(c.held & ~unselected));
      RunCycles(host, 400);
      EXPECT_TRUE(cpuStopped) << "a key of the group not selected wakes nothing";
      setKeys(static_cast<uint8_t>(c.held & ~selected));
      RunCycles(host, 400);
      EXPECT_FALSE(cpuStopped);
      EXPECT_NE(systemCounter, 0);
      EXPECT_NE(ciclesVideo, position);
    } else {
      EXPECT_GE(ram[0xFF04], 0xAB) << "DIV goes on from the boot program's count";
      RunCycles(host, 400);
    }
    EXPECT_EQ(ram[0xFF92], c.stored);

    ASSERT_EQ(StartMachine(image, "stop.gb", kFullHardware), "");
    setKeys(c.held);
    const uint8_t wake = static_cast<uint8_t>(c.held & ~selected);
    EXPECT_EQ(RunLockstep(6, {{1, 30000, wake}, {3, 0, 0xFF}}), "");
    EXPECT_EQ(ram[0xFF92], c.stored);
  }
}

// 0xE000-0xFDFF is work RAM seen again on the handheld: a write on either
// side reads back on the other. The basic machine keeps the echo cells as
// written through echo addresses only, as its rules have it.
TEST_F(TimedCpuTest, TheEchoAreaReadsWorkRamOnTheFullHardware) {
  const std::vector<uint8_t> image = cartridge({
      0x3E, 0x5A, 0xEA, 0x23, 0xC1,  // ld a,0x5A; ld (0xC123),a
      0xFA, 0x23, 0xE1, 0xE0, 0x92,  // ld a,(0xE123); ldh (0x92),a
      0x3E, 0xA5, 0xEA, 0x00, 0xE2,  // ld a,0xA5; ld (0xE200),a
      0xFA, 0x00, 0xC2, 0xE0, 0x93,  // ld a,(0xC200); ldh (0x93),a
      0x3E, 0x3C, 0xEA, 0x00, 0xC2,  // ld a,0x3C; ld (0xC200),a
      0xFA, 0x00, 0xE2, 0xE0, 0x94,  // ld a,(0xE200); ldh (0x94),a
  });
  const struct {
    Hardware setting;
    uint8_t fromEcho, fromWorkRam, echoAfter;
  } cases[] = {{kFullHardware, 0x5A, 0xA5, 0x3C}, {kBasicHardware, 0x00, 0xA5, 0xA5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(HardwareName(c.setting)));
    ASSERT_EQ(StartMachine(image, "echo.gb", c.setting), "");
    FrameHost host;
    EXPECT_TRUE(RunLcdFrame(host));
    EXPECT_EQ(ram[0xFF92], c.fromEcho);
    EXPECT_EQ(ram[0xFF93], c.fromWorkRam);
    EXPECT_EQ(ram[0xFF94], c.echoAfter);
    ASSERT_EQ(StartMachine(image, "echo.gb", c.setting), "");
    EXPECT_EQ(RunLockstep(2, {}), "");
  }
}

// STOP with the LCD on: the LCD stands on its line and drives it black. The
// program switches the LCD off, gives tile 0 rows of colour 1 and 0 in
// stripes, switches it on, lets three frames pass and stops in line 60's
// H-blank, its row drawn. The hosts get one frame then, the screen as it
// stood with row 60 black, and no more while the CPU stays stopped; after
// the wake-up the next frame, which does not draw row 60 again, is the
// picture again, after a state saved and loaded while stopped too. Seen by
// a host that copies framebuffer and by one that keeps LastFrame(), and the
// same on the plain steps and the fast loop.
std::vector<uint8_t> stopOnLine60() {
  return cartridge({
      0xAF, 0xE0, 0x40,                    // xor a; ldh (LCDC),a
      0x21, 0x00, 0x80,                    // ld hl,0x8000
      0x06, 0x08,                          // ld b,8
      0x3E, 0xAA, 0x22,                    // tile: ld a,0xAA; ld (hl+),a
      0xAF, 0x22,                          // xor a; ld (hl+),a
      0x05, 0x20, 0xF8,                    // dec b; jr nz,tile
      0x3E, 0xE4, 0xE0, 0x47,              // ld a,0xE4; ldh (BGP),a
      0x3E, 0x91, 0xE0, 0x40,              // ld a,0x91; ldh (LCDC),a
      0x06, 0x03,                          // ld b,3
      0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // w1: ldh a,(LY); cp 144; jr nz,w1
      0xF0, 0x44, 0xFE, 0x90, 0x28, 0xFA,  // w2: ldh a,(LY); cp 144; jr z,w2
      0x05, 0x20, 0xF1,                    // dec b; jr nz,w1
      0xF0, 0x44, 0xFE, 0x3C, 0x20, 0xFA,  // w3: ldh a,(LY); cp 60; jr nz,w3
      0xF0, 0x41, 0xE6, 0x03, 0x20, 0xFA,  // w4: ldh a,(STAT); and 3; jr nz,w4
      0x10, 0x00,                          // stop
  });
}

struct FrameCopyHost : FrameHost {
  std::vector<std::vector<uint8_t>> frames;
  void frameFinished() {
    const uint8_t* f = keepsLastFrame ? LastFrame() : framebuffer;
    frames.emplace_back(f, f + kScreenHeight * kPitch);
  }
};

TEST_F(TimedCpuTest, StoppedLcdShowsItsLineBlackOnce) {
  for (const bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "LastFrame()" : "framebuffer");
    ASSERT_EQ(StartMachine(stopOnLine60(), "stopline.gb", kFullHardware), "");
    FrameCopyHost host;
    host.keepsLastFrame = keeps;
    for (int i = 0; i < 8 && !cpuStopped; ++i) RunLcdFrame(host);
    ASSERT_TRUE(cpuStopped);
    EXPECT_EQ(Ly, 60);
    ASSERT_GE(host.frames.size(), 2u);
    const std::vector<uint8_t> picture = host.frames[host.frames.size() - 2];
    const std::vector<uint8_t> shown = host.frames.back();
    const auto row = [](const std::vector<uint8_t>& f, int y) {
      return std::vector<uint8_t>(f.begin() + y * kPitch, f.begin() + (y + 1) * kPitch);
    };
    std::vector<uint8_t> black(kPitch, 0x00);
    for (int x = 0; x < kScreenWidth; ++x) black[4 * x + 3] = 0xFF;
    std::vector<uint8_t> stripes(kPitch);
    for (int x = 0; x < kScreenWidth; ++x)
      for (int b = 0; b < 4; ++b) stripes[4 * x + b] = b == 3 ? 0xFF : x % 2 == 0 ? 0xAA : 0xFF;
    EXPECT_EQ(row(picture, 60), stripes);
    EXPECT_EQ(row(shown, 60), black);
    for (int y = 0; y < kScreenHeight; ++y) {
      if (y == 60) continue;
      EXPECT_EQ(row(shown, y), row(picture, y)) << "row " << y;
    }
    const auto current = [keeps] {
      const uint8_t* f = keeps ? LastFrame() : framebuffer;
      return std::vector<uint8_t>(f, f + sizeof framebuffer);
    };
    EXPECT_EQ(row(current(), 60), black);

    const size_t handed = host.frames.size();
    EXPECT_FALSE(RunLcdFrame(host));
    EXPECT_EQ(CicleCounter, kLcdFrameCycles) << "an LCD frame's time, as with the LCD off";
    EXPECT_FALSE(RunLcdFrame(host));
    EXPECT_EQ(host.frames.size(), handed) << "one frame while stopped";

    // A state saved while stopped keeps the row the LCD drew; loaded, it shows the line again.
    std::vector<uint8_t> state(kStateSize);
    SaveState(state.data(), state.size());
    ASSERT_EQ(LoadState(state.data(), state.size()), "");
    EXPECT_EQ(row(current(), 60), black);

    setKeys(0xEF);
    EXPECT_TRUE(RunLcdFrame(host));
    EXPECT_FALSE(cpuStopped);
    EXPECT_EQ(host.frames.back(), picture);
    setKeys(0xFF);
  }

  // The plain steps and the fast loop alike, a button pressed in the third frame.
  ASSERT_EQ(StartMachine(stopOnLine60(), "stopline.gb", kFullHardware), "");
  EXPECT_EQ(RunLockstep(9, {{5, 20000, 0xEF}, {6, 0, 0xFF}}), "");
  EXPECT_FALSE(cpuStopped);
}

// STOP stops the clock the channels run on: a 512 Hz square on channel 2,
// with 64 length steps (250 ms) to play, started a frame before the STOP,
// is still on after a stopped second, the output holding a level (the
// filter's slow decay, no square's edges); after the wake-up it plays out
// the rest of its length.
TEST_F(TimedCpuTest, StoppedSoundChannelsStandStill) {
  std::vector<uint8_t> image = MakeImage(0x8000, 0);
  const uint8_t code[] = {
      0x3E, 0xF0, 0xE0, 0x17,              // ld a,0xF0; ldh (NR22),a
      0x3E, 0x80, 0xE0, 0x16,              // ld a,0x80; ldh (NR21),a
      0xAF, 0xE0, 0x18,                    // xor a; ldh (NR23),a
      0x3E, 0xC7, 0xE0, 0x19,              // ld a,0xC7; ldh (NR24),a
      0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // w1: ldh a,(LY); cp 144; jr nz,w1
      0xF0, 0x44, 0xFE, 0x90, 0x28, 0xFA,  // w2: ldh a,(LY); cp 144; jr z,w2
      0x10, 0x00, 0x18, 0xFE,              // stop; jr $
  };
  std::copy(std::begin(code), std::end(code), image.begin() + 0x100);
  ASSERT_EQ(StartMachine(image, "stopsound.gb", kFullHardware), "");
  FrameHost host;
  const auto take = [] {
    std::vector<int16_t> some(2 * kMaxQueuedSamples);
    some.resize(2 * TakeSound(some.data(), kMaxQueuedSamples));
    return some;
  };
  // The largest change between one left sample and the next.
  const auto largestStep = [](const std::vector<int16_t>& s) {
    int largest = 0;
    for (size_t i = 2; i < s.size(); i += 2) largest = std::max(largest, std::abs(s[i] - s[i - 2]));
    return largest;
  };
  for (int i = 0; i < 3; ++i) RunLcdFrame(host);
  ASSERT_TRUE(cpuStopped);
  const int playing = largestStep(take());
  EXPECT_GT(playing, 1000) << "the square was heard";
  for (int i = 0; i < 30; ++i) RunLcdFrame(host);
  EXPECT_EQ(readByte(0xFF26) & 0x02, 0x02) << "no length step while stopped";
  const std::vector<int16_t> held = take();
  EXPECT_GT(held.size(), 2u * 30 * 800);
  EXPECT_LT(largestStep(held), playing / 20);

  setKeys(0xEF);
  for (int i = 0; i < 20 && (readByte(0xFF26) & 0x02); ++i) RunLcdFrame(host);
  EXPECT_FALSE(cpuStopped);
  EXPECT_EQ(readByte(0xFF26) & 0x02, 0x00) << "the rest of the length played out";
  setKeys(0xFF);
}

}  // namespace
