"""Each operation of a Board against one emulated board, checked against the board's own flash
and RAM images as the emulator writes them back."""

from __future__ import annotations

import json

import pytest

from patterns import pattern, reference_slot_image
from conftest import tovarctl_makeslot
from tovarin import RAM_BYTES, SECTOR_BYTES, SLOT_BYTES

FLASH_READ = 0x01
FLASH_WRITE = 0x02
FLASH_ERASE = 0x03
START_CORE = 0x06
SET_JTAGSLOT = 0x08


def with_slot(image: bytes, slot: int, data: bytes) -> bytes:
    address = slot * SLOT_BYTES
    return image[:address] + data + image[address + len(data) :]


def test_status_version_and_the_core_directory(emulator, flash):
    core = reference_slot_image(pattern(5000), b"rom")
    image = with_slot(flash.read_bytes(), 2, core)
    image = with_slot(image, 9, reference_slot_image(pattern(39)))
    image = with_slot(image, 4, bytes([0, 0, 41]))  # a length too short for any core
    image = with_slot(image, 5, b"\xff\xff\xff")  # erased
    flash.write_bytes(image)
    run = emulator.run(
        """
        import json
        with tovarin.Board() as board:
            status = board.status()
            print(json.dumps({
                "status": [status.spiactive, status.usbcap, status.bricked, status.cfgdone,
                           status.nstatus],
                "version": board.version(),
                "slots": [[s.slot, s.state, s.name, s.size] for s in board.slots()],
                "one": [board.slot_info(9).state, board.slot_info(9).size],
            }))
        """,
        "--flash",
        str(flash),
        "--status",
        "0001f000000000000703",
        "--firmware-version",
        "7,4",
    )
    result = json.loads(run.stdout)
    assert result["status"] == [False, True, True, 3, 7]
    assert result["version"] == [4, 7]
    # A slot lists a core when its 24-bit length header lies between a header with the
    # smallest bitstream and the largest length the board takes.
    expected = []
    for number in range(16):
        length = int.from_bytes(image[number * SLOT_BYTES : number * SLOT_BYTES + 3], "big")
        core = 42 <= length <= 0xFFFFF
        expected.append([number, "core" if core else "empty", "", length if core else 0])
    assert result["slots"] == expected
    assert expected[2] == [2, "core", "", 5003] and expected[9] == [9, "core", "", 42]
    assert expected[4][1] == expected[5][1] == "empty"
    assert result["one"] == ["core", 42]
    assert flash.read_bytes() == image  # reading changes nothing


def test_memory_reads_and_writes_exactly_their_ranges(emulator, tmp_path):
    ram = tmp_path / "ram.img"
    contents = pattern(RAM_BYTES, seed=9)
    ram.write_bytes(contents)
    written = bytes(range(256)) * 3 + b"tail"  # not a whole number of 32-byte packets
    run = emulator.run(
        f"""
        with tovarin.Board() as board:
            print(board.read_memory(0x123457, 1000).hex())
            print(board.read_memory(0x1FFFFF0, 16).hex())  # the RAM's last bytes
            print(len(board.read_memory(0x40, 0)))
            board.write_memory(0x1FFFC00, {written!r})
            board.write_memory(0x10, b"")
            print(board.read_memory(0x1FFFC00, {len(written)}).hex())
        """,
        "--ram",
        str(ram),
    )
    first, last, empty, again = run.stdout.split()
    assert bytes.fromhex(first) == contents[0x123457 : 0x123457 + 1000]
    assert bytes.fromhex(last) == contents[-16:]
    assert empty == "0"
    assert bytes.fromhex(again) == written
    expected = bytearray(contents)
    expected[0x1FFFC00 : 0x1FFFC00 + len(written)] = written
    assert ram.read_bytes() == bytes(expected)


def test_read_flash_across_a_slot_boundary_and_at_the_end(emulator, flash):
    run = emulator.run(
        """
        with tovarin.Board() as board:
            print(board.read_flash(0x2FFFF1, 100).hex())
            print(board.read_flash(0xFFFFFB, 5).hex())
        """,
        "--flash",
        str(flash),
    )
    across, end = run.stdout.split()
    image = flash.read_bytes()
    assert bytes.fromhex(across) == image[0x2FFFF1 : 0x2FFFF1 + 100]
    assert bytes.fromhex(end) == image[-5:]


