"""Opening and closing machines, running them, buttons, memory and registers."""

import errno
import gc
import os
import re
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import lumacart
from conftest import make_image, serial_program


@pytest.mark.parametrize(
    "image, reason",
    [
        (make_image(size=100), "image of 100 bytes is shorter than the 16384 bytes of bank 0"),
        (make_image(size=0x4000, cart_type=1),
         "image of 16384 bytes of cartridge type 1 is shorter than the 32768 bytes of banks 0 and 1"),
        (bytes((8 << 20) + 1), "image of 8388609 bytes is larger than any cartridge (at most 8388608)"),
    ],
    ids=["short", "short for its type", "too large"],
)
def test_refused_images_give_the_window_programs_reason(tmp_path, headless, image, reason):
    with pytest.raises(ValueError, match="^" + re.escape("cartridge bytes: " + reason) + "$"):
        lumacart.Machine(image, hardware="basic")
    # From a file, the text is the one the programs print, path and all.
    path = tmp_path / "bad.gb"
    path.write_bytes(image)
    with pytest.raises(ValueError) as refused:
        lumacart.Machine(path, hardware="basic")
    assert str(refused.value) == headless(path, check=False).stderr.strip()
    with lumacart.Machine(make_image()):  # a refusal leaves no machine open
        pass


def test_a_large_file_is_refused_with_its_size(tmp_path, headless):
    path = tmp_path / "huge.gb"
    with open(path, "wb") as f:
        f.truncate(1 << 30)  # sparse: nothing of it is read
    with pytest.raises(ValueError, match="image of 1073741824 bytes is larger") as refused:
        lumacart.Machine(str(path))
    assert str(refused.value) == headless(path, check=False).stderr.strip()


@pytest.mark.parametrize(
    "path, error, code",
    [("/nonexistent/cartridge.gb", FileNotFoundError, errno.ENOENT), ("/", IsADirectoryError, errno.EISDIR)],
)
def test_unreadable_paths_raise_the_systems_os_error(path, error, code):
    with pytest.raises(error) as raised:
        lumacart.Machine(path)
    assert raised.value.errno == code and raised.value.filename == path


@pytest.mark.parametrize("cartridge", [42, None, ["a"]])
def test_a_cartridge_is_a_path_or_bytes(cartridge):
    with pytest.raises(TypeError, match="path .* or its bytes"):
        lumacart.Machine(cartridge)


def test_one_machine_at_a_time_and_a_clean_one_after_close(demo):
    first = lumacart.Machine(demo)
    fresh = first.save_state()
    memory, registers = first.memory, first.registers
    with pytest.raises(RuntimeError, match="already open"):
        lumacart.Machine(demo)
    first.run(100)
    first.press("start")
    first.memory[0xC100] = 0x5A
    first.serial_output()
    first.close()
    first.close()
    assert first.closed
    for call in (lambda: first.run(), lambda: first.screen, lambda: memory[0], lambda: registers.pc,
                 lambda: first.save_state()):
        with pytest.raises(RuntimeError, match="closed"):
            call()

    with lumacart.Machine(demo) as second:
        assert second.save_state() == fresh
        assert second.frame_count == 0 and second.cycles == 0 and second.buttons == frozenset()
        with pytest.raises(RuntimeError, match="closed"):
            memory[0]  # a view of the first machine does not reach the second
    assert second.closed

    third = lumacart.Machine(demo)
    del third
    gc.collect()
    lumacart.Machine(demo).close()


def test_run_counts_lcd_frames_and_cycles(machine):
    # The demo starts with the LCD off while it fills video memory: no frame finishes.
    assert machine.run(8) == 0
    assert 8 * 70224 <= machine.cycles < 8 * (70224 + 24)
    assert machine.run(10) == 10 and machine.frame_count == 10
    before = machine.cycles
    assert machine.run(10) == 10 and machine.frame_count == 20
    assert 10 * 70224 <= machine.cycles - before <= 10 * 155 * 476
    before = machine.cycles
    ran = machine.run_cycles(1000)
    assert 1000 <= ran < 1024 and machine.cycles == before + ran
    assert machine.run(0) == 0 and machine.run_cycles(0) == 0 and machine.cycles == before + ran
    with pytest.raises(ValueError):
        machine.run(-1)
    with pytest.raises(ValueError):
        machine.run_cycles(-5)


