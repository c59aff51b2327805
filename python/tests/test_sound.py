"""The sound hardware, heard through Machine.sound(): the tones cartridge plays
one known sound after another (see cartridges/sound/tones.s for its frames),
and each is checked from the samples."""

import hashlib
from typing import NamedTuple

import numpy as np
import pytest

import lumacart

RATE = 48000
FRAME = 70224 / 4194304  # seconds in an LCD frame


def square(period):
    return 131072 / (2048 - period)


@pytest.fixture(scope="module")
def played():
    """The tones cartridge's 450 frames: the samples, and NR52 after each frame."""
    import os

    path = os.environ.get("LUMACART_TONES")
    if not path or not os.path.exists(path):
        pytest.skip(f"the tones cartridge not found (LUMACART_TONES={path!r})")
    with lumacart.Machine(path) as machine:
        assert machine.sample_rate == RATE
        chunks, status = [], []
        for _ in range(450):
            machine.run(1)
            chunks.append(machine.sound())
            status.append(machine.raw_memory[0xFF26])
    starts = np.cumsum([0] + [len(c) for c in chunks])
    return Played(np.concatenate(chunks), status, starts)


class Played(NamedTuple):
    samples: np.ndarray
    status: list  # NR52 after each frame
    starts: np.ndarray  # the first sample of each frame


def part(played, first, last, side=0, margin=0.01):
    """Frames first to last (exclusive) of one side, less margin seconds at each end."""
    a = played.starts[first] + int(margin * RATE)
    b = played.starts[last] - int(margin * RATE)
    return played.samples[a:b, side].astype(np.float64)


def pitch(x, rate=RATE):
    """The strongest frequency, from a Hann-windowed FFT, 8 times zero-padded,
    refined by a parabola through the peak's bins."""
    x = x - x.mean()
    n = 8 * len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
    k = int(spectrum[1:].argmax()) + 1
    a, b, c = np.log(spectrum[k - 1 : k + 2] + 1e-9)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / n


def crossings_pitch(x):
    """The frequency from the upward crossings of the midline, for short windows."""
    x = x - (x.max() + x.min()) / 2
    up = np.flatnonzero((x[:-1] < 0) & (x[1:] >= 0))
    if len(up) < 3:
        return 0.0
    at = up + x[up] / (x[up] - x[up + 1])  # where the line crosses, between samples
    return (len(at) - 1) * RATE / (at[-1] - at[0])


@pytest.mark.parametrize(
    "name, frames, expected",
    [
        ("channel 1", (0, 30), square(1750)),
        ("channel 2", (30, 150), square(1899)),
        ("wave", (150, 180), 65536 / (2048 - 1920)),
        ("channel 2 after power on", (435, 450), square(1899)),
    ],
)
def test_each_channel_plays_its_pitch(played, name, frames, expected):
    got = pitch(part(played, *frames))
    assert abs(got / expected - 1) < 0.005, f"{name}: {got:.2f} Hz, {expected:.2f} expected"


@pytest.mark.parametrize("frames, duty", [(30, 0.125), (60, 0.25), (90, 0.5), (120, 0.75)])
def test_the_four_duty_cycles(played, frames, duty):
    x = part(played, frames, frames + 30)
    # The DAC's slope is falling: the pulse's high part is the lower level.
    low = np.mean(x < (x.max() + x.min()) / 2)
    assert abs(low - duty) < 0.03


def test_the_wave_channel_plays_wave_ram(played):
    x = part(played, 150, 180)
    x -= x.mean()
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    hz = np.fft.rfftfreq(len(x), 1 / RATE)
    at = lambda f: spectrum[np.abs(hz - f).argmin() - 2 : np.abs(hz - f).argmin() + 3].max()
    # A triangle: odd harmonics falling as 1/n^2, even ones absent.
    assert 0.07 < at(3 * 512) / at(512) < 0.16
    assert at(2 * 512) / at(512) < 0.02


def test_noise_periods(played):
    narrow = part(played, 180, 210)
    narrow -= narrow.mean()
    lag = round(127 * 64 * RATE / 4194304)  # 127 steps of 64 cycles
    corr = np.dot(narrow[:-lag], narrow[lag:]) / np.dot(narrow, narrow)
    assert corr > 0.9, "the 7-bit noise repeats every 127 steps"
    h = lag // 2
    half = np.dot(narrow[:-h], narrow[h:]) / np.dot(narrow, narrow)
    assert half < 0.5

    wide = part(played, 210, 240)
    wide -= wide.mean()
    spectrum = np.abs(np.fft.rfft(wide)) ** 2
    hz = np.fft.rfftfreq(len(wide), 1 / RATE)
    band = lambda a, b: spectrum[(hz >= a) & (hz < b)].mean()
    # Held for 1024 cycles a step, the noise has no power at 4096 Hz and its multiples.
    assert band(4046, 4146) < 0.02 * band(1000, 3000)
    assert band(8142, 8242) < 0.02 * band(1000, 3000)
    corr = [np.dot(wide[:-k], wide[k:]) / np.dot(wide, wide) for k in range(60, 3000, 7)]
    assert max(corr) < 0.3, "the 15-bit noise does not repeat within a second"


def peaks(x, period):
    n = len(x) // period
    blocks = x[: n * period].reshape(n, period)
    return blocks.max(axis=1) - blocks.min(axis=1)


