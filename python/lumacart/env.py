"""Environments with the API that reinforcement-learning libraries expect
(Gymnasium's: reset(seed) -> (observation, info), step(action) ->
(observation, reward, terminated, truncated, info)), without depending on it."""

from __future__ import annotations

from typing import Any, Callable, Optional, Sequence

import numpy as np

from ._lumacart import BUTTONS, Machine

# The default actions: no button, then each button alone.
DEFAULT_ACTIONS = ((),) + tuple((b,) for b in BUTTONS)


class Discrete:
    """The actions 0..n-1, as Gymnasium's spaces.Discrete describes them."""

    def __init__(self, n: int, seed: Optional[int] = None) -> None:
        self.n = n
        self.shape = ()
        self.dtype = np.dtype(np.int64)
        self.np_random = np.random.default_rng(seed)

    def seed(self, seed: Optional[int] = None) -> None:
        self.np_random = np.random.default_rng(seed)

    def sample(self) -> int:
        return int(self.np_random.integers(self.n))

    def contains(self, x) -> bool:
        return isinstance(x, (int, np.integer)) and 0 <= int(x) < self.n

    def __repr__(self) -> str:
        return f"Discrete({self.n})"


class Box:
    """Arrays of a shape and dtype between low and high, as Gymnasium's spaces.Box."""

    def __init__(self, low: int, high: int, shape: tuple, dtype=np.uint8) -> None:
        self.low, self.high, self.shape, self.dtype = low, high, tuple(shape), np.dtype(dtype)

    def contains(self, x) -> bool:
        x = np.asarray(x)
        return x.shape == self.shape and x.dtype == self.dtype and bool(
            ((x >= self.low) & (x <= self.high)).all())

    def __repr__(self) -> str:
        return f"Box({self.low}, {self.high}, {self.shape}, {self.dtype})"


def _masks(actions: Sequence[Sequence[str]]) -> np.ndarray:
    from .machines import _mask

    return np.array([_mask(a) for a in actions], np.int32)


class Env:
    """One machine as an environment.

    Env(cartridge, reward, terminated, frames_per_step=4, max_steps=None,
    actions=None, observation="screen", watch=(), noop_max=0, **machine_options):
    reward(memory) -> float and terminated(memory) -> bool are given the machine's
    memory (memory[address] reads through the bus) after each step. An action is
    an index into actions, a list of button collections held for the step's
    frames_per_step LCD frames (default: none, then each button alone). The
    observation is the screen, a (144, 160) uint8 array (observation="screen"), or
    the cells at watch as a (len(watch),) uint8 array (observation="watched").
    truncated is True once max_steps steps have passed since reset. reset(seed)
    restarts the machine (the battery kept), then runs a number of frames with no
    button drawn from 0..noop_max by a generator seeded with seed: the same seed
    gives the same start. The machine is env.machine; close() closes it.
    """

    metadata = {"render_modes": []}

    def __init__(self, cartridge, reward: Callable[[Any], float], terminated: Callable[[Any], bool],
                 frames_per_step: int = 4, max_steps: Optional[int] = None, actions=None,
                 observation: str = "screen", watch: Sequence[int] = (), noop_max: int = 0,
                 **machine_options) -> None:
        if observation not in ("screen", "watched"):
            raise ValueError(f'observation is "screen" or "watched", not {observation!r}')
        if frames_per_step < 1:
            raise ValueError(f"frames_per_step is 1 or more, not {frames_per_step}")
        self.actions = tuple(tuple(a) for a in (actions or DEFAULT_ACTIONS))
        self._masks = _masks(self.actions)
        self.watch = tuple(int(a) for a in watch)
        self.reward_of, self.terminated_of = reward, terminated
        self.frames_per_step, self.max_steps, self.noop_max = frames_per_step, max_steps, noop_max
        self.observation_kind = observation
        self.action_space = Discrete(len(self.actions))
        shape = (144, 160) if observation == "screen" else (len(self.watch),)
        self.observation_space = Box(0, 255, shape)
        self.np_random = np.random.default_rng()
        self.machine = Machine(cartridge, **machine_options)
        self._steps = 0

    def _observe(self) -> np.ndarray:
        if self.observation_kind == "screen":
            return self.machine.screen.copy()
        memory = self.machine.memory
        return np.array([memory[a] for a in self.watch], np.uint8)

    def reset(self, *, seed: Optional[int] = None, options: Optional[dict] = None):
        if seed is not None:
            self.np_random = np.random.default_rng(seed)
            self.action_space.seed(seed)
        self.machine.restart()
        self.machine.buttons = ()
        noops = int(self.np_random.integers(self.noop_max + 1)) if self.noop_max else 0
        if noops:
            self.machine.run(noops)
        self._steps = 0
        return self._observe(), {"noops": noops}

    def step(self, action):
        if not self.action_space.contains(action):
            raise ValueError(f"action {action!r} is not one of 0-{self.action_space.n - 1}")
        self.machine.buttons = self.actions[int(action)]
        self.machine.run(self.frames_per_step)
        self._steps += 1
        memory = self.machine.memory
        reward = float(self.reward_of(memory))
        terminated = bool(self.terminated_of(memory))
        truncated = self.max_steps is not None and self._steps >= self.max_steps
        return self._observe(), reward, terminated, truncated, {"steps": self._steps}

    def close(self) -> None:
        self.machine.close()

    def __enter__(self) -> "Env":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


