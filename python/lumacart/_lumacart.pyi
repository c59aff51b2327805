"""Lumacart, an emulator of the monochrome Game Boy handheld, as a library.

Open a cartridge with Machine(path_or_bytes), step it with run() and
run_cycles(), press buttons, read the screen and the memory, save and restore
the machine. One Machine is open in a process at a time.
"""

import os
from types import TracebackType
from typing import BinaryIO, Iterable, Literal, NamedTuple, overload

import numpy as np
import numpy.typing as npt

__version__: str
BUTTONS: tuple[str, str, str, str, str, str, str, str]
"""The eight button names: "a", "b", "select", "start", "right", "left", "up", "down"."""
STATE_SIZE: int
"""The size in bytes of every save state."""
SCREEN_SHAPE: tuple[int, int]
"""(144, 160): the screen's rows and columns."""

Button = Literal["a", "b", "select", "start", "right", "left", "up", "down"]
Layer = Literal["background", "window"]
TileKind = Literal["background", "window", "sprite"]
Cartridge = str | os.PathLike[str] | os.PathLike[bytes] | bytes | bytearray | memoryview

class Sprite(NamedTuple):
    """One of the 40 entries of the sprite attribute memory (0xFE00 + 4 * index).

    y and x are as the entry holds them (screen row + 16, screen column + 8),
    tile the tile number (from 0x8000), attributes the flags byte (bit 4 palette
    OBP1, bit 5 horizontal flip, bit 6 vertical flip, bit 7 background priority),
    on_screen whether the renderer would draw any of its rows and columns on
    the 160x144 screen (whether or not sprites are switched on).
    """

    index: int
    y: int
    x: int
    tile: int
    attributes: int
    on_screen: bool

class Memory:
    """The 64 KiB address space read and written through the bus, as the CPU does.

    memory[0xFF00] composes the joypad register, a write below 0x8000 selects a
    ROM bank, a write to DIV clears it. Indexes are 0-0xFFFF; slices give bytes.
    """

    @overload
    def __getitem__(self, address: int) -> int:
        """The byte at address, read through the bus."""
    @overload
    def __getitem__(self, addresses: slice) -> bytes:
        """The bytes of a slice of addresses, each read through the bus."""
    @overload
    def __setitem__(self, address: int, value: int) -> None:
        """Writes value (0-255) to address through the bus."""
    @overload
    def __setitem__(self, addresses: slice, values: bytes | Iterable[int]) -> None:
        """Writes one value per address of the slice through the bus, in order."""
    def __contains__(self, address: object) -> bool:
        """Whether address is one of the 65536, 0-0xFFFF."""
    def __len__(self) -> int:
        """Always 65536."""

class Registers:
    """The CPU's registers, readable and writable.

    The 8-bit a, f, b, c, d, e, h, l, the 16-bit sp and pc, and the flags ime
    (interrupts enabled) and halted. A value out of range raises ValueError,
    one that is not an int (a float, a str) TypeError; ime and halted take
    True, False, 1 or 0.
    """

    a: int
    f: int
    b: int
    c: int
    d: int
    e: int
    h: int
    l: int
    sp: int
    pc: int
    ime: bool
    halted: bool

