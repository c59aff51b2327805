#!/usr/bin/env python3
"""The Python module's speed against the native headless runner.

Usage: PYTHONPATH=build/python /usr/bin/python3 python/bench.py [--frames N] [--repeat R]
       [--headless PATH] [CARTRIDGE ...]

For each cartridge (by default the demo and, where ../shared/testroms is, the
combined CPU test cartridge, which keeps the CPU busy):

- run(frames=N) from power-on, against lumacart-headless --frames N --stats
  from power-on. The runner's frames are the frame loop's 69905-cycle budget,
  the module's are LCD frames (about 70224 cycles), so the two are compared
  per emulated cycle: host nanoseconds per cycle, and the ratio of the two.
  Each side's best of R runs counts, the runs interleaved so that both see the
  same load on the host.
- A loop of N run(1) calls, reading screen (one pixel of it) after each: what
  one Python call per frame costs on top of run(frames=N).

This is a measurement, not a test: nothing here passes or fails.
"""

import argparse
import os
import subprocess
import sys
import time

import lumacart

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def headless_ns_per_cycle(program, cartridge, frames):
    out = subprocess.run([program, "--frames", str(frames), "--stats", cartridge],
                         capture_output=True, text=True, check=True).stdout
    stats = dict(field.split("=") for field in out.splitlines()[-1].split())
    return float(stats["seconds"]) * 1e9 / int(stats["cycles"])


def module_ns_per_cycle(cartridge, frames):
    with lumacart.Machine(cartridge) as machine:
        start = time.perf_counter()
        machine.run(frames)
        seconds = time.perf_counter() - start
        return seconds * 1e9 / machine.cycles, machine.cycles / frames


def call_loop_us_per_frame(cartridge, frames):
    """Microseconds a frame of run(1) calls reading screen, and of run(frames)."""
    with lumacart.Machine(cartridge) as machine:
        machine.run(frames)  # past the start, into frames like the ones measured
        state = machine.save_state()
        start = time.perf_counter()
        for _ in range(frames):
            machine.run(1)
            machine.screen[72, 80]
        loop = time.perf_counter() - start
        machine.load_state(state)
        start = time.perf_counter()
        machine.run(frames)
        whole = time.perf_counter() - start
        return loop * 1e6 / frames, whole * 1e6 / frames


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cartridges", nargs="*")
    parser.add_argument("--frames", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--headless", default=os.path.join(ROOT, "build", "tools", "lumacart-headless"))
    args = parser.parse_args()
    cartridges = args.cartridges or [
        path for path in (os.path.join(ROOT, "build", "roms", "demo", "demo.gb"),
                          os.path.join(ROOT, "..", "shared", "testroms", "cpu_instrs", "cpu_instrs.gb"))
        if os.path.exists(path)]
    if not cartridges:
        parser.error("no cartridge given and none found")

    print(f"lumacart {lumacart.__version__}, {args.frames} frames, best of {args.repeat}")
    for cartridge in cartridges:
        native, module = [], []
        for _ in range(args.repeat):
            native.append(headless_ns_per_cycle(args.headless, cartridge, args.frames))
            ns, cycles_per_frame = module_ns_per_cycle(cartridge, args.frames)
            module.append(ns)
        best_native, best_module = min(native), min(module)
        loops = [call_loop_us_per_frame(cartridge, args.frames) for _ in range(args.repeat)]
        loop, whole = min(l for l, _ in loops), min(w for _, w in loops)
        print(f"\n{os.path.basename(cartridge)}")
        print(f"  headless --frames {args.frames}:  {best_native:.3f} ns a cycle")
        print(f"  run(frames={args.frames}):     {best_module:.3f} ns a cycle, "
              f"{best_module / best_native * 100 - 100:+.1f}% against the runner "
              f"({1e9 / (best_module * cycles_per_frame):.0f} LCD frames a second)")
        print(f"  run(1) + screen loop: {loop:.1f} us a frame against {whole:.1f} us in one run(): "
              f"{loop - whole:.2f} us a call")
    return 0


if __name__ == "__main__":
    sys.exit(main())
