#!/usr/bin/env python3
"""Runs a CPU test cartridge and prints its serial verdict.

Usage: cpu_test.py CARTRIDGE [--frames N]

The standard CPU test cartridges send what they print through the serial port
and end with "Passed" or "Failed". Exit status 0 when the cartridge passed, 1
when it failed or gave no verdict within N frames, 2 when it can't be opened.
"""

import argparse
import sys

import lumacart


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cartridge", help="path of the cartridge image")
    parser.add_argument("--frames", type=int, default=10000, help="give up after N frames (default 10000)")
    args = parser.parse_args()
    try:
        machine = lumacart.Machine(args.cartridge)
    except (OSError, ValueError) as error:
        print(f"cpu_test: {error}", file=sys.stderr)
        return 2
    with machine:
        text = ""
        while machine.frame_count < args.frames and "Passed" not in text and "Failed" not in text:
            machine.run(60)
            sent = machine.serial_output()
            print(sent, end="", flush=True)
            text += sent
        machine.run(10)  # the rest of the verdict's line
        print(machine.serial_output(), end="")
        if "Passed" in text:
            return 0
        if "Failed" not in text:
            print(f"\ncpu_test: no verdict after {machine.frame_count} frames", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
