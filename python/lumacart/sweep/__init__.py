"""Many runs of cartridges on a Dask cluster (Debian's python3-distributed).

sweep(cartridges, frames, keep=("serial",), hardware="full", client=None)
runs each cartridge for frames LCD frames on a Dask client: a local cluster
of one-thread worker processes by default, a distributed.Client, or the
address of a scheduler. It returns one dict a run, in the order given, with
"cartridge", "error" (None, or the reason the run failed) and each item of
keep: "serial" (bytes the serial port sent), "screen" (the last frame, a
(144, 160) uint8 array), "memory" (the 65536 bytes read through the bus),
"state" (save_state()'s bytes), or an int address (that cell's value). A
failing run reports its reason; the rest go on.

Seeds: with seeds=[...], each cartridge runs once per seed (the result then
has "seed" too), played by play(machine, seed, frames), a function the workers
can import (pickled by reference); the default, random_buttons, holds a button
drawn from a generator seeded with seed for each 10 frames. Without seeds each
cartridge runs frames frames with no button.

Across computers: `dask scheduler` on one, `dask worker ADDRESS --nthreads 1`
on each of the others, and client="ADDRESS" (e.g. "tcp://10.0.0.1:8786").
Every worker needs lumacart installed, and the cartridges are read where sweep
is called and sent to the workers as bytes.
"""

from __future__ import annotations

import os
import threading
from typing import Any, Iterable, Optional, Sequence

from .._lumacart import Machine, _check_cartridge

KEEPABLE = ("serial", "screen", "memory", "state")

# One machine at a time in a worker process, whatever its number of threads.
_one_machine = threading.Lock()


def _check_keep(keep: Sequence) -> tuple:
    keep = tuple(keep)
    for item in keep:
        if isinstance(item, bool) or not (item in KEEPABLE or isinstance(item, int)):
            raise ValueError(f"keep takes {', '.join(KEEPABLE)} or an address, not {item!r}")
        if isinstance(item, int) and not 0 <= item <= 0xFFFF:
            raise ValueError(f"address {item} is outside 0x0000-0xFFFF")
    return keep


def random_buttons(machine: Machine, seed: int, frames: int) -> None:
    """Holds a random button (or none) for each 10 frames, drawn from seed."""
    import numpy as np

    from .._lumacart import BUTTONS

    rng = np.random.default_rng(seed)
    choices = (None,) + BUTTONS
    for done in range(0, frames, 10):
        button = choices[int(rng.integers(len(choices)))]
        machine.buttons = () if button is None else (button,)
        machine.run(min(10, frames - done))


def run_one(name: str, image: bytes, frames: int, keep: Sequence, hardware: str,
            seed: Optional[int] = None, play=random_buttons) -> dict:
    """One run, as a sweep's task does it: its result dict."""
    result: dict = {"cartridge": name, "error": None}
    if seed is not None:
        result["seed"] = seed
    try:
        with _one_machine, Machine(image, hardware=hardware, sound=False) as machine:
            if seed is None:
                machine.run(frames)
            else:
                play(machine, seed, frames)
            memory = machine.memory
            for item in keep:
                if item == "serial":
                    result["serial"] = machine.serial_output().encode("latin-1")
                elif item == "screen":
                    result["screen"] = machine.screen.copy()
                elif item == "memory":
                    result["memory"] = memory[0:0x10000]
                elif item == "state":
                    result["state"] = machine.save_state()
                else:
                    result[item] = memory[item]
    except Exception as error:
        result["error"] = f"{type(error).__name__}: {error}"
    return result


def _named(cartridge: Any, index: int, hardware: str) -> tuple:
    """A cartridge's name and bytes, or its name and why Machine would refuse it."""
    if isinstance(cartridge, (bytes, bytearray, memoryview)):
        return f"cartridge {index}", bytes(cartridge), None
    name = os.fsdecode(cartridge)
    try:
        return name, _check_cartridge(cartridge, hardware, 48000), None
    except (OSError, ValueError) as error:
        return name, None, f"{type(error).__name__}: {error}"


def sweep(cartridges: Iterable, frames: int, keep: Sequence = ("serial",), hardware: str = "full",
          client: Optional[Any] = None, workers: Optional[int] = None,
          seeds: Optional[Iterable[int]] = None, play=random_buttons) -> list:
    """Runs each cartridge for frames LCD frames on a Dask client; see the module's
    description. workers: the size of the local cluster made when client is None
    (default: one a processor)."""
    if isinstance(frames, bool) or not isinstance(frames, int) or frames < 0:
        raise ValueError(f"frames must be 0 or more, not {frames!r}")
    if hardware not in ("basic", "full"):
        raise ValueError(f'hardware is "basic" or "full", not {hardware!r}')
    keep = _check_keep(keep)
    from distributed import Client, LocalCluster

    runs = [_named(c, i, hardware) for i, c in enumerate(cartridges)]
    seeds = [None] if seeds is None else [int(seed) for seed in seeds]
    runs = [(name, image, error, seed) for name, image, error in runs for seed in seeds]
    made = []
    if client is None:
        cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, dashboard_address=None)
        made += [cluster]
        client = Client(cluster)
        made.insert(0, client)
    elif isinstance(client, str):
        client = Client(client)
        made.append(client)
    try:
        futures = {}
        for i, (name, image, error, seed) in enumerate(runs):
            if error is None:
                futures[i] = client.submit(run_one, name, image, frames, keep, hardware, seed, play,
                                           pure=False)
        results = []
        for i, (name, image, error, seed) in enumerate(runs):
            if error is not None:
                results.append({"cartridge": name, "error": error} | ({} if seed is None else {"seed": seed}))
                continue
            try:
                results.append(futures[i].result())
            except Exception as failure:  # the worker died under the run
                results.append({"cartridge": name, "error": f"{type(failure).__name__}: {failure}"}
                               | ({} if seed is None else {"seed": seed}))
        return results
    finally:
        for thing in made:
            thing.close()
