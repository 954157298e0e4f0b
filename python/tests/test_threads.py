"""Several boards from one process: one thread per board, each with its own core, and the
example script of the README on several boards."""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys

import pytest

from conftest import PYTHON_DIR, emulator_path, tovarctl_makeslot
from tovarin import FLASH_BYTES, SLOT_BYTES
from patterns import pattern, reference_slot_image

import tovarin


def distinct_cores(demo_core, count):
    """The example core cut short, made different for each board in its bitstream's length and
    bytes and in its ROM."""
    rbf, rom = demo_core
    cores = []
    for k in range(count):
        bitstream = bytearray(rbf[: 30000 + 1000 * k])
        for offset in (100, 5000, len(bitstream) - 1):
            bitstream[offset] ^= k + 1
        cores.append((bytes(bitstream), rom[: 1024 * (k + 1)]))
    return cores


@pytest.mark.slow
def test_eight_threads_program_eight_boards_in_parallel(emulator, tmp_path, demo_core):
    boards = 8
    cores = distinct_cores(demo_core, boards)
    assert len(set(cores)) == boards
    for k, (rbf, rom) in enumerate(cores, start=1):
        emulator.put(f"core{k}.rbf", rbf)
        emulator.put(f"core{k}.rom", rom)
        (tmp_path / f"flash{k}.img").write_bytes(pattern(FLASH_BYTES, seed=k))
    run = emulator.run(
        """
        import json, threading, time
        results = {}
        places = tovarin.boards()
        # Opened one after another, started together: a call that kept the GIL would make
        # the others wait for its end however the machine is loaded.
        ready = threading.Barrier(len(places))
        def program(k, place):
            with tovarin.Board(place) as board:
                ready.wait(timeout=60)
                start = time.monotonic()
                board.program_core(k, read(f"core{k}.rbf"), read(f"core{k}.rom"), verify=True)
                results[place.port] = [k, start, time.monotonic()]
        threads = [threading.Thread(target=program, args=(k, place))
                   for k, place in enumerate(places, start=1)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(json.dumps(results))
        """,
        "--boards",
        str(boards),
        "--flash",
        str(tmp_path / "flash%d.img"),
        timeout=600,
    )
    results = json.loads(run.stdout)
    # Board k sits at port 1-k and was given core k for slot k.
    assert {port: k for port, (k, _, _) in results.items()} == {
        f"1-{k}": k for k in range(1, boards + 1)
    }
    # Each call released the GIL: every programming was still running when the last began.
    assert max(start for _, start, _ in results.values()) < min(
        end for _, _, end in results.values()
    )
    for k, (rbf, rom) in enumerate(cores, start=1):
        image = tovarin.make_slot_image(rbf, rom)
        assert image == tovarctl_makeslot(tmp_path, rbf, rom) == reference_slot_image(rbf, rom)
        before = pattern(FLASH_BYTES, seed=k)
        address = k * SLOT_BYTES
        expected = before[:address] + image + before[address + len(image) :]
        assert (tmp_path / f"flash{k}.img").read_bytes() == expected, f"board {k}"
        assert run.packets(0x01, board=k) == len(image) // 32  # its verify pass


def run_example(tmp_path, demo_core, *options):
    rbf, rom = demo_core[0][:100000], demo_core[1]
    (tmp_path / "core.rbf").write_bytes(rbf)
    (tmp_path / "core.rom").write_bytes(rom)
    script = PYTHON_DIR / "examples" / "program_all.py"
    done = subprocess.run(
        [str(emulator_path()), "--flash", "flash%d.img", *options, "--"]
        + [sys.executable, str(script), "3", "core.rbf", "core.rom"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=600,
        env={**os.environ, "PYTHONPATH": str(PYTHON_DIR)},
    )
    return done, reference_slot_image(rbf, rom)


def test_the_readme_example_programs_every_board(tmp_path, demo_core):
    done, image = run_example(tmp_path, demo_core, "--boards", "4")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert sorted(line.split(":")[0] for line in lines) == ["1-1", "1-2", "1-3", "1-4"]
    assert all(re.fullmatch(r"1-\d: ok \(\d+\.\d s\)", line) for line in lines), lines
    for k in range(1, 5):
        flash = (tmp_path / f"flash{k}.img").read_bytes()
        assert flash[3 * SLOT_BYTES : 3 * SLOT_BYTES + len(image)] == image
        assert flash.count(0xFF) == FLASH_BYTES - len(image) + image.count(0xFF)


def test_ctrl_c_stops_the_example_on_every_board(tmp_path, demo_core):
    done, _ = run_example(
        tmp_path, demo_core, "--boards", "2", "--board", "1", "--signal-at", "0x02:20:INT"
    )
    assert done.returncode == 1, done.stderr
    cancelled = "failed: cancelled; 00300000-0031ffff is only partly programmed; program it again"
    assert sorted(line.rsplit(" (", 1)[0] for line in done.stdout.splitlines()) == [
        f"1-1: {cancelled}",
        f"1-2: {cancelled}",
    ]
