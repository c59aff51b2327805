// The frame loop's shortcuts against the plain steps, in lock step.
//
// Two hosts of the frame loop that differ only in kShortcuts run the same
// cartridge with the same scripted buttons: from each frame's starting state
// the reference host (plain steps: fetch, Execute, UpdateGPU, nothing booked
// at once) runs one frame, the state is put back, the fast host runs the same
// frame, and the two ends must agree byte for byte: the save state (registers,
// the 64 KiB address space, ime and halted, the counters, the LCD's state,
// the frame buffer), the frames finished with each one's pixels, and the
// serial output. The frames are of all three kinds: the system's frame, the
// LCD's frame and a run of an odd number of cycles. Under the full hardware
// the fast host makes the sound's samples on the output thread, and the
// reference on the machine's own.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "base/hardware.h"
#include "machine/frame_loop.h"
#include "machine/save_state.h"
#include "machine/serial.h"
#include "memory/memory.h"
#include "video/video.h"

// keys becomes value at the first step that starts in frame `frame` (from 0)
// at CicleCounter >= cycle, or in any later frame.
struct ButtonEvent {
  int64_t frame;
  int64_t cycle;
  uint8_t value;
};

// The button script a fuzzed image carries in its last bytes (all of them
// when shorter): events of three bytes, the frames to wait (0-3), the cycle
// in that frame (byte * 275) and the new joypad byte.
inline std::vector<ButtonEvent> ScriptFromTail(const uint8_t* data, size_t size, size_t events) {
  const size_t bytes = size < 3 * events ? size : 3 * events;
  const uint8_t* script = data + size - bytes;
  std::vector<ButtonEvent> out;
  int64_t frame = 0;
  for (size_t i = 0; i + 3 <= bytes; i += 3) {
    frame += script[i] & 3;
    out.push_back({frame, script[i + 1] * 275, script[i + 2]});
  }
  return out;
}

template <bool Shortcuts>
struct ScriptedHost : FrameHost {
  static constexpr bool kShortcuts = Shortcuts;
  static constexpr Watches kExecutedWatches = Watches::ioRegisters;

  const std::vector<ButtonEvent>* events = nullptr;
  size_t next = 0;
  int64_t frame = 0;
  std::vector<uint64_t> frameHashes;  // one per finished frame
  std::string serial;

  bool due(const ButtonEvent& e) const {
    return e.frame < frame || (e.frame == frame && CicleCounter >= e.cycle);
  }
  void input() {
    while (next < events->size() && due((*events)[next])) setKeys((*events)[next++].value);
  }
  int64_t inputHorizon() const {
    if (next >= events->size() || (*events)[next].frame > frame) return kNoHorizon;
    const ButtonEvent& e = (*events)[next];
    // Steps that start below e.cycle see nothing: they start up to horizon - 4 from now.
    return due(e) ? 0 : e.cycle - CicleCounter + 3;
  }
  void executed() {
    if (const int sent = EndSerialTransfer(); sent >= 0) serial.push_back(static_cast<char>(sent));
  }
  void frameFinished() {
    uint64_t h = 0xCBF29CE484222325ull;
    for (const uint8_t b : framebuffer) h = (h ^ b) * 0x100000001B3ull;
    frameHashes.push_back(h);
  }
};

// The fast host takes every shortcut, the quiet runs included.
static_assert(kQuietRuns<ScriptedHost<true>> && !kQuietRuns<ScriptedHost<false>>);

// Runs frame `index` of the lock-step schedule on host.
template <class Host>
void RunScheduledFrame(Host& host, int64_t index) {
  host.frame = index;
  switch (index % 3) {
    case 0:
      RunFrame(host, index % 6 == 3);
      break;
    case 1:
      RunLcdFrame(host);
      break;
    default:
      RunCycles(host, 1 + (index * 7919) % 90000);
      break;
  }
}

// Where the two runs first differ, empty when they never do. The machine must
// hold a started cartridge; it is left at the end of the last frame.
inline std::string RunLockstep(int64_t frames, const std::vector<ButtonEvent>& events) {
  ScriptedHost<false> reference;
  ScriptedHost<true> fast;
  reference.events = fast.events = &events;
  std::vector<uint8_t> start(kStateSize), expected(kStateSize), got(kStateSize);
  DrawnRows rows;
  uint64_t versions[std::size(videoVersions)];
  for (int64_t f = 0; f < frames; ++f) {
    SaveState(start.data(), start.size());
    // The fast host goes on from its own records of the rows it drew: the
    // state it starts from is the one they describe, so it may reuse rows
    // while the reference, on the plain steps, draws every one.
    rows = drawnRows;
    std::memcpy(versions, videoVersions, sizeof versions);
    RunScheduledFrame(reference, f);
    SaveState(expected.data(), expected.size());
    if (const std::string error = LoadState(start.data(), start.size()); !error.empty())
      return "frame " + std::to_string(f) + ": " + error;
    drawnRows = rows;
    std::memcpy(videoVersions, versions, sizeof versions);
    if (hardware.sound && !SoundOutputThread(true)) return "no output thread for the sound";
    RunScheduledFrame(fast, f);
    SaveState(got.data(), got.size());
    SoundOutputThread(false);
    const std::string at = "frame " + std::to_string(f) + ": ";
    if (got != expected) {
      size_t i = 0;
      while (got[i] == expected[i]) ++i;
      return at + "the save states differ first at byte " + std::to_string(i) + " (" +
             std::to_string(expected[i]) + " expected, " + std::to_string(got[i]) + ")";
    }
    if (fast.frameHashes != reference.frameHashes) return at + "the finished frames differ";
    if (fast.serial != reference.serial) return at + "the serial output differs";
    if (fast.next != reference.next) return at + "the buttons were taken at different steps";
  }
  return "";
}
