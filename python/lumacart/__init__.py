"""Lumacart, an emulator of the monochrome Game Boy handheld, as a library.

Open a cartridge with Machine(path_or_bytes), step it with run() and
run_cycles(), press buttons, read the screen and the memory, save and
restore the machine. One Machine is open in a process at a time; Machines
steps many in parallel, one per worker process, Env wraps one for agents,
and sweep runs many cartridges on a Dask cluster.
"""

from ._lumacart import (
    BUTTONS,
    SCREEN_SHAPE,
    STATE_SIZE,
    Machine,
    Memory,
    Registers,
    Sprite,
    __version__,
)
from .env import Env, VectorEnv
from .machines import Machines, WorkerError

for _public in (Machine, Memory, Registers):
    _public.__module__ = __name__
del _public

from .sweep import sweep

__all__ = ["BUTTONS", "SCREEN_SHAPE", "STATE_SIZE", "Env", "Machine", "Machines", "Memory",
           "Registers", "Sprite", "VectorEnv", "WorkerError", "__version__", "sweep"]
