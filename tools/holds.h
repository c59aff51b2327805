// Scripted buttons for the runners without a window: each held over a range
// of frames, counted from 1, written BUTTON:FROM:TO.
#pragma once

#include <cstdint>
#include <vector>

struct Hold {
  uint8_t mask;  // the button's bit in keys
  long long from, to;
};

// Parses BUTTON:FROM:TO (BUTTON one of a, b, select, start, right, left, up,
// down; 1 <= FROM <= TO). False when the text is not of that form.
bool ParseHold(const char* text, Hold& out);

// The input step of a frame: keys as the holds say for it, the joypad
// interrupt requested when a button goes down (setKeys).
void ApplyHolds(const std::vector<Hold>& holds, long long frame);
