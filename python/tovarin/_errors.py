"""The exceptions: one class per kind of failure the library reports, and Ctrl-C's."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Tuple

from . import _native

Range = Tuple[int, int]


@dataclass(frozen=True)
class Difference:
    """What a comparison found first: the flash address, what was expected and what was found
    there, and how many bytes differ in all."""

    address: int
    expected: int
    found: int
    count: int


def range_line(unfinished: Range, change: str) -> str:
    """tovarctl's line for a range left half-changed: `change` is "programmed" or "erased"."""
    first, last = unfinished
    again = "program it again" if change == "programmed" else "erase it again"
    return f"{first:08x}-{last:08x} is only partly {change}; {again}"


class Error(Exception):
    """A failure the library reported.

    Attributes:
        kind: the failure's name, as ``tovarctl --json`` gives it ("timeout", "board_left", ...).
        message: the library's line that names the cause.
        unfinished: ``(first, last)``, the flash range the failed operation left partly
            programmed or erased, or None when it left the flash as it was.
        partial: for a read, the bytes that arrived before the failure (possibly none); None
            for other operations.
        code: the library's negative TOVARIN_E_ code.
    """

    kind = "unknown"

    def __init__(
        self,
        message: str,
        *,
        kind: Optional[str] = None,
        code: int = 0,
        unfinished: Optional[Range] = None,
        change: str = "programmed",
        partial: Optional[bytes] = None,
    ) -> None:
        self.message = message
        if kind is not None:
            self.kind = kind
        self.code = code
        self.unfinished = unfinished
        self.partial = partial
        text = message or self.kind
        if unfinished is not None:
            text = f"{text}; {range_line(unfinished, change)}"
        super().__init__(text)


class NoBoardError(Error):
    """No board is attached where the device string points."""

    kind = "no_board"


class SeveralBoardsError(Error):
    """Several boards are attached and no device string chose one."""

    kind = "several_boards"


class BoardPermissionError(Error, PermissionError):
    """The board's device node may not be opened (see the udev rule of the tovarctl package)."""

    kind = "no_permission"


class BoardBusyError(Error):
    """Another program holds the board."""

    kind = "busy"


class BoardTimeoutError(Error, TimeoutError):
    """The board did not answer in time."""

    kind = "timeout"


class TransferError(Error):
    """A USB transfer failed or moved only part of a packet."""

    kind = "transfer"


class BoardLeftError(Error):
    """The board left the bus (unplugged, or in its bootloader); every later call fails too."""

    kind = "board_left"


class EraseError(Error):
    """The board reported a failed sector erase."""

    kind = "erase_failed"


class MismatchError(Error):
    """The flash does not hold what was written (a verify found a difference).

    Attributes:
        difference: the first difference (a :class:`Difference`), when the library named it.
    """

    kind = "mismatch"
    difference: Optional[Difference] = None


class CancelledError(Error):
    """:meth:`Board.cancel`, or an exception in a progress callback, stopped the operation."""

    kind = "cancelled"


class ArgumentError(Error, ValueError):
    """The library refused an argument; nothing was sent to the board."""

    kind = "bad_argument"


class NoMemoryError(Error):
    """The library ran out of memory."""

    kind = "no_memory"


class UsbError(Error):
    """libusb could not start, or the board could not be used."""

    kind = "usb"


class NoCoreError(Error):
    """The slot to start holds no core."""

    kind = "no_core"


class ReplyError(Error):
    """The board's reply did not answer the request."""

    kind = "bad_reply"


class NotOpenError(Error):
    """The board is closed."""

    kind = "not_open"


def interrupted(
    operation: str,
    *,
    unfinished: Optional[Range] = None,
    change: str = "programmed",
    error: Optional[Error] = None,
    completed: bool = False,
) -> KeyboardInterrupt:
    """The KeyboardInterrupt for a Ctrl-C that stopped `operation`.

    A plain KeyboardInterrupt, so that an uncaught one still ends Python as SIGINT does (exit
    status 130); it carries ``operation``, ``unfinished`` (as :class:`Error`'s) and ``error``
    (the failure the operation ended with before the interrupt took effect, if any).
    """
    if completed:
        text = f"{operation} completed before the interrupt"
    elif error is not None:
        text = f"{operation} interrupted after it failed: {error.message}"
    else:
        text = f"{operation} interrupted"
    if unfinished is not None:
        text = f"{text}; {range_line(unfinished, change)}"
    stop = KeyboardInterrupt(text)
    stop.operation = operation  # type: ignore[attr-defined]
    stop.unfinished = unfinished  # type: ignore[attr-defined]
    stop.error = error  # type: ignore[attr-defined]
    return stop


_BY_KIND = {
    cls.kind: cls
    for cls in (
        NoBoardError,
        SeveralBoardsError,
        BoardPermissionError,
        BoardBusyError,
        BoardTimeoutError,
        TransferError,
        BoardLeftError,
        EraseError,
        MismatchError,
        CancelledError,
        ArgumentError,
        NoMemoryError,
        UsbError,
        NoCoreError,
        ReplyError,
        NotOpenError,
    )
}


def error_class(kind: str) -> type[Error]:
    """The exception class of a failure kind; :class:`Error` for a kind this module predates."""
    return _BY_KIND.get(kind, Error)


def kind_of(code: int) -> str:
    """The library's name of a code."""
    return _native.text(_native.lib.tovarin_error_name(code))
