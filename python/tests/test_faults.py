"""Each kind of failure the emulator injects, as the exception a program sees, and what the
board's flash holds afterwards. The emulator fails a run whose fault never fired (exit 3)."""

from __future__ import annotations

import json

import pytest

from patterns import pattern
from tovarin import SECTOR_BYTES

READ_AT = 0x100000


@pytest.mark.parametrize(
    "fault, kind, exception, units_before, afterwards",
    [
        (["--withhold", "0x01:3"], "timeout", "BoardTimeoutError", 2, "read"),
        (["--late-reply", "0x01:2"], "timeout", "BoardTimeoutError", 1, "read"),
        (["--fail-send", "0x01:2"], "transfer", "TransferError", 1, "read"),
        (["--short-reply", "0x01:2:10"], "transfer", "TransferError", 1, "read"),
        # The flash access, the read address, then seven whole reads and the one that is lost.
        (["--disconnect-after", "10"], "board_left", "BoardLeftError", 7, "board_left"),
    ],
)
def test_a_failed_read_names_its_kind_and_keeps_the_bytes_that_arrived(
    emulator, flash, fault, kind, exception, units_before, afterwards
):
    run = emulator.run(
        f"""
        import json
        with tovarin.Board() as board:
            try:
                board.read_flash({READ_AT}, 2000)
            except tovarin.{exception} as error:
                print(json.dumps([error.kind, error.partial.hex(), error.unfinished]))
            try:
                print(json.dumps(["read", board.read_flash({READ_AT}, 2000).hex()]))
            except tovarin.Error as error:
                print(json.dumps([error.kind]))
        """,
        "--flash",
        str(flash),
        *fault,
    )
    failed, later = (json.loads(line) for line in run.stdout.splitlines())
    image = flash.read_bytes()
    assert failed == [kind, image[READ_AT : READ_AT + 32 * units_before].hex(), None]
    # A late reply is dropped, not taken for the next request's: the read again is exact.
    assert later[0] == afterwards
    if afterwards == "read":
        assert bytes.fromhex(later[1]) == image[READ_AT : READ_AT + 2000]


DATA = pattern(70000, seed=11)  # two sectors
SLOT3 = 0x300000


def _sector(image: bytes, address: int) -> bytes:
    return image[address : address + SECTOR_BYTES]


