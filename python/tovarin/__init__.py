"""The Tovarin FPGA board from Python, on libtovarin.

    import tovarin

    print(tovarin.boards())  # [Place(bus=1, device=7, port='1-4.2', serial='TVR0001')]
    with tovarin.Board() as board:              # the only attached board; or Board("1-4.2"),
                                                # Board("TVR0001") (its serial number)
        board.program_core(3, rbf, rom)         # erase, program, verify
        board.start(3)

The library: the package loads ``libtovarin.so.1`` (the libtovarin1 package) through ctypes,
or the file that the environment variable ``TOVARIN_LIBRARY`` names, e.g. a build tree's:
``PYTHONPATH=python TOVARIN_LIBRARY=build/libtovarin/libtovarin.so.1 python3 ...``.

Failures raise :class:`Error` subclasses with ``kind`` (as ``tovarctl --json`` names it),
``message`` and ``unfinished`` (the flash range a failure left partly programmed or erased),
one class per kind, grouped under :class:`BoardConnectionError` (no board could be opened, or
the Board is closed), :class:`ExchangeError` (an exchange with the open board failed) and
:class:`FlashError` (the flash did not take a change). Bad arguments raise ValueError before
anything is sent.

Progress: long operations take ``progress=``, called as ``progress(done, total, label)``; the
label is a str ("Flashing") whose ``phase`` attribute is the :class:`Phase`.

Threads: every library call releases the GIL, so boards driven from threads of their own run
in parallel; the calls on one :class:`Board` take turns.

Ctrl-C: an operation called from the main thread runs on a helper thread while the main thread
waits; SIGINT then cancels it before its next exchange with the board and raises
KeyboardInterrupt, whose message names the range to program again ("program_slot(3)
interrupted; 00300000-0031ffff is only partly programmed; program it again") and whose
``unfinished`` attribute holds it. The board stays usable. A second Ctrl-C, a second or more
after the first, ends the process at once, as Ctrl-C ends a program that does not handle it,
after a line on the error stream that names the unfinished range. Calls from other threads are
not interrupted: use :meth:`Board.cancel`.

Closing: a :class:`Board` is closed by :meth:`Board.close` or the end of its ``with`` block;
one that is no longer referenced is closed at once, with a ResourceWarning.

Logging: the library's lines go to the logger "tovarin" (nothing is printed unless the program
configures logging): its results ("verified 393216 bytes at 00300000") at INFO, the steps of
each operation at DEBUG and every command at :data:`COMMANDS` (5, named "COMMANDS"). The lines
about a failure that the call raises (or returns, as :meth:`Board.slots` does) go to DEBUG: the
exception carries them; any other error line goes to ERROR. The logger's level decides how much
the library says. Each record's ``board`` attribute is the board's port.
"""

import inspect

from ._board import (
    COMMANDS,
    Board,
    Place,
    Progress,
    Slot,
    Status,
    boards,
    library_version,
    make_slot_image,
)
from ._errors import (
    ArgumentError,
    BoardBusyError,
    BoardConnectionError,
    BoardLeftError,
    BoardPermissionError,
    BoardTimeoutError,
    CancelledError,
    Difference,
    EraseError,
    Error,
    ExchangeError,
    FlashError,
    MismatchError,
    NoBoardError,
    NoCoreError,
    NoMemoryError,
    NotOpenError,
    ReplyError,
    SeveralBoardsError,
    TransferError,
    UsbError,
)
from ._native import (
    FLASH_BYTES,
    LIBRARY_VARIABLE,
    MAX_BITSTREAM,
    MIN_BITSTREAM,
    RAM_BYTES,
    SECTOR_BYTES,
    SLOT_BYTES,
    SLOT_COUNT,
    Phase,
)
from . import _version

__version__ = _version.__version__

__all__ = [
    "ArgumentError",
    "Board",
    "BoardBusyError",
    "BoardConnectionError",
    "BoardLeftError",
    "BoardPermissionError",
    "BoardTimeoutError",
    "COMMANDS",
    "CancelledError",
    "Difference",
    "EraseError",
    "Error",
    "ExchangeError",
    "FLASH_BYTES",
    "FlashError",
    "LIBRARY_VARIABLE",
    "MAX_BITSTREAM",
    "MIN_BITSTREAM",
    "MismatchError",
    "NoBoardError",
    "NoCoreError",
    "NoMemoryError",
    "NotOpenError",
    "Phase",
    "Place",
    "Progress",
    "RAM_BYTES",
    "ReplyError",
    "SECTOR_BYTES",
    "SLOT_BYTES",
    "SLOT_COUNT",
    "SeveralBoardsError",
    "Slot",
    "Status",
    "TransferError",
    "UsbError",
    "boards",
    "library_version",
    "make_slot_image",
]

# Tracebacks and help() name them as the package exports them.
for _name in __all__:
    _value = globals()[_name]
    if isinstance(_value, type) or inspect.isfunction(_value):
        _value.__module__ = __name__
del _name, _value, inspect
