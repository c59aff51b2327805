"""python3 -m lumacart.sweep [--frames N] [--hardware full|basic] [--keep ITEM...]
[--scheduler ADDRESS | --workers N] CARTRIDGE...

Runs each cartridge on a Dask cluster and prints one line a run: the
cartridge, then its serial output (as a Python literal) or its error. Exits 1
when a run failed."""

import argparse
import sys

from . import sweep


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m lumacart.sweep",
                                     description="Runs cartridges on a Dask cluster.")
    parser.add_argument("cartridges", nargs="+", help="cartridge images")
    parser.add_argument("--frames", type=int, default=600, help="LCD frames a run (default 600)")
    parser.add_argument("--hardware", choices=("full", "basic"), default="full")
    parser.add_argument("--scheduler", help="a Dask scheduler's address (default: a local cluster)")
    parser.add_argument("--workers", type=int, help="the local cluster's worker processes")
    args = parser.parse_args(argv)
    results = sweep(args.cartridges, args.frames, keep=("serial",), hardware=args.hardware,
                    client=args.scheduler, workers=args.workers)
    failed = False
    for result in results:
        if result["error"] is not None:
            failed = True
            print(f"{result['cartridge']}\terror: {result['error']}")
        else:
            print(f"{result['cartridge']}\t{result['serial'].decode('latin-1')!r}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