@pytest.mark.parametrize(
    "fault, call, exception, unfinished, text, sectors",
    [
        # The second erase fails: the first sector is erased, the second as it was.
        (
            ["--fail-erase", "2"],
            "program_slot(3, DATA)",
            "EraseError",
            [SLOT3, SLOT3 + 0x1FFFF],
            "tovarin_writeflash: erase of sector 0x0031 failed",
            {0x30: "erased", 0x31: "old", 0x32: "old"},
        ),
        (
            ["--fail-erase", "3"],
            "erase_slot(3)",
            "EraseError",
            [SLOT3, SLOT3 + 0xFFFFF],
            "tovarin_eraseflash: erase of sector 0x0032 failed",
            {0x30: "erased", 0x31: "erased", 0x32: "old", 0x3F: "old"},
        ),
        # Both sectors erased, the fifth write withheld: the first four packets are written.
        (
            ["--withhold", "0x02:5"],
            "program_slot(3, DATA)",
            "BoardTimeoutError",
            [SLOT3, SLOT3 + 0x1FFFF],
            "timed out waiting for the board's reply to CMD_FLASH_WRITE (LIBUSB_ERROR_TIMEOUT)",
            {0x30: "begun", 0x31: "erased", 0x32: "old"},
        ),
        (
            ["--disconnect-after", "40"],
            "program_slot(3, DATA)",
            "BoardLeftError",
            [SLOT3, SLOT3 + 0x1FFFF],
            "the board left the USB bus before it answered CMD_FLASH_WRITE "
            "(LIBUSB_ERROR_NO_DEVICE)",
            {0x30: "begun", 0x31: "erased", 0x32: "old"},
        ),
    ],
)
def test_a_failed_change_names_the_range_it_left(
    emulator, flash, fault, call, exception, unfinished, text, sectors
):
    before = flash.read_bytes()
    emulator.put("data.bin", DATA)
    run = emulator.run(
        f"""
        import json
        DATA = read("data.bin")
        with tovarin.Board() as board:
            try:
                board.{call}
            except tovarin.{exception} as error:
                print(json.dumps([error.unfinished, str(error)]))
        """,
        "--flash",
        str(flash),
        *fault,
    )
    got_range, message = json.loads(run.stdout)
    assert got_range == unfinished
    change = "erased; erase" if call.startswith("erase") else "programmed; program"
    first, last = unfinished
    assert message.startswith(f"{text}; ")
    assert message.endswith(f"; {first:08x}-{last:08x} is only partly {change} it again")
    after = flash.read_bytes()
    for sector, state in sectors.items():
        address = sector * SECTOR_BYTES
        held = _sector(after, address)
        if state == "old":
            assert held == _sector(before, address), hex(sector)
        elif state == "erased":
            assert held == b"\xff" * SECTOR_BYTES, hex(sector)
        else:  # programming began: the data's first packets, then erased bytes; the slot's
            # first packet, which holds its header, waits for the rest of the slot
            offset = address - SLOT3
            written = len(held.rstrip(b"\xff"))
            assert held[:32] == b"\xff" * 32, hex(sector)
            assert 32 < written < SECTOR_BYTES
            assert held[32:written] == DATA[offset + 32 : offset + written]
    # Nothing outside the range changed.
    assert (
        after[:SLOT3] == before[:SLOT3] and after[SLOT3 + 0x100000 :] == before[SLOT3 + 0x100000 :]
    )


@pytest.mark.parametrize("verify", [True, False])
def test_a_corrupt_write_is_caught_by_verify_only(emulator, flash, verify):
    spoilt = SLOT3 + 0x123
    data = pattern(2000, seed=12)
    emulator.put("data.bin", data)
    run = emulator.run(
        f"""
        import json
        with tovarin.Board() as board:
            try:
                board.program_slot(3, read("data.bin"), verify={verify})
                print(json.dumps(None))
            except tovarin.MismatchError as error:
                d = error.difference
                print(json.dumps([error.kind, d.address, d.expected, d.found, d.count,
                                  error.unfinished]))
        """,
        "--flash",
        str(flash),
        "--corrupt-write",
        hex(spoilt),
    )
    # The write stores the byte's bits inverted into an erased byte: NOR flash's AND.
    found = ~data[0x123] & 0xFF
    after = flash.read_bytes()
    assert after[spoilt] == found
    assert after[SLOT3 : SLOT3 + len(data)] == data[:0x123] + bytes([found]) + data[0x124:]
    expected = ["mismatch", spoilt, data[0x123], found, 1, None] if verify else None
    assert json.loads(run.stdout) == expected


@pytest.mark.parametrize(
    "fault, outcome",
    [
        # The third header read gets no reply: slot 2 alone is unreadable.
        (["--withhold", "0x01:3"], ["empty", "empty", "unreadable timeout"] + ["empty"] * 13),
        (["--short-reply", "0x01:16:5"], ["empty"] * 15 + ["unreadable transfer"]),
        # The flash access, then two packets per slot: the board leaves at slot 3's header.
        (["--disconnect-after", "8"], "BoardLeftError board_left"),
    ],
)
def test_a_header_that_does_not_arrive_makes_its_slot_unreadable(emulator, fault, outcome):
    run = emulator.run(
        """
        import json
        with tovarin.Board() as board:
            try:
                print(json.dumps([
                    " ".join([slot.state] + ([slot.error.kind] if slot.error else []))
                    for slot in board.slots()
                ]))
            except tovarin.Error as error:
                print(json.dumps(f"{type(error).__name__} {error.kind}"))
        """,
        *fault,
    )
    assert json.loads(run.stdout) == outcome