@pytest.mark.slow
def test_read_slot_returns_the_whole_slot_and_reports_progress(emulator, flash):
    run = emulator.run(
        """
        import hashlib, json
        reports = []
        with tovarin.Board() as board:
            data = board.read_slot(7, progress=lambda *report: reports.append(report))
        print(hashlib.sha256(data).hexdigest(), len(data))
        print(json.dumps(reports))
        """,
        "--flash",
        str(flash),
        timeout=300,
    )
    import hashlib

    digest, length, reports = run.stdout.split(maxsplit=2)
    assert int(length) == SLOT_BYTES
    assert digest == hashlib.sha256(flash.read_bytes()[7 * SLOT_BYTES : 8 * SLOT_BYTES]).hexdigest()
    reports = json.loads(reports)
    assert {label for _, _, label in reports} == {"Reading Flash"}
    assert {total for _, total, _ in reports} == {SLOT_BYTES}
    done = [d for d, _, _ in reports]
    assert done == sorted(done) and done[0] == 0 and done[-1] == SLOT_BYTES
    assert 100 <= len(reports) <= 1002  # about one per thousandth, not one per packet


def test_program_slot_erases_and_programs_only_the_sectors_the_data_covers(emulator, flash):
    # 0xFF runs are skipped by programming: a byte there must still read 0xFF afterwards.
    data = pattern(40000, seed=5) + b"\xff" * 3000 + pattern(23000, seed=6)
    before = flash.read_bytes()
    emulator.put("data.bin", data)
    run = emulator.run(
        """
        import json
        reports = []
        def progress(done, total, label):
            reports.append((done, total, label, label.phase.name, isinstance(label, str)))
        with tovarin.Board() as board:
            board.program_slot(12, read("data.bin"), progress=progress)
        print(json.dumps(reports))
        """,
        "--flash",
        str(flash),
    )
    address = 12 * SLOT_BYTES
    padded = data + b"\xff" * (2 * SECTOR_BYTES - len(data))
    assert flash.read_bytes() == before[:address] + padded + before[address + len(padded) :]
    assert run.packets(FLASH_ERASE) == 2
    assert run.packets(FLASH_READ) == 2 * SECTOR_BYTES // 32  # the verify pass
    reports = json.loads(run.stdout)
    assert all(is_str for *_, is_str in reports)
    # Each phase in turn: the sectors (each reported as its erase begins), then the bytes
    # programmed and read back.
    phases = {}
    for done, total, label, phase, _ in reports:
        phases.setdefault((label, phase, total), []).append(done)
    assert list(phases) == [
        ("Erasing", "ERASING", 2),
        ("Flashing", "PROGRAMMING", 2 * SECTOR_BYTES),
        ("Verifying", "VERIFYING", 2 * SECTOR_BYTES),
    ]
    erased, programmed, verified = phases.values()
    assert erased == [0, 1]
    for done in (programmed, verified):
        assert done == sorted(done) and done[0] == 0 and done[-1] == 2 * SECTOR_BYTES


def test_program_core_writes_the_slot_image_of_the_core(emulator, flash, tmp_path):
    rbf, rom = pattern(20000, seed=7), pattern(3000, seed=8)
    before = flash.read_bytes()
    emulator.put("core.rbf", rbf)
    emulator.put("core.rom", rom)
    run = emulator.run(
        """
        rbf, rom = read("core.rbf"), read("core.rom")
        with tovarin.Board() as board:
            board.program_core(6, rbf, rom)
            entry = board.slot_info(6)
            print(entry.state, entry.size, board.compare_core(6, rbf, rom))
        """,
        "--flash",
        str(flash),
    )
    assert run.stdout.split() == ["core", str(20003), "None"]
    image = reference_slot_image(rbf, rom)
    assert image == tovarctl_makeslot(tmp_path, rbf, rom)
    address = 6 * SLOT_BYTES
    assert flash.read_bytes() == before[:address] + image + before[address + len(image) :]


