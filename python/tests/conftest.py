"""What the module's tests share: where the cartridges and the headless runner
are (CTest passes them in the environment), and small cartridge images made
on the spot."""

import gc
import os
import subprocess

import pytest

import lumacart


def _path_from(variable, what):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(f"{what} not found ({variable}={path!r})")
    return path


@pytest.fixture
def demo():
    """The path of the demo cartridge built with the project."""
    return _path_from("LUMACART_DEMO", "the demo cartridge")


@pytest.fixture
def raster():
    """The path of the raster cartridge: a register the picture reads written
    somewhere in every line."""
    return _path_from("LUMACART_RASTER", "the raster cartridge")


@pytest.fixture
def tones():
    """The path of the sound test cartridge: one known sound after another."""
    return _path_from("LUMACART_TONES", "the tones cartridge")


@pytest.fixture
def tune():
    """The path of the tune cartridge: music played from the V-blank interrupt."""
    return _path_from("LUMACART_TUNE", "the tune cartridge")


@pytest.fixture
def busy():
    """The path of the busy sound cartridge: every channel at its most costly."""
    return _path_from("LUMACART_BUSY", "the busy cartridge")


@pytest.fixture
def headless():
    """A function running lumacart-headless with the given arguments."""
    program = _path_from("LUMACART_HEADLESS", "lumacart-headless")

    def run(*args, check=True):
        result = subprocess.run([program, *map(str, args)], capture_output=True, text=True)
        if check:
            assert result.returncode == 0, result.stderr
        return result

    return run


@pytest.fixture
def testroms():
    """The folder of the standard CPU test cartridges."""
    return _path_from("LUMACART_TESTROMS", "the standard test cartridges")


@pytest.fixture(autouse=True)
def no_machine_left_open():
    """A test that fails with a Machine open must not fail the ones after it."""
    yield
    gc.collect()


def make_image(code=b"\x18\xfe", *, cart_type=0, size=0x8000, title=b"TEST"):
    """A cartridge image: code at 0x0100 (by default a jump to itself), the
    header's title and type, and each 16 KiB bank starting with its number."""
    image = bytearray(max(size, 0x4000))
    for bank in range(0, size, 0x4000):
        image[bank] = bank // 0x4000
    image[0x0100 : 0x0100 + len(code)] = code
    image[0x0134 : 0x0134 + len(title)] = title
    image[0x0147] = cart_type
    return bytes(image[:size])


def serial_program(text):
    """Code that sends text through the serial port, then loops."""
    message = 0x0150
    code = bytearray(
        [0x21, message & 0xFF, message >> 8,  # ld hl, message
         0x2A,                                # loop: ld a, (hl+)
         0xB7,                                # or a
         0x28, 0x08,                          # jr z, done
         0xE0, 0x01,                          # ldh (SB), a
         0x3E, 0x81,                          # ld a, 0x81
         0xE0, 0x02,                          # ldh (SC), a
         0x18, 0xF4,                          # jr loop
         0x18, 0xFE])                         # done: jr done
    code += bytes(message - 0x0100 - len(code))
    return bytes(code) + text.encode("latin-1") + b"\0"


@pytest.fixture
def machine(demo):
    """The demo cartridge in a Machine, closed after the test."""
    with lumacart.Machine(demo) as m:
        yield m
