"""Every cartridge of a folder on a local Dask cluster, each run for a number
of LCD frames, with what it sent through the serial port.

    sweep_testroms.py FOLDER [FRAMES] [SCHEDULER_ADDRESS]"""
import pathlib
import sys

import lumacart


def main():
    folder = pathlib.Path(sys.argv[1])
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    client = sys.argv[3] if len(sys.argv) > 3 else None
    cartridges = sorted(folder.glob("*.gb"))
    results = lumacart.sweep(cartridges, frames, keep=("serial",), client=client)
    passed = 0
    for r in results:
        text = r["error"] or r["serial"].decode("latin-1").strip().splitlines()[-1:]
        passed += r["error"] is None and b"Passed" in r["serial"]
        print(f"{pathlib.Path(r['cartridge']).name}: {text}")
    print(f"{passed} of {len(results)} passed")


if __name__ == "__main__":
    main()