class Machine:
    """A running machine with a cartridge in it.

    Machine(cartridge, *, joypad_line=False, hardware="full", sample_rate=48000,
    save_ram=None, rtc_wall_clock=False, sound=True): cartridge is the path of an image (str or os.PathLike) or its bytes. An
    image the window program refuses raises ValueError with the same reason; an
    unreadable path raises the system's OSError. One Machine is open in a
    process at a time: another raises RuntimeError until this one is closed
    (close(), a with block, or garbage collection). joypad_line=True prints
    "JOYPAD" on standard output each time the joypad interrupt is entered, as
    the window program does. hardware is "full" (every bank controller, banked
    cartridge RAM, the battery and the clock, and the sound) or "basic" (the
    window program's machine); any other value raises ValueError. sample_rate
    is sound()'s samples per second, 8000-192000, else ValueError. save_ram is the path of a
    battery save: read now if it exists, written at close() through a new
    file renamed over the old one; a file that can't be used (the wrong size,
    a folder, unreadable) gives a RuntimeWarning, the game starts with fresh
    RAM and the file is kept as it is. A Machine dropped without close() whose
    save can't be written warns (RuntimeWarning) with the reason.
    rtc_wall_clock=True moves a saved MBC3 clock on by the wall-clock time since
    the save was written; otherwise the clock counts emulated time only.
    sound=False makes no samples (sound() stays empty): the sound hardware still
    runs, as the program sees it, at less cost.
    """

    def __init__(
        self,
        cartridge: Cartridge,
        *,
        joypad_line: bool = False,
        hardware: Literal["basic", "full"] = "full",
        save_ram: str | os.PathLike[str] | os.PathLike[bytes] | None = None,
        rtc_wall_clock: bool = False,
        sample_rate: int = 48000,
        sound: bool = True,
    ) -> None:
        """Opens the cartridge; see the class's description for the arguments."""
    def hold(self, button: Button, frames: int) -> None:
        """Holds a button down (a press) for the next frames LCD frames of run().

        Then it lets go of it. press(), release() or assigning buttons ends the
        hold at once; frames is 1 or more, else ValueError.
        """
    def restart(self) -> None:
        """Switches the power off and on.

        The cartridge starts again as it did when opened, except that a battery
        keeps its RAM and clock. The buttons held stay held; frame_count and
        cycles go on counting.
        """
    @property
    def dropped_samples(self) -> int:
        """Samples dropped since the Machine opened because sound() did not take
        them within 2 seconds of the machine's time."""
    def close(self) -> None:
        """Clears the machine so that a new Machine can be opened.

        Later calls on this one raise RuntimeError. Closing twice does nothing.
        With save_ram, writes the save first (OSError when it can't).
        """
    @property
    def cartridge_ram(self) -> bytes:
        """The cartridge's RAM (MBC2: 512 bytes, one 4-bit cell each; empty under
        the basic hardware, whose 0xA000-0xBFFF is plain memory). Setting it takes
        bytes of the same size, else ValueError."""
    @cartridge_ram.setter
    def cartridge_ram(self, data: bytes | bytearray | memoryview) -> None: ...
    @property
    def closed(self) -> bool:
        """True once close() has been called."""
    def __enter__(self) -> Machine: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None: ...
    def run(self, frames: int = 1) -> int:
        """Runs that many LCD frames at full speed; returns the number finished.

        A frame ends when the LCD finishes line 153, about 70224 cycles. While
        the LCD is off no frame finishes: each of those frames then runs 70224
        cycles. The GIL is released while the machine runs.
        """
    def run_cycles(self, cycles: int) -> int:
        """Runs whole instructions until at least cycles clock cycles have passed.

        Returns the cycles run (4194304 a second), which may exceed the request
        by the last instruction's overshoot. The GIL is released meanwhile.
        """
    def press(self, button: Button) -> None:
        """Holds a button down; a press requests the joypad interrupt."""
    def release(self, button: Button) -> None:
        """Lets go of a button."""
    @property
    def buttons(self) -> frozenset[str]:
        """The buttons held now, names from BUTTONS.

        Assigning a collection of names holds exactly those; each newly held one
        requests the joypad interrupt.
        """
    @buttons.setter
    def buttons(self, names: Iterable[Button]) -> None: ...
    @property
    def screen(self) -> npt.NDArray[np.uint8]:
        """The last frame the LCD finished, a read-only (144, 160) uint8 view.

        No copy: one of the four greys (255, 170, 85, 0) a pixel, and the same
        array follows the machine as frames finish, and only then, whatever
        the LCD does and however the runs are cut. After load_state() it is
        the frame buffer the state holds.
        """
    def screen_rgba(self) -> npt.NDArray[np.uint8]:
        """A copy of the last finished frame as RGBA, shape (144, 160, 4)."""
    @property
    def memory(self) -> Memory:
        """The address space through the bus: memory[addr], memory[a:b], memory[addr] = v."""
    @property
    def raw_memory(self) -> npt.NDArray[np.uint8]:
        """A writable (65536,) uint8 view of the address space, without the bus's effects.

        No bank switch, no joypad composition. Once the Machine is closed the
        view is read-only: a write raises ValueError rather than change the next
        Machine's memory. Arrays made from it (slices) follow the memory, not
        the Machine: take them afresh from raw_memory.
        """
    @property
    def registers(self) -> Registers:
        """The CPU's registers, readable and writable."""
    def save_state(
        self, path_or_file: str | os.PathLike[str] | os.PathLike[bytes] | BinaryIO | None = None
    ) -> bytes | None:
        """The whole machine as STATE_SIZE bytes, the libretro core's save-state format.

        Given a path or a binary file open for writing, the state is written
        there and None returned.
        """
    def load_state(
        self, state: bytes | bytearray | memoryview | str | os.PathLike[str] | os.PathLike[bytes] | BinaryIO
    ) -> None:
        """Restores a state from save_state() of this cartridge.

        state is the bytes, a path or a binary file open for reading. A state
        of the wrong size, magic, version or cartridge raises ValueError
        and leaves the machine as it was. The screen becomes the frame buffer
        the state holds; frame_count and cycles go on counting from where they
        were.
        """
    def tilemap(self, layer: Layer) -> npt.NDArray[np.uint8]:
        """The (32, 32) tile numbers of the map that layer uses now, as LCDC selects it."""
    def tile(self, number: int, kind: TileKind = "background") -> npt.NDArray[np.uint8]:
        """The (8, 8) colour numbers (0-3) of a tile, number 0-255 as a map or OAM holds it.

        "background" and "window" find it the way those layers do now (LCDC bit
        4: from 0x8000, or signed from 0x9000); "sprite" from 0x8000.
        """
    def sprites(self) -> list[Sprite]:
        """The 40 entries of the sprite attribute memory."""
    def sound(self) -> npt.NDArray[np.int16]:
        """The sound since the last call (or the start) as int16 samples of shape
        (N, 2), left and right, at sample_rate; none under the basic hardware.

        The same buttons give the same samples as the other hosts, byte for
        byte. None with sound=False. At most the last 2 seconds wait; older
        ones are dropped and counted in dropped_samples.
        """
    @property
    def sample_rate(self) -> int:
        """Samples per second of sound(), as given to Machine (48000 by default)."""
    def serial_output(self) -> str:
        """What the cartridge sent through the serial port since the last call.

        One character a byte (Latin-1); the last 1 MiB not yet taken is kept.
        """
    @property
    def frame_count(self) -> int:
        """LCD frames finished since the Machine opened."""
    @property
    def cycles(self) -> int:
        """Clock cycles run since the Machine opened."""
    @property
    def title(self) -> str:
        """The header's title (0x0134-0x0142) up to its first zero byte, Latin-1."""
    @property
    def cart_type(self) -> int:
        """The header's cartridge type (0x0147)."""
    @property
    def rom_size(self) -> int:
        """The header's ROM size code (0x0148)."""
    @property
    def ram_size(self) -> int:
        """The header's RAM size code (0x0149)."""
    @property
    def header_checksum(self) -> int:
        """The header's checksum byte (0x014D)."""
    @property
    def version(self) -> int:
        """The header's version byte (0x014C)."""