def test_screen_is_a_read_only_view_that_follows_the_machine(machine):
    screen = machine.screen
    assert screen.shape == (144, 160) and screen.dtype == np.uint8
    assert not screen.flags.writeable and not screen.flags.owndata
    assert machine.screen is screen
    with pytest.raises(ValueError):
        screen[0, 0] = 1
    machine.run(20)
    first = screen.copy()
    machine.run(30)  # the demo scrolls
    assert not np.array_equal(first, screen)
    assert set(np.unique(screen)) <= {0, 85, 170, 255} and len(np.unique(screen)) > 1

    rgba = machine.screen_rgba()
    assert rgba.shape == (144, 160, 4) and rgba.flags.writeable
    assert all(np.array_equal(rgba[:, :, c], screen) for c in range(3)) and (rgba[:, :, 3] == 255).all()
    rgba[:] = 0
    assert not np.array_equal(rgba[:, :, 0], screen)


def test_run_cycles_keeps_the_last_finished_frame(machine):
    machine.run(20)
    state = machine.save_state()
    machine.run(1)
    finished = machine.screen.copy()
    machine.load_state(state)
    frames = machine.frame_count
    machine.run_cycles(70224 + 30000)  # that frame and a part of the next
    assert machine.frame_count == frames + 1
    assert np.array_equal(machine.screen, finished)


def test_memory_goes_through_the_bus_and_raw_memory_does_not():
    image = make_image(size=4 * 0x4000, cart_type=1)
    with lumacart.Machine(image) as m:
        raw = m.raw_memory
        assert raw.shape == (0x10000,) and raw.flags.writeable
        assert m.memory[0x4000] == 1 == raw[0x4000]
        m.memory[0x2000] = 3  # selects ROM bank 3
        assert m.memory[0x4000] == 3 and raw[0x2000] == image[0x2000]
        raw[0x2000] = 2  # a plain store: no bank switch
        assert m.memory[0x4000] == 3

        m.memory[0xFF00] = 0x20  # select the arrows
        m.press("right")
        assert m.memory[0xFF00] == 0xEE and raw[0xFF00] == 0x20

        raw[0xFF04] = 0x77
        m.memory[0xFF04] = 0x12  # any write clears DIV
        assert raw[0xFF04] == 0

        m.memory[0xC000:0xC004] = b"\x01\x02\x03\x04"
        m.memory[0xC010:0xC016:2] = [9, 8, 7]
        assert m.memory[0xC000:0xC004] == b"\x01\x02\x03\x04" == raw[0xC000:0xC004].tobytes()
        assert m.memory[0xC010:0xC016] == bytes([9, 0, 8, 0, 7, 0])
        assert m.memory[0xFFFE:] == bytes(raw[0xFFFE:]) and len(m.memory) == 0x10000
        assert 0xC000 in m.memory and 0 in m.memory and 0xFFFF in m.memory
        assert 0x10000 not in m.memory and -1 not in m.memory and "a" not in m.memory

        for bad in (-1, 0x10000):
            with pytest.raises(IndexError):
                m.memory[bad]
        with pytest.raises(ValueError, match="0-255"):
            m.memory[0xC000] = 256
        with pytest.raises(ValueError, match="covers 4 cells"):
            m.memory[0xC000:0xC004] = b"\x01"
        with pytest.raises(TypeError):
            m.memory[0xC000:0xC002] = ["a", 2]


def test_registers_read_and_write_the_cpu():
    with lumacart.Machine(make_image()) as m:
        r = m.registers
        assert (r.a, r.f, r.sp, r.pc, r.ime, r.halted) == (0x01, 0xB0, 0xFFFE, 0x0100, False, False)  # IME starts clear
        assert "pc=0x0100" in repr(r)
        m.memory[0xC000] = 0x47  # ld b, a
        r.pc, r.a, r.b = 0xC000, 0x5A, 0
        assert m.run_cycles(4) == 4
        assert (r.b, r.pc) == (0x5A, 0xC001)
        r.halted = True
        m.run_cycles(400)
        assert r.pc == 0xC001 and r.halted
        for name, value in [("a", 256), ("sp", 0x10000), ("pc", -1), ("a", 2**70), ("ime", 2),
                            ("halted", -1)]:
            with pytest.raises(ValueError, match=f"register {name}"):
                setattr(r, name, value)
        for name, value in [("ime", 1.5), ("a", 1.0), ("pc", "0x100"), ("halted", None)]:
            with pytest.raises(TypeError, match=f"register {name}"):
                setattr(r, name, value)
        assert (r.a, r.pc, r.ime, r.halted) == (0x5A, 0xC001, False, True)  # refused: unchanged
        r.ime, r.halted, r.a = 0, False, np.uint8(7)
        assert (r.ime, r.halted, r.a) == (False, False, 7)


