// The host keyboard as the joypad.
//
// Events reach SDL's queue only when the window system is asked for them, and
// one such request costs microseconds while a frame runs some 17,500
// instructions. So pumpEvents asks at most once per kPumpCycles emulated
// cycles (eight LCD lines) and notes whether the queue then holds anything;
// handleInput, called before every instruction, takes at most one event
// already in the queue and never asks for more, and while the last pump found
// the queue empty and nothing has been taken since, it does not look at all.
// Two pending events are handled by two calls, one instruction apart; an event
// that another thread pushes between two pumps is seen after the second.
//
// Keys are matched by key code, not position: Z A, X B, W Select, Q Start,
// the arrows the directions. A press clears the key's bit in keys and
// requests the joypad interrupt, every auto-repeated press again; a release
// sets the bit. Releasing Escape shuts SDL down and ends the process with
// status 0. Every other event is dropped, the window's close control's
// included; modifiers are not looked at.
#pragma once

#include <SDL.h>

#include <cstdint>

inline constexpr int64_t kPumpCycles = 8 * 456;

void handleInput();

// Books an instruction's cycles; asks the window system for events when
// kPumpCycles have gathered since the last time.
void pumpEvents(int64_t cycles);

// Cycles of steps from now over which handleInput will change nothing: none
// while events may be queued, otherwise up to and including the step after
// which pumpEvents next asks the window system.
int64_t pumpHorizon();

// The bit of keys a key stands for, 0 for an unmapped key.
uint8_t keyMask(SDL_Keycode key);
