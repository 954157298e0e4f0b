#!/usr/bin/env python3
"""Times Board.read_slot(3) against `tovarctl --readslot 3` on the same emulated board.

usage: python3 python/bench/read_slot.py [BUILD_DIR] [--runs N] [--frame-us US]

Each run is a whole process under tovarin-emu, as a user starts it: the emulator, then either
tovarctl writing the slot to a file or Python importing tovarin and writing the slot to a file.
The two alternate, each going first in every other round, so that a change in the machine's
load reaches both. Both files are compared with the slot of the board's flash image. Prints
the medians of the wall times, Python's own time inside read_slot, and the children's CPU
time, and the ratio of the medians; exits 1 when a read was wrong.
"""

from __future__ import annotations

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PYTHON_DIR = Path(__file__).resolve().parents[1]
SLOT, SLOT_BYTES = 3, 0x100000

READER = """
import sys, time, tovarin
with tovarin.Board() as board:
    start = time.monotonic()
    data = board.read_slot(3)
    print(time.monotonic() - start)
with open(sys.argv[1], "wb") as file:
    file.write(data)
"""


def timed(command: list[str], env: dict[str, str]) -> tuple[float, float, str]:
    """Wall time, the children's CPU time, and the standard output of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)}\nexited with {done.returncode}:\n{done.stderr}")
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return wall, cpu, done.stdout


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build", help="the build tree (build)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each (5)")
    parser.add_argument("--frame-us", type=int, default=1000, help="the board's pace (1000)")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    emulator = build / "emulator/usb/tovarin-emu"
    tovarctl = build / "tovarctl/tovarctl"
    library = build / "libtovarin/libtovarin.so.1"
    env = {**os.environ, "TOVARIN_LIBRARY": str(library), "PYTHONPATH": str(PYTHON_DIR)}

    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        flash = work / "flash.img"
        flash.write_bytes(os.urandom(16 * SLOT_BYTES))
        expected = flash.read_bytes()[SLOT * SLOT_BYTES : (SLOT + 1) * SLOT_BYTES]
        (work / "reader.py").write_text(READER)
        board = [str(emulator), "--frame-us", str(args.frame_us), "--flash", str(flash), "--"]
        runs = {
            "tovarctl": board
            + [str(tovarctl), "--quiet", "--readslot", str(SLOT), str(work / "c.bin")],
            "python": board + [sys.executable, str(work / "reader.py"), str(work / "p.bin")],
        }
        walls: dict[str, list[float]] = {name: [] for name in runs}
        cpus: dict[str, list[float]] = {name: [] for name in runs}
        inside: list[float] = []
        for round_number in range(args.runs):
            order = list(runs) if round_number % 2 == 0 else list(reversed(runs))
            for name in order:
                wall, cpu, output = timed(runs[name], env)
                walls[name].append(wall)
                cpus[name].append(cpu)
                if name == "python":
                    inside.append(float(output))
                print(f"round {round_number + 1} {name:8} {wall:7.2f} s", flush=True)
            for file in ("c.bin", "p.bin"):
                if (work / file).read_bytes() != expected:
                    print(f"{file} differs from the board's slot {SLOT}", file=sys.stderr)
                    return 1

    median = {name: statistics.median(values) for name, values in walls.items()}
    print(f"\nmedians of {args.runs} runs at --frame-us {args.frame_us}:")
    for name in runs:
        print(
            f"  {name:8} {median[name]:7.2f} s wall (range {min(walls[name]):.2f}-"
            f"{max(walls[name]):.2f}), {statistics.median(cpus[name]):.2f} s CPU of emulator and reader"
        )
    print(f"  read_slot(3) itself: {statistics.median(inside):.2f} s")
    print(f"  python / tovarctl: {median['python'] / median['tovarctl']:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
