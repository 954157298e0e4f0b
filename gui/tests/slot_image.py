"""A core's slot image, written out here rather than by the library: 3 big-endian length
bytes counting themselves, the bitstream with each byte's bits reversed, the ROM, then 0xFF
to the end of the 1 MiB slot.

usage: slot_image.py old CORE.rbf - FLASH SLOT     (puts a core with a short stand-in into SLOT)
       slot_image.py check CORE.rbf CORE.rom FLASH SLOT  (fails unless SLOT holds the image and
                                                          every other slot of FLASH is as
                                                          left by `old` or erased)
"""
import sys

SLOT = 1 << 20


def reversed_bits(byte):
    return int(f"{byte:08b}"[::-1], 2)


def image(rbf, rom):
    length = len(rbf) + 3
    body = length.to_bytes(3, "big") + bytes(reversed_bits(b) for b in rbf) + rom
    return body + b"\xff" * (SLOT - len(body))


def main():
    mode, core, rom, flash, slot = sys.argv[1:6]
    slot = int(slot)
    rbf = open(core, "rb").read()
    with open(flash, "r+b") as f:
        data = bytearray(f.read())
        if mode == "old":
            # A short core of its own, so that the map shows a core there.
            data[slot * SLOT:(slot + 1) * SLOT] = image(rbf[:4000], b"")
            f.seek(0)
            f.write(data)
            return 0
    want = image(rbf, open(rom, "rb").read())
    if data[slot * SLOT:(slot + 1) * SLOT] != want:
        sys.exit(f"slot {slot} does not hold the core's slot image")
    for other in range(16):
        if other == slot:
            continue
        part = data[other * SLOT:(other + 1) * SLOT]
        if part != b"\xff" * SLOT and part != image(rbf[:4000], b""):
            sys.exit(f"slot {other} changed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