@pytest.mark.parametrize(
    "call, first, length",
    [
        ("erase_slot(5)", 5 * SLOT_BYTES, SLOT_BYTES),
        ("erase_flash(0xA20000, 0x20000)", 0xA20000, 0x20000),
    ],
)
def test_erasing_clears_exactly_the_range(emulator, flash, call, first, length):
    before = flash.read_bytes()
    run = emulator.run(
        f"""
        reports = []
        with tovarin.Board() as board:
            board.{call.replace(")", ", progress=lambda *r: reports.append(r))")}
        print(reports[0], reports[-1])
        """,
        "--flash",
        str(flash),
    )
    sectors = length // SECTOR_BYTES
    assert flash.read_bytes() == before[:first] + b"\xff" * length + before[first + length :]
    assert run.packets(FLASH_ERASE) == sectors
    assert run.stdout.strip() == f"(0, {sectors}, 'Erasing') ({sectors}, {sectors}, 'Erasing')"


COMPARISONS = [
    ("compare_slot(8, IMAGE)", None),
    # The padding is compared too, and the end of this one is not erased.
    ("compare_slot(8, CORE)", 0x800000 + 0x10000 - 10),
    ("compare_flash(0x800000 + 100, IMAGE[100:300])", None),
    ("compare_flash(0x800000 + 100, flip(IMAGE[100:300], 199))", 0x800000 + 299),
]


def test_compare_finds_the_first_difference_and_writes_nothing(emulator, flash):
    core = reference_slot_image(pattern(3000, seed=2))[:3003]
    sector = core + b"\xff" * (SECTOR_BYTES - 10 - len(core)) + pattern(10, seed=3)
    image = with_slot(flash.read_bytes(), 8, sector)
    flash.write_bytes(image)
    emulator.put("core.bin", core)
    emulator.put("sector.bin", sector)
    run = emulator.run(
        f"""
        CORE = read("core.bin")
        IMAGE = read("sector.bin")
        def flip(data, i):
            return data[:i] + bytes([data[i] ^ 1]) + data[i + 1 :]
        with tovarin.Board() as board:
            for call, _ in {COMPARISONS!r}:
                print(eval("board." + call))
        """,
        "--flash",
        str(flash),
    )
    assert run.stdout.splitlines() == [str(expected) for _, expected in COMPARISONS]
    assert run.packets(FLASH_WRITE) == 0 and run.packets(FLASH_ERASE) == 0
    assert flash.read_bytes() == image


def test_start_jtag_slot_and_a_slot_without_a_core(emulator, flash):
    flash.write_bytes(with_slot(flash.read_bytes(), 1, reference_slot_image(pattern(100))))
    flash.write_bytes(with_slot(flash.read_bytes(), 4, b"\xff" * 3))
    run = emulator.run(
        """
        with tovarin.Board() as board:
            board.start(1)
            board.jtag_slot(3)
            try:
                board.start(4)
            except tovarin.NoCoreError as error:
                print(error.kind, error.message)
        """,
        "--flash",
        str(flash),
    )
    assert run.stdout.strip() == "no_core slot 4 holds no core"
    assert run.packets(START_CORE) == 2
    assert run.packets(SET_JTAGSLOT) == 1


def test_after_the_bootloader_the_board_has_left(emulator):
    run = emulator.run(
        """
        board = tovarin.Board()
        board.bootloader()
        for call in (board.status, lambda: board.read_memory(0, 4)):
            try:
                call()
            except tovarin.BoardLeftError as error:
                print(error.kind)
        board.close()
        board.close()
        try:
            board.status()
        except tovarin.NotOpenError as error:
            print(error.kind, error)
        """
    )
    assert run.stdout.split("\n") == [
        "board_left",
        "board_left",
        "not_open the board is closed",
        "",
    ]


