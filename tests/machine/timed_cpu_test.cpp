// The full hardware's CPU where it stops fetching: the lock-up of the
// undefined opcodes and STOP, on the plain steps and the fast loop alike;
// and what it reads in the echo area.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/hardware.h"
#include "cpu/cpu.h"
#include "cpu/interrupts.h"
#include "machine/frame_loop.h"
#include "machine/machine.h"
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

}  // namespace
