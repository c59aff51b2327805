/*
 * Turns SDL key events into changes of the joypad bits in keys. pumpEvents gathers cycles and sets
 * queued, which lets handleInput take events until it finds none and clears the flag. pumpHorizon
 * derives from the same two variables how long input stays unchanged.
 */
#include "frontend/input.h"

#include <cstdlib>

#include "cpu/interrupts.h"
#include "memory/memory.h"

namespace {

int64_t pumpCycles = 0;  // cycles run since the window system was last asked for events
bool queued = false;     // the queue held events at the last pump and may still

}  // namespace

uint8_t keyMask(SDL_Keycode key) {
  switch (key) {
    case SDLK_z:
      return 0x01;
    case SDLK_x:
      return 0x02;
    case SDLK_w:
      return 0x04;
    case SDLK_q:
      return 0x08;
    case SDLK_RIGHT:
      return 0x10;
    case SDLK_LEFT:
      return 0x20;
    case SDLK_UP:
      return 0x40;
    case SDLK_DOWN:
      return 0x80;
    default:
      return 0;
  }
}

void handleInput() {
  if (!queued) return;
  SDL_Event event;
  // An error (below zero) counts as an empty queue too, so looking stops until a later pump.
  if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) {
    queued = false;
    return;
  }
  if (event.type == SDL_KEYUP) {
    if (event.key.keysym.sym == SDLK_ESCAPE) {
      SDL_Quit();
      std::exit(0);
    }
    keys |= keyMask(event.key.keysym.sym);
  } else if (event.type == SDL_KEYDOWN) {
    keyDown(keyMask(event.key.keysym.sym));
  }
}

int64_t pumpHorizon() { return queued ? 0 : kPumpCycles - pumpCycles + 3; }

void pumpEvents(int64_t cycles) {
  pumpCycles += cycles;
  if (pumpCycles < kPumpCycles) return;
  // The excess is dropped, not carried over, so the next request is again a full 3648 cycles away.
  pumpCycles = 0;
  SDL_PumpEvents();
  queued = SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}