BAD_CALLS = [
    ("ValueError", "board.read_memory(-1, 4)"),
    ("ValueError", "board.read_memory(0, -1)"),
    ("ValueError", "board.read_memory(tovarin.RAM_BYTES - 2, 4)"),
    ("ValueError", "board.write_memory(tovarin.RAM_BYTES - 1, b'ab')"),
    ("ValueError", "board.read_flash(tovarin.FLASH_BYTES - 1, 2)"),
    ("ValueError", "board.read_slot(16)"),
    ("ValueError", "board.program_slot(16, b'x')"),
    ("ValueError", "board.program_slot(-1, b'x')"),
    ("ValueError", "board.program_slot(0, b'')"),
    ("ValueError", "board.program_slot(0, bytes(tovarin.SLOT_BYTES + 1))"),
    ("TypeError", "board.program_slot(0, 'text')"),
    ("ValueError", "board.program_core(0, bytes(38))"),
    ("ValueError", "board.program_core(0, bytes(1000), bytes(tovarin.SLOT_BYTES))"),
    ("ValueError", "board.write_flash(0x1000, b'x')"),
    ("ValueError", "board.write_flash(tovarin.FLASH_BYTES - 0x10000, bytes(0x10001))"),
    ("ValueError", "board.erase_flash(0x8000, 0x10000)"),
    ("ValueError", "board.erase_flash(0, 0x8000)"),
    ("ValueError", "board.erase_flash(0, 0)"),
    ("ValueError", "board.erase_flash(0xF00000, 0x200000)"),
    ("ValueError", "board.erase_slot(16)"),
    ("ValueError", "board.compare_slot(3, b'')"),
    ("ValueError", "board.compare_flash(tovarin.FLASH_BYTES - 1, b'ab')"),
    ("ValueError", "board.start(16)"),
    ("ValueError", "board.jtag_slot(-1)"),
    ("ValueError", "board.slot_info(16)"),
    ("ValueError", "tovarin.Board('1-')"),
    ("ValueError", "tovarin.Board('-1')"),
    ("ValueError", "tovarin.Board('serial=')"),
    ("ValueError", "tovarin.Board('x' * 127)"),
    ("ValueError", "tovarin.boards('1.1')"),
]


def test_bad_arguments_raise_before_anything_is_sent(emulator, flash):
    run = emulator.run(
        f"""
        with tovarin.Board() as board:
            for expected, call in {BAD_CALLS!r}:
                try:
                    eval(call)
                    print("nothing raised:", call)
                except Exception as error:
                    print(type(error).__name__, call)
        """,
        "--flash",
        str(flash),
    )
    assert run.stdout.splitlines() == [f"{expected} {call}" for expected, call in BAD_CALLS]
    opened_only = emulator.run("tovarin.Board().close()")
    assert run.total_packets == opened_only.total_packets


def test_boards_lists_them_as_tovarctl_does_and_a_device_string_picks_one(emulator, tmp_path):
    rams = tmp_path / "ram%d.img"
    run = emulator.run(
        """
        import os, subprocess
        listed = subprocess.run([os.environ["TOVARCTL"], "--list"], capture_output=True,
                                text=True).stdout
        print(listed == "".join(f"Tovarin on {place}\\n" for place in tovarin.boards()))
        print(tovarin.boards())
        print(tovarin.boards("1-2"))
        for device in (None, "1-9"):
            try:
                tovarin.Board(device)
            except tovarin.Error as error:
                print(type(error).__name__, error.kind)
        with tovarin.Board(tovarin.boards()[1]) as board:
            board.write_memory(0x100, b"second")
            print(board.place.port)
        with tovarin.Board("1:4") as board:
            board.write_memory(0x100, b"third")
        """,
        "--boards",
        "3",
        "--ram",
        str(rams),
    )
    assert run.stdout.splitlines() == [
        "True",
        "[Place(bus=1, device=2, port='1-1', serial=None), Place(bus=1, device=3, port='1-2', "
        "serial=None), Place(bus=1, device=4, port='1-3', serial=None)]",
        "[Place(bus=1, device=3, port='1-2', serial=None)]",
        "SeveralBoardsError several_boards",
        "NoBoardError no_board",
        "1-2",
    ]
    for board, text in ((1, b""), (2, b"second"), (3, b"third")):
        ram = (tmp_path / f"ram{board}.img").read_bytes()
        assert ram[0x100 : 0x100 + len(text)] == text
        assert ram.count(0) == RAM_BYTES - len(text)


