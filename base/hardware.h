// Which of the handheld's hardware a machine has: a few switches, read where
// they matter, with two presets.
//
// basic is the window program's machine: the MBC1 family banked by copying,
// every other cartridge type an unbanked 32 KiB cartridge, one plain 8 KiB
// at 0xA000-0xBFFF, no battery, no clock, and the sound registers plain
// memory cells, and each instruction's accesses at once with the timer
// stepped after it. full is the complete hardware that the other hosts offer.
// A host chooses the setting when it starts a cartridge (StartMachine); it
// holds for the whole run of that cartridge.
#pragma once

#include <optional>
#include <string_view>

struct Hardware {
  bool mappers = false;  // every mapper as wired, banked and gated cartridge RAM, the clock
  bool sound = false;    // the four sound channels behind 0xFF10-0xFF3F
  bool exactDivider = false;  // DIV keeps the cycles an instruction overshoots its step by
  bool timing = false;   // every bus access on its own M-cycle, the timer, DMA, serial and
                         // interrupts as the hardware times them (cpu/timed.h)
  bool picture = false;  // the LCD as the hardware draws it (video/picture.h)

  bool operator==(const Hardware&) const = default;
};

inline constexpr Hardware kBasicHardware{};
inline constexpr Hardware kFullHardware{
    .mappers = true, .sound = true, .exactDivider = true, .timing = true, .picture = true};

extern Hardware hardware;  // the running machine's setting

// "basic" or "full"; nothing for any other name.
inline std::optional<Hardware> HardwareNamed(std::string_view name) {
  if (name == "basic") return kBasicHardware;
  if (name == "full") return kFullHardware;
  return std::nullopt;
}

// The preset's name, or "custom" for a mix of switches that is neither.
inline std::string_view HardwareName(const Hardware& h) {
  if (h == kBasicHardware) return "basic";
  if (h == kFullHardware) return "full";
  return "custom";
}