class _Watched:
    """Machine i's watched cells as reward and terminated read them: cells[address]."""

    def __init__(self, watch: Sequence[int], row: np.ndarray) -> None:
        self._index = {a: j for j, a in enumerate(watch)}
        self._row = row

    def __getitem__(self, address: int) -> int:
        j = self._index.get(address)
        if j is None:
            raise KeyError(f"address {address:#06x} is not watched: give it in Machines(watch=...)")
        return int(self._row[j])


class VectorEnv:
    """The machines of a Machines as one vector environment, Gymnasium's vector API.

    VectorEnv(machines, reward, terminated, frames_per_step=4, max_steps=None,
    actions=None, observation="screen"): reward and terminated as for Env, given
    each machine's watched cells (cells[address] for an address in watch).
    step(actions) takes one action a machine and returns arrays of count:
    observations (count, 144, 160) or (count, len(watch)), rewards (float64),
    terminated and truncated (bool), and info. A machine whose episode ended is
    restarted within the same step (autoreset): its returned observation is the new
    episode's first, and info["final_observation"] holds the last one, as in
    Gymnasium before 1.0. reset(seed) restarts every machine.
    """

    def __init__(self, machines, reward, terminated, frames_per_step: int = 4,
                 max_steps: Optional[int] = None, actions=None, observation: str = "screen") -> None:
        if observation not in ("screen", "watched"):
            raise ValueError(f'observation is "screen" or "watched", not {observation!r}')
        self.machines = machines
        self.num_envs = machines.count
        self.actions = tuple(tuple(a) for a in (actions or DEFAULT_ACTIONS))
        self._masks = _masks(self.actions)
        self.reward_of, self.terminated_of = reward, terminated
        self.frames_per_step, self.max_steps = frames_per_step, max_steps
        self.observation_kind = observation
        self.single_action_space = Discrete(len(self.actions))
        shape = (144, 160) if observation == "screen" else (len(machines.watch),)
        self.single_observation_space = Box(0, 255, shape)
        self._steps = np.zeros(self.num_envs, np.int64)

    def _observe(self) -> np.ndarray:
        m = self.machines
        return (m.screens if self.observation_kind == "screen" else m.watched).copy()

    def reset(self, *, seed: Optional[int] = None, options: Optional[dict] = None):
        if seed is not None:
            self.single_action_space.seed(seed)
        self.machines.restart()
        self.machines.run(0, [()] * self.num_envs)
        self._steps[:] = 0
        return self._observe(), {}

    def step(self, actions):
        actions = np.asarray(actions)
        if actions.shape != (self.num_envs,):
            raise ValueError(f"one action a machine: shape ({self.num_envs},), not {actions.shape}")
        if ((actions < 0) | (actions >= len(self.actions))).any():
            raise ValueError(f"actions are 0-{len(self.actions) - 1}")
        m = self.machines
        m.run(self.frames_per_step, self._masks[actions])
        self._steps += 1
        cells = [_Watched(m.watch, m.watched[i]) for i in range(self.num_envs)]
        rewards = np.array([float(self.reward_of(c)) for c in cells])
        terminated = np.array([bool(self.terminated_of(c)) for c in cells])
        truncated = self._steps >= self.max_steps if self.max_steps is not None else np.zeros(
            self.num_envs, bool)
        observations = self._observe()
        info: dict = {}
        done = terminated | truncated
        if done.any():
            info["final_observation"] = observations.copy()
            for i in np.flatnonzero(done):
                m.restart(int(i))
                self._steps[i] = 0
            m.run(0, [()] * self.num_envs)
            observations = self._observe()
        return observations, rewards, terminated, truncated, info

    def close(self) -> None:
        self.machines.close()