def test_a_press_requests_the_joypad_interrupt():
    with lumacart.Machine(make_image()) as m:
        m.raw_memory[0xFF0F] = 0
        m.press("right")
        assert m.buttons == {"right"} and m.raw_memory[0xFF0F] & 0x10
        m.raw_memory[0xFF0F] = 0
        m.press("right")  # already held: no new press
        m.release("right")
        assert m.buttons == frozenset() and not m.raw_memory[0xFF0F] & 0x10
        m.buttons = ["a", "start", "down"]
        assert m.buttons == {"a", "start", "down"} and m.raw_memory[0xFF0F] & 0x10
        assert m.raw_memory[0xFF0F] & 0x10
        assert lumacart.BUTTONS == ("a", "b", "select", "start", "right", "left", "up", "down")
        with pytest.raises(ValueError, match="unknown button 'x'"):
            m.press("x")
        for names in ("ab", [1]):
            with pytest.raises(TypeError):
                m.buttons = names


def test_the_joypad_line_is_printed_only_on_request(demo, capfd):
    for asked in (False, True):
        with lumacart.Machine(demo, joypad_line=asked) as m:
            m.run(20)
            m.press("a")
            m.run(2)
        assert capfd.readouterr().out == ("JOYPAD\n" if asked else "")


def test_the_loaders_report_of_a_short_image_goes_to_stderr(capfd):
    with lumacart.Machine(make_image(serial_program("OK"), size=0x6000), hardware="basic") as m:
        m.run(2)
        assert m.serial_output() == "OK"
    captured = capfd.readouterr()
    assert (captured.out, captured.err) == ("", "ERRO no bankn, copiados 8192\n")


_READ_A_PIPE = """
import os, signal, sys, threading
import lumacart

ticks = []

def tick():  # runs only while the reading thread lets go of the GIL
    ticks.append(1)
    os.kill(os.getpid(), signal.SIGINT)

threading.Timer(0.3, tick).start()
try:
    lumacart.Machine(sys.argv[1])
except KeyboardInterrupt:
    print("interrupted after", len(ticks), "tick")
"""


def test_a_pipe_that_never_sends_lets_other_threads_run_and_ctrl_c_ends_the_read(tmp_path):
    fifo = tmp_path / "cartridge.gb"
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # a writer that never writes
    try:
        env = dict(os.environ, PYTHONPATH=os.path.dirname(lumacart.__file__))
        child = subprocess.run([sys.executable, "-c", _READ_A_PIPE, str(fifo)], env=env,
                               capture_output=True, text=True, timeout=30)
    finally:
        os.close(writer)
    assert (child.returncode, child.stdout) == (0, "interrupted after 1 tick\n"), child.stderr


def test_serial_output_is_what_was_sent_since_the_last_call():
    with lumacart.Machine(make_image(serial_program("Hello, \xe9"))) as m:
        m.run(2)
        assert m.serial_output() == "Hello, \xe9"
        assert m.serial_output() == ""
        assert m.raw_memory[0xFF02] == 0  # the transfer ended


def test_header_fields(demo):
    image = open(demo, "rb").read()
    with lumacart.Machine(demo) as m:
        assert m.title == "LUMACART DEMO"
        assert (m.cart_type, m.rom_size, m.ram_size, m.version, m.header_checksum) == (
            image[0x147], image[0x148], image[0x149], image[0x14C], image[0x14D])
        assert repr(m) == "<lumacart.Machine 'LUMACART DEMO' frame 0>"
    with lumacart.Machine(make_image(title=b"AB\0CD")) as m:
        assert m.title == "AB"  # up to the first zero byte, as the page shows it
    assert lumacart.__version__.count(".") == 2


