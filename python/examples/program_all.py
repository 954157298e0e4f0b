#!/usr/bin/env python3
"""Programs one core into the same slot of every attached Tovarin board at once, a thread per
board, and prints a line per board: its port, its result and its time.

usage: program_all.py SLOT CORE.rbf [CORE.rom]

Ctrl-C cancels every board's programming at its next exchange, and each line then names the
range to program again. Exits 1 when a board failed.
"""

import sys
import time
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait

import tovarin


def program(board, slot, rbf, rom):
    start = time.monotonic()
    try:
        board.program_core(slot, rbf, rom)  # erase, program, verify
        result = "ok"
    except tovarin.Error as error:
        result = f"failed: {error}"
    return board.place.port, result, time.monotonic() - start


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.split("\n\n")[1])
    slot = int(sys.argv[1])
    rbf = open(sys.argv[2], "rb").read()
    rom = open(sys.argv[3], "rb").read() if len(sys.argv) == 4 else None
    places = tovarin.boards()
    if not places:
        sys.exit("no Tovarin board is attached")
    boards, failed = [], False
    for place in places:
        try:
            boards.append(tovarin.Board(place))
        except tovarin.Error as error:
            print(f"{place.port}: failed: {error}", flush=True)
            failed = True
    with ThreadPoolExecutor(max_workers=len(boards)) as pool:
        running = {pool.submit(program, board, slot, rbf, rom) for board in boards}
        while running:
            try:
                # Woken now and then: Ctrl-C may land on a board's thread, and Python
                # raises it here only when this thread runs.
                finished, running = wait(running, timeout=0.1, return_when=FIRST_COMPLETED)
            except KeyboardInterrupt:
                for board in boards:
                    board.cancel()
                continue
            for future in finished:
                port, result, seconds = future.result()
                print(f"{port}: {result} ({seconds:.1f} s)", flush=True)
                failed = failed or result != "ok"
    for board in boards:
        board.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
