#!/usr/bin/env python3
"""The Python module's speed against the native headless runner.

Usage: PYTHONPATH=build/python /usr/bin/python3 python/bench.py [--frames N] [--repeat R]
       [--headless PATH] [CARTRIDGE ...]
       ... python/bench.py --machines [--seconds S] [CARTRIDGE]
       ... python/bench.py --sweep [CARTRIDGE]

For each cartridge (by default the demo and, where ../shared/testroms is, the
combined CPU test cartridge, which keeps the CPU busy), on the full hardware:

- Machine(..., sound=False).run(frames=N) from power-on, against
  lumacart-headless --hardware full --frames N --stats (no --wav) from power-on. The runner's frames are the frame loop's 69905-cycle budget,
  the module's are LCD frames (about 70224 cycles), so the two are compared
  per emulated cycle: host nanoseconds per cycle, and the ratio of the two.
  Each side's best of R runs counts, the runs interleaved so that both see the
  same load on the host.
- A loop of N run(1) calls, reading screen (one pixel of it) after each: what
  one Python call per frame costs on top of run(frames=N).

With --machines: lumacart.Machines(count=N) for N = 1, 2, 4, 8 in a loop of
run(4) and of run(1) for S seconds each, against a single Machine looping the
same way: the aggregate LCD frames a second and its ratio to N times the
single machine's, and what a run(1) call of Machines(1) costs beyond the
single machine's. With --sweep: 64 runs of 3000 frames through lumacart.sweep
on a local cluster of 4 one-thread workers against one of 1 worker (the
clusters' start not counted).

This is a measurement, not a test: nothing here passes or fails. The machine
it runs on should have the cores idle that it uses; the load average is printed.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# This folder holds the package's sources without its compiled core: the built one is meant.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != HERE]
import lumacart  # noqa: E402


def headless_ns_per_cycle(program, cartridge, frames):
    out = subprocess.run([program, "--hardware", "full", "--frames", str(frames), "--stats", cartridge],
                         capture_output=True, text=True, check=True).stdout
    stats = dict(field.split("=") for field in out.splitlines()[-1].split())
    return float(stats["seconds"]) * 1e9 / int(stats["cycles"])


def module_ns_per_cycle(cartridge, frames):
    with lumacart.Machine(cartridge, sound=False) as machine:
        start = time.perf_counter()
        machine.run(frames)
        seconds = time.perf_counter() - start
        return seconds * 1e9 / machine.cycles, machine.cycles / frames


def call_loop_us_per_frame(cartridge, frames):
    """Microseconds a frame of run(1) calls reading screen, and of run(frames)."""
    with lumacart.Machine(cartridge, sound=False) as machine:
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


def frames_per_second(step, frames_each, seconds):
    """LCD frames a second of calling step() (frames_each frames a call) for seconds."""
    step()
    calls, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        for _ in range(50):
            step()
        calls += 50
    return calls * frames_each / (time.perf_counter() - start), (time.perf_counter() - start) / calls


def bench_machines(cartridge, seconds):
    print(f"Machines on {os.path.basename(cartridge)}, {seconds} s a loop; load average "
          f"{os.getloadavg()[0]:.1f} of {os.cpu_count()} cores")
    single = {}
    with lumacart.Machine(cartridge, sound=False) as m:
        m.run(60)
        for n in (4, 1):
            single[n] = frames_per_second(lambda: m.run(n), n, seconds)
    print(f"  single Machine: run(4) {single[4][0]:.0f} frames/s, run(1) {single[1][0]:.0f} frames/s "
          f"({single[1][1] * 1e6:.2f} us a call)")
    for count in (1, 2, 4, 8):
        with lumacart.Machines(cartridge, count) as ms:
            ms.run(60)
            line = []
            for n in (4, 1):
                fps, per_call = frames_per_second(lambda: ms.run(n), n, seconds)
                fps *= count
                line.append(f"run({n}) {fps:.0f} frames/s = {fps / (count * single[n][0]):.2f} x N")
                if count == 1 and n == 1:
                    overhead = (per_call - single[1][1]) * 1e6
            print(f"  N={count}: " + ", ".join(line))
    print(f"  run(1) of Machines(1) costs {overhead:.1f} us a call more than Machine.run(1)")


def bench_sweep(cartridge):
    from distributed import Client, LocalCluster

    times = {}
    for workers in (1, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            lumacart.sweep([cartridge] * workers, 100, client=client)  # the workers warm
            start = time.perf_counter()
            results = lumacart.sweep([cartridge] * 64, 3000, client=client)
            times[workers] = time.perf_counter() - start
            assert all(r["error"] is None for r in results)
    print(f"sweep of 64 runs x 3000 frames of {os.path.basename(cartridge)}: 1 worker "
          f"{times[1]:.2f} s, 4 workers {times[4]:.2f} s: {times[1] / times[4]:.2f} x; load average "
          f"{os.getloadavg()[0]:.1f} of {os.cpu_count()} cores")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cartridges", nargs="*")
    parser.add_argument("--frames", type=int, default=30000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--headless", default=os.path.join(ROOT, "build", "tools", "lumacart-headless"))
    parser.add_argument("--machines", action="store_true", help="lumacart.Machines' scaling")
    parser.add_argument("--sweep", action="store_true", help="lumacart.sweep's scaling")
    parser.add_argument("--seconds", type=float, default=2.0)
    args = parser.parse_args()
    busy = os.path.join(ROOT, "..", "shared", "testroms", "cpu_instrs", "cpu_instrs.gb")
    if args.machines or args.sweep:
        cartridge = args.cartridges[0] if args.cartridges else busy
        if args.machines:
            bench_machines(cartridge, args.seconds)
        if args.sweep:
            bench_sweep(cartridge)
        return 0
    cartridges = args.cartridges or [
        path for path in (os.path.join(ROOT, "build", "roms", "demo", "demo.gb"), busy)
        if os.path.exists(path)]
    if not cartridges:
        parser.error("no cartridge given and none found")

    print(f"lumacart {lumacart.__version__}, {args.frames} frames, best of {args.repeat}, full "
          f"hardware; load average {os.getloadavg()[0]:.1f} of {os.cpu_count()} cores")
    for cartridge in cartridges:
        native, module = [], []
        for _ in range(args.repeat):
            native.append(headless_ns_per_cycle(args.headless, cartridge, args.frames))
            ns, cycles_per_frame = module_ns_per_cycle(cartridge, args.frames)
            module.append(ns)
        best_native, best_module = min(native), min(module)
        loop_frames = min(args.frames, 3000)
        loops = [call_loop_us_per_frame(cartridge, loop_frames) for _ in range(args.repeat)]
        loop, whole = min(l for l, _ in loops), min(w for _, w in loops)
        print(f"\n{os.path.basename(cartridge)}")
        print(f"  headless --hardware full --frames {args.frames}:  {best_native:.3f} ns a cycle")
        print(f"  run(frames={args.frames}), sound=False: {best_module:.3f} ns a cycle, "
              f"{best_module / best_native:.3f}x the runner "
              f"({1e9 / (best_module * cycles_per_frame):.0f} LCD frames a second)")
        print(f"  run(1) + screen loop: {loop:.1f} us a frame against {whole:.1f} us in one run(): "
              f"{loop - whole:.2f} us a call")
    return 0


if __name__ == "__main__":
    sys.exit(main())
