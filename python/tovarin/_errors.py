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

    The failures are grouped as the board's part in them: :class:`BoardConnectionError` (no
    board could be opened, or the Board is closed), :class:`ExchangeError` (an exchange with
    the open board failed) and :class:`FlashError` (the flash did not take a change); the
    other kinds derive from Error itself.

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
    code = 0

    def __init__(
        self,
        message: str,
        *,
        kind: Optional[str] = None,
        code: Optional[int] = None,
        unfinished: Optional[Range] = None,
        change: str = "programmed",
        partial: Optional[bytes] = None,
    ) -> None:
        self.message = message
        if kind is not None:
            self.kind = kind
        if code is not None:
            self.code = code
        self.unfinished = unfinished
        self.partial = partial
        text = message or self.kind
        if unfinished is not None:
            text = f"{text}; {range_line(unfinished, change)}"
        super().__init__(text)


class BoardConnectionError(Error):
    """No usable connection to a board: none or several are attached, the device node may not
    be opened, another program holds the board, libusb failed, or the Board is closed."""


class ExchangeError(Error):
    """An exchange with the open board failed: no reply in time, a failed transfer, a reply
    that did not answer the request, or the board left the bus."""


class FlashError(Error):
    """The flash did not take a change: a sector erase failed, or the read-back differs."""


class NoBoardError(BoardConnectionError):
    """No board is attached where the device string points."""

    kind = "no_board"
    code = _native.E_NO_BOARD


class SeveralBoardsError(BoardConnectionError):
    """Several boards are attached and no device string chose one."""

    kind = "several_boards"
    code = _native.E_SEVERAL_BOARDS


class BoardPermissionError(BoardConnectionError, PermissionError):
    """The board's device node may not be opened (see the udev rule of the tovarctl package)."""

    kind = "no_permission"
    code = _native.E_NO_PERMISSION


class BoardBusyError(BoardConnectionError):
    """Another program holds the board."""

    kind = "busy"
    code = _native.E_BUSY


class UsbError(BoardConnectionError):
    """libusb could not start, or the board could not be used."""

    kind = "usb"
    code = _native.E_USB


class NotOpenError(BoardConnectionError):
    """The board is closed."""

    kind = "not_open"
    code = _native.E_NOT_OPEN


class BoardTimeoutError(ExchangeError, TimeoutError):
    """The board did not answer in time."""

    kind = "timeout"
    code = _native.E_TIMEOUT


class TransferError(ExchangeError):
    """A USB transfer failed or moved only part of a packet."""

    kind = "transfer"
    code = _native.E_TRANSFER


class BoardLeftError(ExchangeError):
    """The board left the bus (unplugged, or in its bootloader); every later call fails too."""

    kind = "board_left"
    code = _native.E_BOARD_LEFT


class ReplyError(ExchangeError):
    """The board's reply did not answer the request."""

    kind = "bad_reply"
    code = _native.E_REPLY


class EraseError(FlashError):
    """The board reported a failed sector erase."""

    kind = "erase_failed"
    code = _native.E_ERASE


class MismatchError(FlashError):
    """The flash does not hold what was written (a verify found a difference).

    Attributes:
        difference: the first difference (a :class:`Difference`), when the library named it.
    """

    kind = "mismatch"
    code = _native.E_MISMATCH
    difference: Optional[Difference] = None


class CancelledError(Error):
    """:meth:`Board.cancel`, or an exception in a progress callback, stopped the operation."""

    kind = "cancelled"
    code = _native.E_CANCELLED


class ArgumentError(Error, ValueError):
    """The library refused an argument; nothing was sent to the board."""

    kind = "bad_argument"
    code = _native.E_ARGUMENT


class NoMemoryError(Error):
    """The library ran out of memory."""

    kind = "no_memory"
    code = _native.E_NO_MEMORY


class NoCoreError(Error):
    """The slot to start holds no core."""

    kind = "no_core"
    code = _native.E_NO_CORE


class InCallError(Error, RuntimeError):
    """A callback called into an operation running on its own board; nothing was done."""

    kind = "in_call"
    code = _native.E_IN_CALL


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


# The classes of the library's codes; the groups have none of their own.
_BY_CODE = {
    cls.code: cls
    for cls in (
        NoBoardError,
        SeveralBoardsError,
        BoardPermissionError,
        BoardBusyError,
        UsbError,
        NotOpenError,
        BoardTimeoutError,
        TransferError,
        BoardLeftError,
        ReplyError,
        EraseError,
        MismatchError,
        CancelledError,
        ArgumentError,
        NoMemoryError,
        NoCoreError,
        InCallError,
    )
}


def error_class(code: int) -> type[Error]:
    """The exception class of a library code; :class:`Error` for a code this module predates."""
    return _BY_CODE.get(code, Error)


def kind_of(code: int) -> str:
    """The library's name of a code."""
    return _native.text(_native.lib.tovarin_error_name(code))
