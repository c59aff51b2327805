"""The script of held buttons every host that counts LCD frames runs
(tests/support/hold_script.txt): run() one frame at a time with the buttons
the script holds for it gives the headless runner's --lcd-frames picture and
samples."""

import os
import wave

import numpy as np
import png
import pytest

import lumacart


def _script():
    path = os.environ.get("LUMACART_HOLD_SCRIPT")
    if not path or not os.path.exists(path):
        pytest.skip(f"the script of holds not found (LUMACART_HOLD_SCRIPT={path!r})")
    frames, holds = 0, []
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "frames":
                frames = int(words[1])
            elif words[0] == "hold":
                button, start, end = words[1].split(":")
                holds.append((button, int(start), int(end)))
    return frames, holds


def test_the_hold_script_gives_the_runners_lcd_frames_and_samples(headless, tmp_path):
    banked = os.environ.get("LUMACART_BANKED")
    if not banked or not os.path.exists(banked):
        pytest.skip(f"the banked cartridge not found (LUMACART_BANKED={banked!r})")
    frames, holds = _script()
    assert frames > 0 and holds
    args = ["--hardware", "full", "--lcd-frames", frames]
    for button, start, end in holds:
        args += ["--hold", f"{button}:{start}:{end}"]
    headless(*args, "--screenshot", tmp_path / "last.png", "--wav", tmp_path / "sound.wav", banked)
    width, height, rows, _ = png.Reader(filename=str(tmp_path / "last.png")).asRGB8()
    picture = np.array([list(r)[0::3] for r in rows], dtype=np.uint8)
    with wave.open(str(tmp_path / "sound.wav")) as w:
        samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)

    with lumacart.Machine(banked, hardware="full") as machine:
        chunks = []
        for frame in range(1, frames + 1):
            machine.buttons = {b for b, start, end in holds if start <= frame <= end}
            machine.run(1)
            chunks.append(machine.sound())
        screen = np.array(machine.screen)
    played = np.concatenate(chunks)
    assert (width, height) == (160, 144)
    assert np.array_equal(screen, picture)
    assert played.shape == samples.shape
    assert np.array_equal(played, samples)
    assert samples.any()
