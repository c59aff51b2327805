"""Many machines stepped in parallel from one process, each in a worker
process of its own (the machine's state is global in a process).

The workers and the parent share one block of memory: each command of run()
is written there and the workers are woken through a futex in it, in the
compiled module, without the GIL; the screens and the watched cells are
NumPy arrays over the same block. The per-machine operations (save_state,
hold, ...) go through a pipe, since they are rare.
"""

from __future__ import annotations

import mmap
import multiprocessing
import os
import signal
import threading
import weakref
from multiprocessing import shared_memory
from typing import Any, Iterable, Optional, Sequence, Union

import numpy as np

from . import _lumacart
from ._lumacart import BUTTONS, Machine

_BIT = {name: 1 << i for i, name in enumerate(BUTTONS)}

# How long the parent waits for a run between looks at its workers' health.
_LOOK_EVERY = 0.05


class WorkerError(RuntimeError):
    """A worker of Machines ended (killed, or a crash) or failed a command."""


def _mask(buttons: Union[int, Iterable[str], None]) -> int:
    if buttons is None:
        return -1
    if isinstance(buttons, (int, np.integer)):
        if not 0 <= int(buttons) <= 0xFF:
            raise ValueError(f"a button mask takes 0-255, not {buttons}")
        return int(buttons)
    if isinstance(buttons, str):
        raise TypeError("a machine's buttons are a collection of names, not one string")
    mask = 0
    for name in buttons:
        bit = _BIT.get(name)
        if bit is None:
            raise ValueError(f"unknown button {name!r}; the buttons are {', '.join(BUTTONS)}")
        mask |= bit
    return mask


def _worker(index: int, count: int, k: int, shm_name: str, size: int, image: bytes,
            options: dict, parent: int, conn) -> None:
    # Ctrl-C reaches the whole process group: the parent alone acts on it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # A fork: the parent's open Machine, if any, is this process's copy, not its own.
    _lumacart._forget_after_fork()
    fd = os.open(f"/dev/shm/{shm_name}", os.O_RDWR)
    try:
        block = mmap.mmap(fd, size)
    finally:
        os.close(fd)
    try:
        machine = Machine(image, **options)
    except Exception as error:  # raised again in the parent
        conn.send(("error", error))
        conn.close()
        return
    conn.send(("ready", None))
    try:
        while True:
            command = machine._serve(block, count, k, index, parent)
            if command != _lumacart._PYTHON:
                break
            name, args = conn.recv()
            try:
                if name == "memory":
                    memory = machine.memory
                    result = bytes(memory[a] for a in args[0])
                else:
                    result = getattr(machine, name)(*args)
                conn.send(("ok", result))
            except Exception as error:  # the parent raises it again
                conn.send(("error", error))
    finally:
        machine.close()
        conn.close()


def _shutdown(processes, conns, control, shm) -> None:
    """Ends the workers and frees the shared memory; safe to call twice."""
    for i, process in enumerate(processes):
        if process.is_alive() and control is not None:
            try:
                control.command(i, _lumacart._QUIT)
            except Exception:
                pass
    for process in processes:
        process.join(timeout=1)
        if process.is_alive():
            process.kill()
            process.join()
    for conn in conns:
        conn.close()
    if control is not None:
        control.release()
    if shm is not None:
        try:
            shm.close()
        except BufferError:  # a view of screens or watched is still held: the pages stay mapped
            pass
        try:
            shm.unlink()
        except FileNotFoundError:
            pass


