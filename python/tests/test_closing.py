"""Closing a board: from a progress callback of its own operation, in every phase and from the
main thread and another, and by dropping the last reference to it."""

from __future__ import annotations

import json
import textwrap

import pytest

from patterns import pattern

# Each phase, and a call that goes through it; the callback closes the board there, once the
# phase has done something.
PHASES = [
    ("READING_RAM", "board.read_memory(0x1000, 8192, progress=progress)", None),
    ("WRITING_RAM", "board.write_memory(0x1000, DATA[:8192], progress=progress)", None),
    ("READING_FLASH", "board.read_flash(0x300000, 8192, progress=progress)", None),
    ("ERASING", "board.erase_flash(0x500000, 0x30000, progress=progress)", [0x500000, 0x52FFFF]),
    ("PROGRAMMING", "board.program_slot(3, DATA, progress=progress)", [0x300000, 0x31FFFF]),
    ("VERIFYING", "board.program_slot(3, DATA, progress=progress)", None),
    ("COMPARING", "board.compare_slot(3, DATA, progress=progress)", None),
]
DATA = pattern(70000, seed=31)


@pytest.mark.parametrize("thread", ["main", "another"])
def test_close_from_a_callback_raises_and_the_board_stays_usable(emulator, flash, thread):
    before = flash.read_bytes()
    emulator.put("data.bin", DATA)
    run = emulator.run(
        f"""
        import json, threading
        DATA = read("data.bin")
        results = []
        def each_phase(board):
            for phase, call, _ in {PHASES!r}:
                def progress(done, total, label):
                    if label.phase.name == phase and done > 0:
                        board.close()
                try:
                    eval(call)
                    results.append([phase, "nothing raised"])
                except RuntimeError as error:
                    results.append([phase, str(error), board.closed, board.status().usbcap])
        with tovarin.Board() as board:
            if {thread!r} == "main":
                each_phase(board)
            else:
                worker = threading.Thread(target=each_phase, args=(board,))
                worker.start()
                worker.join()
        print(json.dumps([results, board.closed]))
        """,
        "--flash",
        str(flash),
        timeout=60,
    )
    results, closed_at_the_end = json.loads(run.stdout)
    operations = {
        "READING_RAM": "read_memory(0x1000, 8192)",
        "WRITING_RAM": "write_memory(0x1000, 8192 bytes)",
        "READING_FLASH": "read_flash(0x300000, 8192)",
        "ERASING": "erase_flash(0x500000, 196608)",
        "PROGRAMMING": "program_slot(3)",
        "VERIFYING": "program_slot(3)",
        "COMPARING": "compare_slot(3)",
    }
    assert results == [
        [
            phase,
            f"close(): {operations[phase]} is running on this board; a callback (or a signal "
            "handler) cannot use the board during the call it interrupts",
            False,
            True,
        ]
        for phase, _, _ in PHASES
    ]
    assert closed_at_the_end
    # The stopped calls changed the flash only where they were writing: the first sector of
    # the erase, and the start of slot 3 (programmed, then cut off in its read-back).
    after = flash.read_bytes()
    erased = after[0x500000:0x530000]
    assert erased[:0x10000] == b"\xff" * 0x10000
    assert after[0x300000 : 0x300000 + len(DATA)] != before[0x300000 : 0x300000 + len(DATA)]
    untouched = [(0, 0x300000), (0x320000, 0x500000), (0x530000, len(after))]
    assert [after[a:b] == before[a:b] for a, b in untouched] == [True] * 3


# Ways to leave a board behind, each followed by dropping the only reference to it: the
# callbacks and failures a board has been through must not keep it open.
DROPS = [
    ("opened", "board = tovarin.Board()", []),
    (
        "after a call whose callback refers to the board",
        "board = tovarin.Board()\n"
        "board.read_flash(0, 4096, progress=lambda *report: board.place)",
        [],
    ),
    (
        "after a failure that it raised",
        "board = tovarin.Board()\n"
        "try:\n"
        "    board.start(4)\n"
        "except tovarin.NoCoreError:\n"
        "    pass",
        [],
    ),
    (
        "after an exception from its callback",
        "board = tovarin.Board()\n"
        "def stop(*report):\n"
        "    raise LookupError(board.place)\n"
        "try:\n"
        "    board.read_flash(0, 4096, progress=stop)\n"
        "except LookupError:\n"
        "    pass",
        [],
    ),
    (
        "after a Ctrl-C",
        "board = tovarin.Board()\n"
        "try:\n"
        "    board.read_flash(0, 8192)\n"
        "except KeyboardInterrupt:\n"
        "    pass",
        ["--signal-at", "0x01:10:INT"],
    ),
    (
        "after listing an unreadable slot",
        "board = tovarin.Board()\n"
        "slots = board.slots()\n"
        "assert slots[2].state == 'unreadable'",
        ["--withhold", "0x01:3"],
    ),
]


@pytest.mark.parametrize("code, options", [row[1:] for row in DROPS], ids=[r[0] for r in DROPS])
def test_a_dropped_board_is_closed_at_once_with_a_resource_warning(emulator, code, options):
    script = (
        "import gc, json, warnings\n"
        "gc.disable()  # the cycle collector plays no part\n"
        "def use():\n" + textwrap.indent(code, "    ") + "\n"
        "with warnings.catch_warnings(record=True) as caught:\n"
        "    warnings.simplefilter('always')\n"
        "    use()  # returns without closing its board\n"
        "    again = tovarin.Board()  # BoardBusyError while the first is open\n"
        "    again.status()\n"
        "    again.close()\n"
        "    del again\n"
        "print(json.dumps([[w.category.__name__, str(w.message)] for w in caught]))\n"
        "print(gc.isenabled())\n"
    )
    run = emulator.run(script, *options)
    warned, collector = run.stdout.splitlines()
    assert json.loads(warned) == [["ResourceWarning", "unclosed <tovarin.Board port 1-1>"]]
    assert collector == "False"
    # The board saw both handles let go of it.
    assert "interface-releases 2" in run.report.splitlines()