def test_envelope_steps(played):
    period = round(RATE / square(1750))
    down = peaks(part(played, 240, 270, margin=0), period)
    levels = np.round(down / down[:3].max() * 15)
    assert np.all(np.diff(levels[10:]) <= 1), "past the onset the volume only goes down"
    assert len(set(levels[levels > 0])) >= 14, "a step at a time, from 15"
    sounding = np.flatnonzero(down > 0.03 * down.max())
    length = (sounding[-1] + 1) * period / RATE
    assert abs(length - 15 / 64) < 1.5 / 64, "a step every 1/64 s"

    up = peaks(part(played, 270, 300, margin=0), period)
    top = up[-5:].max()
    levels = np.round(up / top * 15)
    assert levels[1] <= 2 and np.all(np.diff(levels[10:]) >= -1)
    full = np.flatnonzero(levels >= 15)[0] * period / RATE
    assert abs(full - 14 / 64) < 1.5 / 64


def test_sweep_rises_step_by_step_and_stops_at_the_overflow(played):
    status = played.status
    # Each step's period is checked again at once: the step whose next one
    # would pass 0x7FF turns the channel off instead of being heard.
    periods = [1024]
    while (p := periods[-1] + (periods[-1] >> 4)) + (p >> 4) <= 2047:
        periods.append(p)
    x = part(played, 300, 360, margin=0)
    window = 3 * RATE // 100
    track = [crossings_pitch(x[i : i + window]) for i in range(0, len(x) - window, RATE // 200)]
    for p in periods:
        f = square(p)
        assert any(abs(t / f - 1) < 0.01 for t in track), f"no {f:.1f} Hz step"
    end = 300 + len(periods) * 7 / 128 / FRAME
    assert status[int(end) - 3] & 0x01 and not status[int(end) + 3] & 0x01
    assert np.abs(np.diff(part(played, int(end) + 4, 360))).max() < 50


def test_length_counter_ends_the_channel(played):
    status = played.status
    assert status[360] & 0x02, "on after its trigger"
    x = part(played, 359, 375, margin=0)
    loud = np.flatnonzero(np.abs(x - np.median(x)) > 0.2 * np.abs(x).max())
    heard = (loud[-1] - loud[0]) / RATE
    assert abs(heard - 32 / 256) < 1.5 / 256, f"{heard * 1000:.1f} ms"
    assert not status[370] & 0x02, "off once its length ran out"


def test_panning(played):
    settles = lambda x: np.abs(np.diff(x)).max() < 50  # with no tone in it
    left, right = part(played, 390, 405, 0), part(played, 390, 405, 1)
    assert np.ptp(left) > 3000 and settles(right)
    left, right = part(played, 406, 420, 0), part(played, 406, 420, 1)
    assert np.ptp(right) > 3000 and settles(left)


def test_power_off_silences_and_clears(played):
    status = played.status
    assert status[425] == 0x70
    assert np.all(part(played, 421, 435, margin=0.005) == 0)
    assert status[440] == 0xF2


def test_basic_hardware_has_no_sound(tones):
    with lumacart.Machine(tones, hardware="basic") as machine:
        machine.run(40)
        assert machine.sound().shape == (0, 2)
        assert machine.raw_memory[0xFF26] == 0x80, "a plain cell: what the program wrote"


def test_rate_and_bad_arguments(tones):
    with lumacart.Machine(tones, sample_rate=22050) as machine:
        machine.run(60)
        samples = machine.sound()
        assert machine.sample_rate == 22050 and samples.dtype == np.int16
        assert len(samples) == machine.cycles * 22050 // 4194304
        assert abs(pitch(samples[2000:10000, 0].astype(float), 22050) / square(1750) - 1) < 0.005
        assert machine.sound().shape == (0, 2), "each sample once"
    for bad in [{"hardware": "fast"}, {"sample_rate": 7999}, {"sample_rate": 192001}]:
        with pytest.raises(ValueError):
            lumacart.Machine(tones, **bad)


def test_a_state_replays_the_same_sound(tune):
    with lumacart.Machine(tune) as machine:
        machine.run(50)
        machine.sound()
        state = machine.save_state()
        machine.run(40)
        first = machine.sound()
        machine.load_state(state)
        machine.run(40)
        assert np.array_equal(first, machine.sound())


# The whole sound of each cartridge, for determinism across builds and hosts.
GOLDEN = {
    "tones": (450, "6f841d4a578093faf2dc7362b3196b122cf3201442e771998938cfb58bdfdf4a"),
    "tune": (300, "01799e0d53a260c6d747f9f07ce62e30f849385c896595e0f429023e443abdcb"),
}


def sound_of(path, frames):
    with lumacart.Machine(path) as machine:
        machine.run(frames)
        return machine.sound()


@pytest.mark.parametrize("name", GOLDEN)
def test_golden_hashes(name, request):
    path = request.getfixturevalue(name)
    frames, expected = GOLDEN[name]
    assert hashlib.sha256(sound_of(path, frames).tobytes()).hexdigest() == expected


def test_the_same_samples_as_the_headless_runners_wav(tones, headless, tmp_path):
    wav = tmp_path / "tones.wav"
    headless("--hardware", "full", "--frames", 264, "--wav", wav, tones)
    data = wav.read_bytes()
    assert data[:4] == b"RIFF" and int.from_bytes(data[24:28], "little") == RATE
    want = np.frombuffer(data[44:], dtype=np.int16).reshape(-1, 2)
    got = sound_of(tones, 240)
    assert len(want) >= len(got) > 3 * RATE
    assert np.array_equal(got, want[: len(got)])
