/*
 * Turns BUTTON:FROM:TO texts into a button mask and a frame range, then merges the masks of the
 * holds covering a given frame into one key state.
 */
#include "tools/holds.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "memory/memory.h"

namespace {

constexpr struct {
  const char* name;
  uint8_t mask;
} kButtons[] = {{"a", 0x01},     {"b", 0x02},    {"select", 0x04}, {"start", 0x08},
                {"right", 0x10}, {"left", 0x20}, {"up", 0x40},     {"down", 0x80}};

// Zero and negative numbers pass here; ParseHold's range check rejects them.
bool parseFrame(const std::string& text, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  out = v;
  return true;
}

}  // namespace

bool ParseHold(const char* text, Hold& out) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  const std::string name(text, colon);
  // Zero stands for an unknown name, since every button has a bit set.
  out.mask = 0;
  for (const auto& button : kButtons)
    if (name == button.name) out.mask = button.mask;
  if (out.mask == 0) return false;
  const char* second = std::strchr(colon + 1, ':');
  if (second == nullptr) return false;
  if (!parseFrame(std::string(colon + 1, second), out.from) || !parseFrame(second + 1, out.to))
    return false;
  return out.from >= 1 && out.from <= out.to;
}

void ApplyHolds(const std::vector<Hold>& holds, long long frame) {
  uint8_t held = 0;
  for (const Hold& h : holds)
    if (frame >= h.from && frame <= h.to) held |= h.mask;
  // Held buttons read as 0 bits: a and start together make held 0x09, so 0xF6 is passed.
  setKeys(static_cast<uint8_t>(~held));
}
