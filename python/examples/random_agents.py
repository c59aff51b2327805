"""Eight random agents at once: lumacart.Machines steps eight machines of one
cartridge in parallel, each pressing a random button every 4 frames.

    random_agents.py CARTRIDGE [STEPS]"""
import sys
import time

import numpy as np

import lumacart


def main():
    cartridge = sys.argv[1]
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    rng = np.random.default_rng(0)
    with lumacart.Machines(cartridge, 8, watch=[0xFF44]) as machines:
        env = machines.env(reward=lambda cells: 0.0, terminated=lambda cells: False, frames_per_step=4)
        observations, _ = env.reset(seed=0)
        start = time.perf_counter()
        for _ in range(steps):
            observations, rewards, terminated, truncated, info = env.step(
                rng.integers(len(env.actions), size=8))
        seconds = time.perf_counter() - start
        frames = 8 * 4 * steps
        different = len({observations[i].tobytes() for i in range(8)})
        print(f"{frames} frames in {seconds:.2f} s ({frames / seconds:.0f} frames/s); "
              f"{different} different screens at the end")


if __name__ == "__main__":
    main()
