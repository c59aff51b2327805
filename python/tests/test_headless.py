"""The demo's frames under scripted buttons equal lumacart-headless's, on both
hardware settings, and so do the raster cartridge's, whose mid-line writes
give the two settings different pictures.

The runner counts frames of the frame loop's budget (steps while the frame's
cycle counter is at most 69905) and changes buttons only between them; run()
counts LCD frames (a frame ends when the LCD finishes line 153, about 70224
cycles later). Two comparisons follow from that:

- Budget frames: run_cycles(69906) runs exactly one of the runner's frames, so
  with the same buttons before each the machine matches the runner's byte for
  byte, the screen and the whole address space.
- LCD frames: with run(1) buttons change only at LCD frame ends. The demo reads
  the joypad once a frame, after its V-blank work, READ cycles into an LCD
  frame (on the full hardware, whose instructions take their time, a few
  cycles later), so a button the runner presses at the start of budget frame F is seen
  by the first read after the cycle where frame F starts; the script for run(1)
  holds each button over the LCD frames whose read falls inside the runner's
  hold. The runner's screenshot after N budget frames is the last LCD frame
  that finished by the cycle where budget frame N ends. Those cycles come
  from the runner itself (--stats); every decision keeps MARGIN cycles away
  from the edges, so the few cycles by which the two runs' instructions may
  fall differently do not matter.
"""

import numpy as np
import png
import pytest

import lumacart

HOLDS = ["right:20:50", "down:30:47", "select:100:170", "b:146:170", "left:155:170"]
BUDGET_FRAME = 69906  # the runner's frame: steps while the counter is at most 69905
READ = 68444  # when in an LCD frame the demo selects the arrows to read them (basic)
MARGIN = 2000


def holds():
    for text in HOLDS:
        name, first, last = text.split(":")
        yield name, int(first), int(last)


def hold_arguments():
    return [word for text in HOLDS for word in ("--hold", text)]


def read_grey_png(path):
    width, height, rows, info = png.Reader(filename=str(path)).asDirect()
    assert (width, height, info["planes"]) == (160, 144, 1)
    return np.array([list(row) for row in rows], dtype=np.uint8)


def budget_frames(path, hardware):
    """The screen and the address space after the runner's 170 frames."""
    with lumacart.Machine(path, hardware=hardware) as m:
        for frame in range(1, 171):
            m.buttons = [name for name, first, last in holds() if first <= frame <= last]
            m.run_cycles(BUDGET_FRAME)
        return m.screen.copy(), m.raw_memory.tobytes()


@pytest.mark.parametrize("hardware", ["basic", "full"])
@pytest.mark.parametrize("cartridge", ["demo", "raster"])
def test_budget_frames_match_the_runner_byte_for_byte(cartridge, hardware, request, headless, tmp_path):
    path = request.getfixturevalue(cartridge)
    shot, dump = tmp_path / "shot.png", tmp_path / "ram.bin"
    headless("--hardware", hardware, "--frames", 170, *hold_arguments(), "--screenshot", shot,
             "--dump-ram", dump, path)
    screen, memory = budget_frames(path, hardware)
    assert np.array_equal(screen, read_grey_png(shot))
    assert memory == dump.read_bytes()
    if cartridge == "raster":
        other, _ = budget_frames(path, "full" if hardware == "basic" else "basic")
        assert not np.array_equal(other, screen), "the settings draw it alike"


@pytest.mark.parametrize("hardware", ["basic", "full"])
def test_lcd_frames_match_the_runners_frames(hardware, demo, headless, tmp_path):
    def runner_cycles(frames):
        if frames == 0:
            return 0
        out = headless("--hardware", hardware, "--frames", frames, "--stats", *hold_arguments(), demo).stdout
        stats = out.splitlines()[-1].split()  # after the "JOYPAD" lines
        return int(dict(field.split("=") for field in stats)["cycles"])

    # Cycles at which the runner presses and releases each button.
    spans = [(name, runner_cycles(first - 1), runner_cycles(last)) for name, first, last in holds()]
    edges = [cycle for _, down, up in spans for cycle in (down, up)]
    checkpoints = {n: runner_cycles(n) for n in (60, 120, 170)}
    shots = {}
    for n in checkpoints:
        shots[n] = tmp_path / f"{n}.png"
        headless("--hardware", hardware, "--frames", n, *hold_arguments(), "--screenshot", shots[n], demo)

    frames = {}
    with lumacart.Machine(demo, hardware=hardware) as m:
        while m.cycles < max(checkpoints.values()):
            read = m.cycles + READ
            assert all(abs(read - edge) > MARGIN for edge in edges), "a button changes at the read"
            m.buttons = [name for name, down, up in spans if down <= read < up]
            m.run(1)
            for n, end in checkpoints.items():
                assert abs(m.cycles - end) > MARGIN, "a frame ends where the runner stops"
                if m.cycles <= end:
                    frames[n] = (m.frame_count, m.screen.copy())
    for n, shot in shots.items():
        count, screen = frames[n]
        assert np.array_equal(screen, read_grey_png(shot)), f"LCD frame {count} (runner frame {n})"
