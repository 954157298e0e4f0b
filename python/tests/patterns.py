"""Test bytes, shared by the tests and the scripts they run under the emulator."""

from __future__ import annotations

from tovarin import SECTOR_BYTES


def pattern(length: int, seed: int = 0) -> bytes:
    """Bytes that are never 0xFF and do not repeat at any power of two, so that an erased,
    misplaced or missing byte shows."""
    period = bytes((i * 7 + seed) % 251 for i in range(251))
    return (period * (length // 251 + 1))[:length]


def reference_slot_image(rbf: bytes, rom: bytes = b"") -> bytes:
    """The slot image as the board reads it: length header, bit-reversed bitstream, ROM, 0xFF
    to the next sector. Made here, independently of the library."""
    reversed_bits = bytes(int(f"{b:08b}"[::-1], 2) for b in range(256))
    length = len(rbf) + 3
    image = length.to_bytes(3, "big") + rbf.translate(reversed_bits) + rom
    return image + b"\xff" * (-len(image) % SECTOR_BYTES)