def test_serial_numbers_name_boards_that_have_them(emulator):
    run = emulator.run(
        """
        import dataclasses
        places = tovarin.boards()
        print(places)
        print(tovarin.boards("X3"), tovarin.boards("TVR9"))
        # What code wrote for the three fields still holds.
        first = places[0]
        print(first == tovarin.Place(1, 2, "1-1"), first.bus, first.device, first.port)
        for device in ("TVR0001", "serial=X3", places[2], "1-2"):
            with tovarin.Board(device) as board:
                print(board.place.port, board.place.serial)
        for device in ("TVR9", "LAB"):
            try:
                tovarin.Board(device)
            except tovarin.Error as error:
                print(type(error).__name__, error.kind, error)
        """,
        "--boards",
        "5",
        "--board",
        "1",
        "--serial",
        "TVR%04d",
        "--board",
        "3",
        "--serial",
        "X%d",
        "--board",
        "4",
        "--serial",
        "LAB",
        "--board",
        "5",
        "--serial",
        "LAB",
    )
    assert run.stdout.splitlines() == [
        "[Place(bus=1, device=2, port='1-1', serial='TVR0001'), Place(bus=1, device=3, "
        "port='1-2', serial=None), Place(bus=1, device=4, port='1-3', serial='X3'), "
        "Place(bus=1, device=5, port='1-4', serial='LAB'), Place(bus=1, device=6, port='1-5', "
        "serial='LAB')]",
        "[Place(bus=1, device=4, port='1-3', serial='X3')] []",
        "True 1 2 1-1",
        "1-1 TVR0001",
        "1-3 X3",
        "1-3 X3",
        "1-2 None",
        "NoBoardError no_board no Tovarin has serial number TVR9",
        "SeveralBoardsError several_boards several Tovarin boards have serial number LAB",
    ]


def test_nothing_is_printed_unless_logging_is_configured(emulator):
    quiet = emulator.run(
        """
        with tovarin.Board() as board:
            try:
                board.start(4)
            except tovarin.NoCoreError:
                pass
        """
    )
    assert quiet.stderr == "" and quiet.stdout == ""


def test_library_lines_reach_the_tovarin_logger_at_their_levels(emulator):
    run = emulator.run(
        """
        import logging
        logging.basicConfig(level=logging.DEBUG, format="%(levelname)s %(board)s %(message)s")
        with tovarin.Board() as board:
            board.write_flash(0x20000, b"x")
            try:
                board.start(4)
            except tovarin.NoCoreError:
                pass
            logging.getLogger("tovarin").setLevel(logging.INFO)
            board.erase_flash(0x20000, 0x10000)
            try:
                board.start(4)
            except tovarin.NoCoreError:
                pass
            logging.getLogger("tovarin").setLevel(tovarin.COMMANDS)
            board.status()
        print(tovarin.boards("1-9"))
        """
    )
    lines = run.stderr.splitlines()
    assert "INFO 1-1 verified 65536 bytes at 00020000" in lines
    assert "DEBUG 1-1 Erasing Sector 0x0002..." in lines
    assert "DEBUG 1-1 Flashing data (addr:00020000 size:00010000)..." in lines
    # At INFO the library says no steps: the second erase is not announced.
    assert lines.count("DEBUG 1-1 Erasing Sector 0x0002...") == 1
    # A failure the call raises is not an error in the log as well: its lines are details of
    # the exception (at INFO, not even that); nor is a list that finds no board.
    assert lines.count("DEBUG 1-1 slot 4 holds no core") == 1
    # A board is attached: only the place is missed, and the bus is not said to be empty.
    assert "DEBUG  no Tovarin at 1-9" in lines
    assert not [line for line in lines if "No Tovarin found on Bus" in line]
    assert run.stdout == "[]\n"
    assert not [line for line in lines if line.startswith("ERROR")]
    # Each command's line is named by its level.
    commands = [line for line in lines if line.startswith("COMMANDS 1-1 ")]
    assert commands and not [line for line in lines if line.startswith("Level ")]
    # At COMMANDS the status query is traced: its request, the poll and the board's reply.
    assert "COMMANDS 1-1 send CMD_REQUEST_STATUS" in commands
    assert [line for line in commands if line.startswith("COMMANDS 1-1 reply CMD_POLL status=")]