def test_run_lets_other_threads_go_on(machine):
    machine.run(20)
    running = threading.Event()

    def worker():
        running.set()
        machine.run(4000)

    thread = threading.Thread(target=worker)
    thread.start()
    running.wait()
    # DIV moves only while the machine runs; seeing it move proves the GIL was free.
    seen = set()
    while thread.is_alive() and len(seen) < 3:
        seen.add(int(machine.raw_memory[0xFF04]))
        time.sleep(0.001)
    machine.press("a")  # waits for the run to end rather than racing it
    thread.join()
    assert len(seen) >= 3


@pytest.mark.parametrize("run", [lambda m: m.run(10**7), lambda m: m.run_cycles(10**12)],
                         ids=["run", "run_cycles"])
def test_a_signal_handler_can_end_a_run_but_not_call_into_it(machine, run):
    class Stop(Exception):
        pass

    refused = []

    def handler(signum, frame):
        try:
            machine.press("a")
        except RuntimeError as error:
            refused.append(str(error))
        raise Stop

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGUSR1)).start()
        with pytest.raises(Stop):
            run(machine)
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert refused == ["the machine is in the middle of a run on this thread"]
    machine.press("a")  # usable again once the run has ended
    assert machine.buttons == {"a"}


# Five white frames; in the V-blank of the fifth BGP turns every shade black,
# and at line 70 of the sixth the LCD goes off for good, over the white frame.
LCD_OFF_MID_FRAME = bytes([
    0x06, 0x04, 0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA, 0xF0, 0x44, 0xB7, 0x20, 0xFB,
    0x05, 0x20, 0xF2, 0xF0, 0x44, 0xFE, 0x96, 0x20, 0xFA, 0x3E, 0x1B, 0xE0, 0x47,
    0xF0, 0x44, 0xFE, 0x46, 0x20, 0xFA, 0xAF, 0xE0, 0x40, 0x18, 0xFE,
])


@pytest.mark.parametrize("cut", ["run(8)", "run(1) eight times", "run_cycles in odd chunks"])
def test_the_screen_is_the_last_finished_frame_however_runs_are_cut(cut):
    with lumacart.Machine(make_image(LCD_OFF_MID_FRAME)) as m:
        if cut == "run(8)":
            assert m.run(8) == 5
        elif cut == "run(1) eight times":
            assert [m.run(1) for _ in range(8)] == [1] * 5 + [0] * 3
        else:
            for i in range(40):
                m.run_cycles(1 + i * 7919 % 30000)
        assert m.frame_count == 5
        assert m.raw_memory[0xFF40] & 0x80 == 0
        assert (m.screen == 255).all()
        assert (m.screen_rgba()[..., :3] == 255).all()


def test_without_numpy_the_import_fails_at_once_saying_why():
    code = "import sys; sys.modules['numpy'] = None\nimport lumacart"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=os.environ, timeout=60)
    assert result.returncode != 0
    assert "ImportError: lumacart needs NumPy" in result.stderr, result.stderr


def test_hold_presses_for_that_many_frames_of_run(demo):
    states = []
    for way in ("hold", "press"):
        with lumacart.Machine(demo) as m:
            m.run(60)
            if way == "hold":
                m.hold("right", 25)
                m.run(10)
                assert m.buttons == {"right"}
                m.run(30)  # lets go after 15 of these
            else:
                m.press("right")
                m.run(25)
                m.release("right")
                m.run(15)
            assert m.buttons == frozenset()
            states.append(m.save_state())
    assert states[0] == states[1]
    with lumacart.Machine(demo) as m:
        m.hold("a", 5)
        m.press("a")  # ends the hold
        m.run(10)
        assert m.buttons == {"a"}
        for bad in (0, -1):
            with pytest.raises(ValueError, match="1 frame or more"):
                m.hold("b", bad)
        with pytest.raises(ValueError, match="unknown button"):
            m.hold("x", 3)


def test_a_raw_memory_view_of_a_closed_machine_raises_on_a_write(demo):
    with lumacart.Machine(demo) as m:
        raw = m.raw_memory
        raw[0xC000] = 7
    with lumacart.Machine(demo) as m:
        with pytest.raises(ValueError, match="read-only"):
            raw[0xC000] = 9
        assert m.raw_memory[0xC000] != 9
