/*
 * Drives the keyboard path through SDL's real event queue: a test pushes events, pumpEvents counts
 * machine cycles, and handleInput takes at most one event and updates the globals keys and
 * InterruptFlag. A held key is a zero bit in keys, so 0xFF means none is held. Events pushed after
 * the last pump stay unseen until another interval has passed, so tests push first, pump
 * kPumpCycles, then call handleInput once per event. The fixture clears the queue and the machine
 * state around each test.
 */
#include "frontend/input.h"

#include <gtest/gtest.h>

#include "cpu/interrupts.h"
#include "memory/memory.h"
#include "tests/support/machine_state.h"

namespace {

class Input : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    // The order matters: with the queue flushed first, the full interval records that nothing is
    // waiting and leaves the test at the start of a new one.
    ClearMachine();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    pumpEvents(kPumpCycles);  // the queue is known to be empty
  }
  void TearDown() override {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ClearMachine();
  }

  // The state field is derived from the type, so the two can't disagree. SDL_PushEvent returns 1
  // only if the event was queued; 0 means that a filter dropped it.
  static void pushKey(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN,
                      Uint8 repeat = 0, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }
  static void pushOther(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_WINDOWEVENT) event.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }
  static int queued() {
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
};

TEST_F(Input, EachMappedKeyPressClearsItsBitAndRequestsTheJoypadInterrupt) {
  const struct {
    SDL_Keycode key;
    uint8_t mask;
  } cases[] = {{SDLK_z, 0x01},     {SDLK_x, 0x02},    {SDLK_w, 0x04},  {SDLK_q, 0x08},
               {SDLK_RIGHT, 0x10}, {SDLK_LEFT, 0x20}, {SDLK_UP, 0x40}, {SDLK_DOWN, 0x80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.key));
    EXPECT_EQ(keyMask(c.key), c.mask);
    InterruptFlag = 0;
    pushKey(SDL_KEYDOWN, c.key);
    pumpEvents(kPumpCycles);
    handleInput();
    // For mask 0x10 this is 0xFF & 0xEF = 0xEF; the cast brings the int result back to a byte.
    EXPECT_EQ(keys, static_cast<uint8_t>(0xFF & ~c.mask));
    EXPECT_EQ(InterruptFlag, INT_JOYPAD);

    // The press left its request set, so the flag is cleared before the release is judged.
    InterruptFlag = 0;
    pushKey(SDL_KEYUP, c.key);
    pumpEvents(kPumpCycles);
    handleInput();
    EXPECT_EQ(keys, 0xFF);
    EXPECT_EQ(InterruptFlag, 0);  // a release requests nothing
  }
}

TEST_F(Input, KeysAreMatchedByKeyCodeNotPositionAndModifiersDoNotMatter) {
  // The key in Z's place that types y (a German layout), and the one that types z.
  pushKey(SDL_KEYDOWN, SDLK_y, SDL_SCANCODE_Z);
  pushKey(SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Y, 0, KMOD_LSHIFT | KMOD_LCTRL);
  pumpEvents(kPumpCycles);
  handleInput();
  EXPECT_EQ(keys, 0xFF);
  EXPECT_EQ(InterruptFlag, 0);
  handleInput();
  EXPECT_EQ(keys, 0xFE);
  EXPECT_EQ(InterruptFlag, INT_JOYPAD);
}

TEST_F(Input, EveryAutoRepeatedPressRequestsTheInterruptAgain) {
  keys = 0xFE;  // Z already held
  pushKey(SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Z, 1);
  pushKey(SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Z, 1);
  pumpEvents(kPumpCycles);
  for (int i = 0; i < 2; ++i) {
    InterruptFlag = 0;
    handleInput();
    EXPECT_EQ(keys, 0xFE);
    EXPECT_EQ(InterruptFlag, INT_JOYPAD);
  }
}

TEST_F(Input, OneEventACallAndOtherEventsAreTakenAndDropped) {
  pushOther(SDL_QUIT);  // the window's close control
  pushOther(SDL_WINDOWEVENT);
  pushOther(SDL_MOUSEBUTTONDOWN);
  pushKey(SDL_KEYDOWN, SDLK_ESCAPE);
  pushKey(SDL_KEYDOWN, SDLK_a);
  pushKey(SDL_KEYUP, SDLK_a);
  pushKey(SDL_KEYDOWN, SDLK_UP);
  pushKey(SDL_KEYDOWN, SDLK_DOWN);
  pumpEvents(kPumpCycles);
  // Eight events are queued and the first six are ignored, so the count runs from 7 after the
  // first call to 2 after the sixth.
  for (int left = 7; left >= 2; --left) {
    handleInput();
    EXPECT_EQ(queued(), left);
    EXPECT_EQ(keys, 0xFF);
    EXPECT_EQ(InterruptFlag, 0);
  }
  handleInput();
  EXPECT_EQ(keys, 0xBF);  // up, and the down press still waits for the next call
  EXPECT_EQ(queued(), 1);
  handleInput();
  EXPECT_EQ(keys, 0x3F);
  EXPECT_EQ(queued(), 0);
  handleInput();  // nothing left: nothing changes
  EXPECT_EQ(keys, 0x3F);
}

TEST_F(Input, EventsAreLookedForOncePerPumpInterval) {
  // Four cycles short of an interval counted from SetUp's pump, so the later pump of 4 completes
  // it exactly.
  pumpEvents(kPumpCycles - 4);
  pushKey(SDL_KEYDOWN, SDLK_z);
  handleInput();  // the last pump found the queue empty
  EXPECT_EQ(keys, 0xFF);
  EXPECT_EQ(queued(), 1);
  pumpEvents(4);
  handleInput();
  EXPECT_EQ(keys, 0xFE);
  EXPECT_EQ(queued(), 0);
}

TEST_F(Input, EscapePressDoesNothingAndItsReleaseEndsTheProgramWithStatusZero) {
  pushKey(SDL_KEYDOWN, SDLK_ESCAPE);
  pumpEvents(kPumpCycles);
  handleInput();
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(keys, 0xFF);
  EXPECT_EQ(InterruptFlag, 0);

  // The threadsafe style runs this test again from its start in a new process, so the child sets
  // up SDL itself. If handleInput returns, the child exits with 3 and the check fails.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pushKey(SDL_KEYUP, SDLK_ESCAPE);
        pumpEvents(kPumpCycles);
        handleInput();
        std::fputs("still running\n", stderr);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