class Machines:
    """count machines of one cartridge, stepped in parallel, one per worker process.

    Machines(cartridge, count, hardware="full", sound=False, sample_rate=48000,
    watch=()): cartridge and the options as for Machine (refused in this process
    with Machine's message); watch is a sequence of addresses (0-0xFFFF) whose
    cells, read through the bus after each run, fill the (count, len(watch))
    uint8 array watched. screens is the (count, 144, 160) uint8 array of the
    machines' last finished frames, updated in place after each run, in memory
    shared with the workers. Machine i gives the same frames, memory and states
    as a Machine given the same cartridge and the same calls.

    A worker that ends raises WorkerError naming the machine and the cause, and
    the others are ended. close(), a with block, an exception or Ctrl-C leaves no
    worker process and no shared memory behind, nor does this process's end;
    calls after close() raise RuntimeError.
    """

    def __init__(self, cartridge, count: int, hardware: str = "full", sound: bool = False,
                 sample_rate: int = 48000, watch: Sequence[int] = ()) -> None:
        self._closed = True
        self._lock = threading.Lock()  # one call at a time reaches the workers
        if isinstance(count, bool) or not isinstance(count, int) or count < 1:
            raise ValueError(f"count is a number of machines, 1 or more, not {count!r}")
        addresses = [int(a) for a in watch]
        for a in addresses:
            if not 0 <= a <= 0xFFFF:
                raise ValueError(f"address {a} is outside 0x0000-0xFFFF")
        if not isinstance(sound, bool):
            raise TypeError(f"sound is True or False, not {sound!r}")
        image = _lumacart._check_cartridge(cartridge, hardware, sample_rate)
        self.count = count
        self.watch = tuple(addresses)
        k = len(addresses)
        layout = _lumacart._layout(count, k)
        self._shm = shared_memory.SharedMemory(create=True, size=layout["size"])
        self._processes: list = []
        self._conns: list = []
        self._control = None
        self._finalizer = weakref.finalize(self, _shutdown, self._processes, self._conns, None,
                                           self._shm)
        buf = self._shm.buf
        self.screens = np.ndarray((count, 144, 160), np.uint8, buf, layout["screens"])
        self.watched = np.ndarray((count, k), np.uint8, buf, layout["watched"])
        self.frames_finished = np.ndarray((count,), np.int64, buf, layout["finished"])
        np.ndarray((k,), np.uint16, buf, layout["addresses"])[:] = addresses
        self.screens.flags.writeable = False
        self.watched.flags.writeable = False
        self.frames_finished.flags.writeable = False
        self._control = _lumacart._Control(buf, count, k)
        self._finalizer.detach()
        self._finalizer = weakref.finalize(self, _shutdown, self._processes, self._conns,
                                           self._control, self._shm)
        options = {"hardware": hardware, "sound": sound, "sample_rate": sample_rate}
        # fork: the workers start at once and without importing the caller's main module again.
        context = multiprocessing.get_context("fork")
        try:
            for i in range(count):
                mine, theirs = context.Pipe()
                process = context.Process(
                    target=_worker, name=f"lumacart machine {i}", daemon=True,
                    args=(i, count, k, self._shm.name, layout["size"], image, options,
                          os.getpid(), theirs))
                process.start()
                theirs.close()
                self._processes.append(process)
                self._conns.append(mine)
            self._closed = False
            for i in range(count):
                self._answer(i)
        except BaseException:
            self.close()
            raise

    # ---- health and errors

    def _cause(self, i: int) -> str:
        process = self._processes[i]
        process.join(timeout=0.1)
        code = process.exitcode
        if code is None:
            return "it stopped answering"
        if code < 0:
            try:
                return f"killed by signal {signal.Signals(-code).name}"
            except ValueError:
                return f"killed by signal {-code}"
        return f"it exited with status {code}"

    def _fail(self, i: int) -> None:
        cause = self._cause(i)
        self.close()
        raise WorkerError(f"lumacart.Machines: machine {i}'s worker ended: {cause}")

    def _check(self) -> None:
        for i, process in enumerate(self._processes):
            if not process.is_alive():
                self._fail(i)

    def _require(self) -> None:
        if self._closed:
            raise RuntimeError("this lumacart.Machines is closed")

    def _answer(self, i: int):
        conn = self._conns[i]
        while not conn.poll(_LOOK_EVERY):
            if not self._processes[i].is_alive():
                self._fail(i)
        try:
            kind, value = conn.recv()
        except (EOFError, OSError):
            self._fail(i)
        if kind == "error":
            raise value
        return value

    def _call(self, i: int, name: str, *args):
        self._require()
        if isinstance(i, bool) or not isinstance(i, (int, np.integer)) or not 0 <= i < self.count:
            raise IndexError(f"no machine {i!r}: there are {self.count}, 0-{self.count - 1}")
        i = int(i)
        with self._lock:
            self._require()
            self._control.command(i, _lumacart._PYTHON)
            self._conns[i].send((name, args))
            return self._answer(i)

    # ---- stepping

    def run(self, frames: int = 1, buttons=None) -> np.ndarray:
        """Runs every machine frames LCD frames, in parallel, and returns the array of
        frames each finished (frames_finished). buttons: None keeps each machine's
        buttons; otherwise one entry a machine, each a collection of names held for
        the run (as Machine.buttons takes) or an int mask (bit i: BUTTONS[i]), or a
        NumPy array of count masks. screens and watched are updated in place. An
        interruption (Ctrl-C) in the middle of a run closes the machines, whose
        states are then no longer in step."""
        self._require()
        if isinstance(frames, bool) or not isinstance(frames, (int, np.integer)) or frames < 0:
            raise ValueError(f"frames must be 0 or more, not {frames!r}")
        masks = None
        if buttons is not None:
            if isinstance(buttons, np.ndarray):
                masks = buttons
            else:
                masks = [_mask(b) for b in buttons]
            if len(masks) != self.count:
                raise ValueError(f"one set of buttons a machine: {self.count}, not {len(masks)}")
        with self._lock:
            self._require()
            self._control.run(int(frames), masks)
            try:
                while not self._control.wait(_LOOK_EVERY):
                    self._check()
            except BaseException:
                # Interrupted mid-run (Ctrl-C): the machines' states are no longer in step.
                self.close()
                raise
            return self.frames_finished

    # ---- per machine

    def hold(self, i: int, button: str, frames: int) -> None:
        """Machine i's Machine.hold(button, frames)."""
        self._call(i, "hold", button, frames)

    def press(self, i: int, button: str) -> None:
        """Machine i's Machine.press(button)."""
        self._call(i, "press", button)

    def release(self, i: int, button: str) -> None:
        """Machine i's Machine.release(button)."""
        self._call(i, "release", button)

    def save_state(self, i: int) -> bytes:
        """Machine i's state, as Machine.save_state() gives it."""
        return self._call(i, "save_state", None)

    def load_state(self, i: int, state) -> None:
        """Machine.load_state(state) on machine i (bytes, a path or a file)."""
        if hasattr(state, "read"):
            state = state.read(_lumacart.STATE_SIZE + 1)
        elif not isinstance(state, (bytes, bytearray, memoryview)):
            with open(state, "rb") as file:
                state = file.read(_lumacart.STATE_SIZE + 1)
        self._call(i, "load_state", bytes(state))

    def restart(self, i: Optional[int] = None) -> None:
        """Machine.restart() on machine i, or on every machine when i is None."""
        for j in range(self.count) if i is None else (i,):
            self._call(j, "restart")

    def read(self, i: int, addresses: Iterable[int]) -> bytes:
        """The cells at addresses of machine i, read through the bus as Machine.memory does."""
        return self._call(i, "memory", [int(a) for a in addresses])

    # ---- the vector environment

    def env(self, reward, terminated, frames_per_step: int = 4, max_steps: Optional[int] = None,
            actions=None, observation: str = "screen") -> "VectorEnv":
        """A VectorEnv over these machines (see lumacart.VectorEnv)."""
        from .env import VectorEnv

        return VectorEnv(self, reward, terminated, frames_per_step=frames_per_step,
                         max_steps=max_steps, actions=actions, observation=observation)

    # ---- the end

    @property
    def closed(self) -> bool:
        """True once close() has been called (or a worker ended)."""
        return self._closed

    def close(self) -> None:
        """Ends the workers and frees the shared memory; the arrays screens and watched
        keep their last values. Closing twice does nothing."""
        if self._closed and not self._processes:
            return
        self._closed = True
        self.screens = self.screens.copy()
        self.watched = self.watched.copy()
        self.frames_finished = self.frames_finished.copy()
        self._finalizer()

    def __enter__(self) -> "Machines":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __len__(self) -> int:
        return self.count

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<lumacart.Machines of {self.count}, {state}>"
