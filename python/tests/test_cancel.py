"""Stopping an operation: Ctrl-C (SIGINT from the emulator at a chosen packet), a progress
callback that raises, and Board.cancel from another thread. The board stays usable, and its
flash holds what the stop left."""

from __future__ import annotations

import json

import pytest

from patterns import pattern
from tovarin import SECTOR_BYTES

FLASH_READ = 0x01
FLASH_WRITE = 0x02
FLASH_ERASE = 0x03
POLL = 0x00
REQUEST_STATUS = 0x04

DATA = pattern(70000, seed=21)  # two sectors, no 0xFF: one write per 32 bytes
WRITES = -(-len(DATA) // 32)
SLOT3 = 0x300000


@pytest.fixture
def emulator(emulator):
    emulator.put("data.bin", DATA)
    return emulator


def test_ctrl_c_stops_programming_and_the_board_programs_again(emulator, flash):
    before = flash.read_bytes()
    run = emulator.run(
        """
        import json
        DATA = read("data.bin")
        with tovarin.Board() as board:
            try:
                board.program_slot(3, DATA)
                print(json.dumps("not interrupted"))
            except KeyboardInterrupt as stop:
                print(json.dumps([str(stop), stop.unfinished]))
            board.program_slot(3, DATA)
        """,
        "--flash",
        str(flash),
        "--signal-at",
        "0x02:20:INT",
    )
    assert json.loads(run.stdout) == [
        "program_slot(3) interrupted; 00300000-0031ffff is only partly programmed; "
        "program it again",
        [SLOT3, SLOT3 + 0x1FFFF],
    ]
    # Stopped at the next exchange: a few writes past the 20th, not the whole range.
    interrupted_writes = run.packets(FLASH_WRITE) - WRITES
    assert 20 <= interrupted_writes < 200
    padded = DATA + b"\xff" * (2 * SECTOR_BYTES - len(DATA))
    assert flash.read_bytes() == before[:SLOT3] + padded + before[SLOT3 + len(padded) :]


def test_an_uncaught_ctrl_c_ends_python_as_sigint_does_naming_the_range(emulator, flash):
    before = flash.read_bytes()
    run = emulator.run(
        """
        with tovarin.Board() as board:
            board.program_slot(3, read("data.bin"))
        """,
        "--flash",
        str(flash),
        "--signal-at",
        "0x02:20:INT",
        check=False,
    )
    assert run.returncode == 130, run.stderr
    assert run.stderr.splitlines()[-1] == (
        "KeyboardInterrupt: program_slot(3) interrupted; 00300000-0031ffff is only partly "
        "programmed; program it again"
    )
    after = flash.read_bytes()
    assert after[SLOT3 + 0x20000 :] == before[SLOT3 + 0x20000 :]
    assert after[SLOT3 + 0x10000 : SLOT3 + 0x20000] == b"\xff" * SECTOR_BYTES
    # The 20 writes before the signal, behind the slot's first packet, whose header waits for
    # the rest of the slot: the slot does not list as a core.
    assert after[SLOT3 : SLOT3 + 32] == b"\xff" * 32
    assert after[SLOT3 + 32 : SLOT3 + 672] == DATA[32:672]


@pytest.mark.parametrize(
    "call, signal_at, message, unfinished, opcode, most, pace",
    [
        ("read_slot(2)", "0x01:100:INT", "read_slot(2) interrupted", None, FLASH_READ, 200, []),
        # At the emulator's own speed several erases fit in the time that Python's main
        # thread may take to run its handler on a loaded machine; at 100 ms a packet the
        # handler has a packet's time, and one more sector is still all that may be erased.
        (
            "erase_slot(3)",
            "0x03:2:INT",
            "erase_slot(3) interrupted; 00300000-003fffff is only partly erased; erase it again",
            [SLOT3, SLOT3 + 0xFFFFF],
            FLASH_ERASE,
            3,
            ["--frame-us", "100000"],
        ),
    ],
)
def test_ctrl_c_stops_reading_and_erasing(
    emulator, flash, call, signal_at, message, unfinished, opcode, most, pace
):
    before = flash.read_bytes()
    run = emulator.run(
        f"""
        import json
        with tovarin.Board() as board:
            try:
                board.{call}
            except KeyboardInterrupt as stop:
                print(json.dumps([str(stop), stop.unfinished]))
            print(board.status().usbcap)
        """,
        "--flash",
        str(flash),
        "--signal-at",
        signal_at,
        *pace,
    )
    stopped, usable = run.stdout.splitlines()
    assert json.loads(stopped) == [message, unfinished]
    assert usable == "True"
    assert run.packets(opcode) <= most
    if opcode == FLASH_ERASE:
        erased = run.packets(FLASH_ERASE) * SECTOR_BYTES
        expected = before[:SLOT3] + b"\xff" * erased + before[SLOT3 + erased :]
        assert flash.read_bytes() == expected
    else:
        assert flash.read_bytes() == before


@pytest.mark.parametrize(
    "options, first_line",
    [
        # The poll's reply comes after the interrupt took effect: the status was read.
        (["--frame-us", "300000"], "status() completed before the interrupt"),
        # The poll's reply never comes: the call failed before the cancel could stop it.
        (
            ["--withhold", "0x00:1"],
            "status() interrupted after it failed: timed out waiting for the board's reply to "
            "CMD_POLL (LIBUSB_ERROR_TIMEOUT)",
        ),
    ],
)
def test_a_ctrl_c_the_call_outlived_does_not_stop_the_next_call(emulator, options, first_line):
    run = emulator.run(
        """
        with tovarin.Board() as board:
            try:
                board.status()
                print("not interrupted")
            except KeyboardInterrupt as stop:
                print(stop)
            print(board.status().usbcap)
        """,
        "--signal-at",
        "0x00:1:INT",
        *options,
    )
    stopped, usable = run.stdout.splitlines()
    assert stopped.startswith(first_line)
    assert usable == "True"
    # The second status query went to the board; the request was withdrawn without a packet.
    assert run.packets(REQUEST_STATUS) == 2 and run.packets(POLL) == 2


def test_an_exception_in_the_progress_callback_stops_the_operation(emulator, flash):
    run = emulator.run(
        """
        import json
        class Enough(Exception):
            pass
        def progress(done, total, label):
            if label == "Flashing" and total > 100 and done >= 32 * 50:
                raise Enough(done)
        with tovarin.Board() as board:
            try:
                board.program_slot(3, read("data.bin"), progress=progress)
            except Enough as error:
                print(json.dumps([error.args[0], error.__notes__]))
            print(board.read_flash(0x300000, 4).hex())
        """,
        "--flash",
        str(flash),
    )
    stopped, usable = run.stdout.splitlines()
    done, notes = json.loads(stopped)
    assert done >= 32 * 50
    assert notes == ["00300000-0031ffff is only partly programmed; program it again"]
    # The slot's header is programmed last: it is still erased.
    assert bytes.fromhex(usable) == b"\xff" * 4
    assert run.packets(FLASH_WRITE) < 100


def test_cancel_from_another_thread_raises_cancelled_error_in_the_calling_thread(emulator, flash):
    run = emulator.run(
        """
        import json, threading
        board = tovarin.Board()
        halfway = threading.Event()
        outcome = []
        def progress(done, total, label):
            if label == "Flashing" and total > 100 and done >= 32 * 50:
                halfway.set()
        def program():
            try:
                board.program_slot(3, read("data.bin"), progress=progress)
                outcome.append("done")
            except tovarin.CancelledError as error:
                outcome.append([error.kind, error.unfinished])
        worker = threading.Thread(target=program)
        worker.start()
        halfway.wait(60)
        board.cancel()
        worker.join()
        print(json.dumps(outcome[0]))
        board.close()
        """,
        "--flash",
        str(flash),
    )
    assert json.loads(run.stdout) == ["cancelled", [SLOT3, SLOT3 + 0x1FFFF]]
    assert run.packets(FLASH_WRITE) < WRITES


# A call that hangs: the start's reply is withheld, so the library waits its time-out (8 s);
# or a progress callback that takes its time while a range is half-programmed.
HANGS = {
    "reply": ("board.start(4)", ["--withhold", "0x06:1", "--signal-at", "0x06:1:INT"]),
    "callback": ("board.program_slot(3, read('data.bin'), progress=slow)", []),
}


@pytest.mark.parametrize(
    "hang, gap, ends",
    [
        ("reply", 1.5, True),
        ("callback", 1.5, True),
        # Two deliveries of one Ctrl-C (the terminal's, and a parent's that forwards it).
        ("callback", 0.01, False),
    ],
)
def test_a_second_ctrl_c_ends_the_process(emulator, flash, hang, gap, ends):
    call, options = HANGS[hang]
    before = flash.read_bytes()
    run = emulator.run(
        f"""
        import os, signal, threading, time
        hanging = threading.Event()
        def slow(done, total, label):
            if label.phase == tovarin.Phase.PROGRAMMING and done >= 32 * 20:
                hanging.set()
                time.sleep(4)
        # The first Ctrl-C: the emulator's, at the packet whose reply it withholds, or this
        # script's once the callback hangs; the second {gap} s after it arrived.
        arrived, wake = os.pipe()
        os.set_blocking(wake, False)
        signal.set_wakeup_fd(wake)
        def second():
            if {hang!r} == "callback":
                hanging.wait(60)
                os.kill(os.getpid(), signal.SIGINT)
            os.read(arrived, 1)
            time.sleep({gap})
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=second, daemon=True).start()
        with tovarin.Board() as board:
            try:
                {call}
            except KeyboardInterrupt as stop:
                print("survived:", stop)
        """,
        "--flash",
        str(flash),
        *options,
        check=False,
        timeout=60,
    )
    if not ends:
        assert run.returncode == 0, run.stderr
        assert run.stdout == (
            "survived: program_slot(3) interrupted; 00300000-0031ffff is only partly "
            "programmed; program it again\n"
        )
        return
    # Ended by SIGINT, as a program that does not handle it, before the call returned: no
    # traceback, only the range (the emulator's umockdev may add a line of its own about the
    # stream the ended process left open).
    assert run.returncode == 128 + 2, run.stderr
    assert run.stdout == "" and "Traceback" not in run.stderr
    ours = [line for line in run.stderr.splitlines() if "interrupted" in line]
    if hang == "callback":
        assert ours == [
            "program_slot(3) interrupted; 00300000-0031ffff is only partly programmed; "
            "program it again"
        ]
        after = flash.read_bytes()
        assert after[SLOT3 + 0x10000 : SLOT3 + 0x20000] == b"\xff" * SECTOR_BYTES
        assert after[: SLOT3] == before[:SLOT3] and after[SLOT3 + 0x20000 :] == before[
            SLOT3 + 0x20000 :
        ]
    else:
        assert ours == []
        assert flash.read_bytes() == before
