"""Boards: the list of attached ones, opening one, and its operations."""

from __future__ import annotations

import ctypes
import logging
import operator
import os
import signal
import sys
import threading
import time
import warnings
import weakref
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

from . import _native
from ._errors import (
    ArgumentError,
    BoardTimeoutError,
    Difference,
    Error,
    MismatchError,
    NoMemoryError,
    NotOpenError,
    ReplyError,
    TransferError,
    error_class,
    interrupted,
    kind_of,
    range_line,
)
from ._native import Phase, lib

#: A progress callback: ``progress(done, total, label)``. `label` names the phase ("Reading",
#: "Reading Flash", "Writing", "Erasing", "Flashing", "Verifying", "Comparing"); it is a str
#: whose ``phase`` attribute is the :class:`tovarin.Phase`.
Progress = Callable[[int, int, str], Any]

logger = logging.getLogger("tovarin")
# A library prints nothing unless the program configures logging.
logger.addHandler(logging.NullHandler())

#: The logging level of the library's line for every command, and of libusb's own log; below
#: logging.DEBUG, which shows the steps of each operation. Records show it as "COMMANDS".
COMMANDS = 5
if logging.getLevelName(COMMANDS) == f"Level {COMMANDS}":  # a name the program gave stays
    logging.addLevelName(COMMANDS, "COMMANDS")

_LOG_LEVELS = {
    _native.LEVEL_ERROR: logging.ERROR,
    _native.LEVEL_NORMAL: logging.INFO,
    _native.LEVEL_VERBOSE: logging.DEBUG,
    _native.LEVEL_DEBUG: COMMANDS,
    _native.LEVEL_USB: COMMANDS,
    _native.LEVEL_COMMANDS: COMMANDS,
}

_NO_PROGRESS = _native.PHASE_PROGRESS_FN(0)  # a null pointer: no progress callback

# How often a waiting main thread looks for a signal that reached another thread.
_POLL_SECONDS = 0.05
# Two deliveries of one Ctrl-C (the terminal's and a parent's, as tovarin-emu forwards it)
# arrive milliseconds apart; a person asking twice takes longer.
_SAME_REQUEST_SECONDS = 1.0

_STATES = {
    _native.SLOT_EMPTY: "empty",
    _native.SLOT_CORE: "core",
    _native.SLOT_UNREADABLE: "unreadable",
}


class _Label(str):
    """A progress label: the library's text, with its :class:`Phase` as ``phase``."""

    phase: Union[Phase, int]


def _label(phase: int) -> _Label:
    label = _Label(_native.text(lib.tovarin_phase_label(phase)))
    try:
        label.phase = Phase(phase)
    except ValueError:  # a phase of a newer library
        label.phase = phase
    return label


# Made once: a report costs no allocation.
_LABELS = {phase: _label(phase) for phase in Phase}


def _library_level() -> int:
    """The library's message level that the "tovarin" logger's level asks for."""
    if logger.isEnabledFor(COMMANDS):
        return _native.LEVEL_COMMANDS
    if logger.isEnabledFor(logging.DEBUG):
        return _native.LEVEL_VERBOSE
    return _native.LEVEL_NORMAL


class _Native:
    """A library handle and what its callbacks reach.

    It refers to no Board and none of its callbacks refers to a Board, so that a Board nobody
    references is freed, and its handle closed, at once rather than by the cycle collector.
    """

    def __init__(self, port: str) -> None:
        self.handle: Optional[int] = None
        self.port = port
        # Held by each call on the handle, and by closing it.
        self.lock = threading.Lock()
        # Held while the handle is used or freed outside a call (cancel, close).
        self.handle_lock = threading.Lock()
        self.progress: Optional[Progress] = None
        self.callback_error: Optional[BaseException] = None
        # During a call, from the library's first error line on: the records (level, text)
        # that wait for the call's end, which decides their level.
        self.in_call = False
        self.held: Optional[List[Tuple[int, str]]] = None

    def callbacks(self) -> Tuple[Any, Any]:
        """The ctypes callbacks of the handle: closures over this record alone."""
        on_message = self.on_message
        on_phase = self.on_phase
        return (
            _native.MESSAGE_FN(lambda _user, level, line: on_message(level, line)),
            _native.PHASE_PROGRESS_FN(
                lambda _user, phase, done, total: on_phase(phase, done, total)
            ),
        )

    def on_message(self, level: int, line: bytes) -> None:
        record = (_LOG_LEVELS.get(level, logging.INFO), _native.text(line))
        if self.in_call and (self.held is not None or level == _native.LEVEL_ERROR):
            if self.held is None:
                self.held = []
            self.held.append(record)
        else:
            self._log(*record)

    def _log(self, level: int, text: str) -> None:
        logger.log(level, "%s", text, extra={"board": self.port})

    def begin_call(self) -> None:
        self.in_call = True
        self.held = None

    def end_call(self, failed: bool) -> None:
        """Logs the lines held back: a failure's at DEBUG, since the call raises it or reports
        it otherwise; after a success, each at its own level."""
        held, self.held, self.in_call = self.held, None, False
        for level, text in held or ():
            self._log(logging.DEBUG if failed else level, text)

    def on_phase(self, phase: int, done: int, total: int) -> None:
        callback = self.progress
        if callback is None or self.callback_error is not None:
            return
        label = _LABELS.get(phase)
        if label is None:
            label = _label(phase)
        try:
            callback(done, total, label)
        except BaseException as error:  # whatever it is, it ends the operation
            self.callback_error = error
            lib.tovarin_cancel(self.handle)

    def unfinished(self) -> Optional[Tuple[int, int]]:
        """The flash range the running or last call left partly changed, if any."""
        first, last = ctypes.c_uint32(), ctypes.c_uint32()
        if lib.tovarin_unfinished_range(self.handle, ctypes.byref(first), ctypes.byref(last)):
            return first.value, last.value
        return None

    def close(self) -> None:
        with self.handle_lock:
            if self.handle is not None:
                lib.tovarin_close(self.handle)
                self.handle = None


def _close_unreferenced(native: _Native, _callbacks: Any) -> None:
    """A Board's finalizer: closes the handle of a Board that was never closed."""
    with native.lock:
        native.close()
    warnings.warn(f"unclosed <tovarin.Board port {native.port}>", ResourceWarning)


@dataclass(frozen=True)
class Place:
    """Where a board sits on the USB bus, as ``tovarctl --list`` shows it, and its serial
    number.

    Attributes:
        bus: the bus number, as lsusb prints it.
        device: the device number on that bus (it changes when the board is plugged in again).
        port: the port path, e.g. "1-4.2": the bus, then the hub port of each hop.
        serial: the board's USB serial number string, e.g. "TVR0001"; None when it has none
            (or it could not be read: the board could not be opened). A character that is not
            printable ASCII reads as "?". It stays with the board from socket to socket.

    A Place compares and hashes by where the board sits (bus, device, port), as before it had
    a serial: a Place made of those three still equals the one tovarin.boards() gives.
    """

    bus: int
    device: int
    port: str
    serial: Optional[str] = field(default=None, compare=False)

    @property
    def selector(self) -> str:
        """The device string that opens this board: the port path, or "bus:device"."""
        return self.port if self.port and self.port != "unknown" else f"{self.bus}:{self.device}"

    def __str__(self) -> str:
        return f"bus {self.bus:03d} device {self.device:03d}, port {self.port}"


def _serial(raw: bytes) -> Optional[str]:
    return _native.text(raw) or None


@dataclass(frozen=True)
class Status:
    """The board's status flags (``tovarctl --info``'s first line).

    Attributes:
        spiactive, usbcap, bricked: flags.
        cfgdone, nstatus: the raw bytes the board reports.
    """

    spiactive: bool
    usbcap: bool
    bricked: bool
    cfgdone: int
    nstatus: int


@dataclass(frozen=True)
class Slot:
    """One slot of the flash's core directory.

    Attributes:
        slot: 0 to 15.
        state: "core", "empty", or "unreadable" (its header could not be read).
        name: the core's name; empty when the header holds none (as every core's does).
        size: a core's length from its header (bitstream and 3-byte header); 0 otherwise.
        error: for an unreadable slot, the :class:`Error` that made it so.
    """

    slot: int
    state: str
    name: str = ""
    size: int = 0
    error: Optional[Error] = field(default=None, compare=False, repr=False)


def _bytes(data: Any, what: str) -> bytes:
    if isinstance(data, bytes):
        return data
    if isinstance(data, str):
        raise TypeError(f"{what} must be bytes, not str")
    return bytes(memoryview(data))


def _number(value: Any, what: str) -> int:
    number = operator.index(value)
    if number < 0:
        raise ValueError(f"{what} {number} is negative")
    return number


def _slot(slot: Any) -> int:
    number = operator.index(slot)
    if not 0 <= number < _native.SLOT_COUNT:
        raise ValueError(f"no slot {number}: the flash has slots 0 to {_native.SLOT_COUNT - 1}")
    return number


def _within(address: Any, length: int, limit: int, what: str) -> int:
    start = _number(address, "address")
    if start + length > limit:
        raise ValueError(
            f"{start:08x} + {length} bytes runs past the end of the {what} ({limit:#x} bytes)"
        )
    return start


def _sector_aligned(address: int, what: str) -> None:
    if address % _native.SECTOR_BYTES:
        raise ValueError(f"{what} {address:08x} is not on a 64 KiB sector boundary")


def _device_string(device: Union[str, Place, None]) -> Optional[bytes]:
    if device is None:
        return None
    if isinstance(device, Place):
        device = device.selector
    if not isinstance(device, str):
        raise TypeError("device must be a str, a Place or None")
    encoded = device.encode("utf-8", "surrogateescape")
    if b"\0" in encoded or lib.tovarin_check_device(encoded) != 0:
        raise ValueError(
            f"{device!r} is not a board: <bus>:<device> (as lsusb shows them), a port path "
            "(1-4.2) or a serial number (serial=<serial number>)"
        )
    return encoded


def _failure(native: _Native, code: int, change: str, received: Optional[Any] = None) -> Error:
    """The handle's failure as the exception of its kind."""
    handle = native.handle
    partial = None
    if received is not None:
        partial = received.raw[: lib.tovarin_transferred(handle)]
    error = error_class(code)(
        _native.text(lib.tovarin_error_message(handle)),
        kind=kind_of(code),
        code=code,
        unfinished=native.unfinished(),
        change=change,
        partial=partial,
    )
    if isinstance(error, MismatchError):
        found = _native.Difference()
        if lib.tovarin_last_difference(handle, ctypes.byref(found)):
            error.difference = Difference(found.address, found.expected, found.found, found.count)
    return error


def boards(device: Union[str, Place, None] = None) -> List[Place]:
    """The attached boards, in bus and port order, as ``tovarctl --list`` lists them, each
    with its serial number (each board that has one is opened for a moment to read it).

    `device` (a device string as for :class:`Board`) keeps only the board it selects. An
    empty list when none is attached.
    """
    selector = _device_string(device)
    handle = ctypes.c_void_p()
    if lib.tovarin_create(ctypes.byref(handle)) < 0 or not handle.value:
        raise NoMemoryError("cannot allocate a handle")
    native = _Native("")
    native.handle = handle.value
    messages, _ = native.callbacks()
    lib.tovarin_set_messages(native.handle, messages, None)
    code = _native.E_NO_BOARD
    try:
        capacity = 16
        native.begin_call()
        while True:
            entries = (_native.BoardEntry * capacity)()
            count = ctypes.c_uint32()
            code = lib.tovarin_list_boards(
                native.handle, selector, entries, capacity, ctypes.byref(count)
            )
            if code < 0 or count.value <= capacity:
                break
            capacity = count.value
        if code == _native.E_NO_BOARD:
            return []
        if code < 0:
            raise _failure(native, code, "programmed")
        return [
            Place(e.place.bus, e.place.device, _native.text(e.place.port), _serial(e.serial))
            for e in entries[: count.value]
        ]
    finally:
        native.end_call(failed=code < 0)
        native.close()


def make_slot_image(rbf: bytes, rom: Optional[bytes] = None) -> bytes:
    """The slot image that programming the core puts into a slot (``tovarctl --makeslot``).

    Its 3-byte big-endian length, the bit-reversed bitstream, the ROM, then 0xFF to the next
    64 KiB boundary. Needs no board.

    Raises:
        ValueError: the bitstream has fewer than 39 or more than 1,048,572 bytes, or the ROM
            does not fit in the slot behind it.
    """
    rbf = _bytes(rbf, "rbf")
    rom = b"" if rom is None else _bytes(rom, "rom")
    if not _native.MIN_BITSTREAM <= len(rbf) <= _native.MAX_BITSTREAM:
        raise ValueError(
            f"a bitstream of {len(rbf)} bytes: a core takes "
            f"{_native.MIN_BITSTREAM} to {_native.MAX_BITSTREAM} bytes"
        )
    room = _native.SLOT_BYTES - _native.SLOT_HEADER_BYTES - len(rbf)
    if len(rom) > room:
        raise ValueError(
            f"a ROM of {len(rom)} bytes does not fit behind the bitstream ({room} bytes left)"
        )
    image = ctypes.create_string_buffer(_native.SLOT_BYTES)
    length = ctypes.c_uint32()
    code = lib.tovarin_makeslot(
        rbf, len(rbf), rom or None, len(rom), image, len(image), ctypes.byref(length)
    )
    if code < 0:
        raise ArgumentError("the library made no slot image of these files", code=code)
    return image.raw[: length.value]


def library_version() -> str:
    """The version of the libtovarin that was loaded, e.g. "0.2.0"."""
    return _native.text(lib.tovarin_version())


def _end_process(unfinished: Optional[Tuple[int, int]], operation: str, change: str) -> None:
    """Ends the process as SIGINT does when nothing handles it, saying first what the stopped
    call left unfinished: the person at the keyboard asked twice."""
    for stream in (sys.stdout, sys.stderr):
        try:
            if stream is not None:
                stream.flush()
        except (OSError, ValueError):  # closed, or a pipe with no reader
            pass
    if unfinished is not None and sys.stderr is not None:
        try:
            sys.stderr.write(f"{operation} interrupted; {range_line(unfinished, change)}\n")
            sys.stderr.flush()
        except (OSError, ValueError):
            pass
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.raise_signal(signal.SIGINT)
    os._exit(128 + signal.SIGINT)  # only where SIGINT's default does not end the process


class _SigintGuard:
    """While the main thread waits for a call: SIGINT cancels the call instead of raising; a
    second one, a second or more after the first, ends the process."""

    def __init__(self, native: _Native, operation: str, change: str, active: bool) -> None:
        self.native = native
        self.operation = operation
        self.change = change
        self.active = active
        self.interrupted = False
        self.first: Optional[float] = None
        self.previous: Any = None

    def _on_sigint(self, _signum: int, _frame: Any) -> None:
        now = time.monotonic()
        if self.first is None:
            self.first = now
            self.interrupted = True
            lib.tovarin_cancel(self.native.handle)
        elif now - self.first > _SAME_REQUEST_SECONDS:
            # The call has not stopped, and may not for seconds (a reply's time-out).
            _end_process(self.native.unfinished(), self.operation, self.change)

    def __enter__(self) -> "_SigintGuard":
        # Only Python's own handler is replaced; a program's handler or SIG_IGN stays in force.
        if self.active and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            self.previous = signal.signal(signal.SIGINT, self._on_sigint)
        return self

    def __exit__(self, *_exc: Any) -> None:
        if self.previous is not None:
            signal.signal(signal.SIGINT, self.previous)


class Board:
    """One Tovarin board, open until :meth:`close` (or the end of a ``with`` block).

    ``Board()`` opens the only attached board; ``Board("1-4.2")`` (a port path),
    ``Board("3:17")`` (bus and device, as lsusb prints them), ``Board("TVR0001")`` (its USB
    serial number; ``"serial=1234"`` for one that begins with a digit or "-") or
    ``Board(place)`` chooses one. Two boards with the serial number raise
    :class:`tovarin.SeveralBoardsError`. ``board.place.serial`` is the open board's serial
    number.

    Every operation raises a subclass of :class:`tovarin.Error` when the board or the library
    fails, and ValueError (or TypeError) for a bad argument, before anything is sent. Long
    operations take ``progress=``, a callable ``progress(done, total, label)``; `label` is a
    str that names the phase, and its ``phase`` attribute is the :class:`tovarin.Phase`. An
    exception the callback raises cancels the operation at its next exchange and propagates.
    A callback cannot use the board it reports on: its calls on it, close() included, raise
    RuntimeError.

    Ctrl-C during an operation called from the main thread lets the exchange in progress
    finish, stops the operation and raises KeyboardInterrupt, naming the flash range left
    partly programmed or erased in its message and its ``unfinished`` attribute; the board
    stays usable. A second Ctrl-C, a second or more after the first, ends the process at once,
    as Ctrl-C ends a program that does not handle it, after a line on the error stream that
    names the range. Such calls run the library on a helper thread while the main thread
    waits, so progress callbacks then run on that helper thread.

    A Board may be shared between threads: its operations take turns. Different boards, each
    driven from its own thread, run in parallel. A Board that is no longer referenced is
    closed at once, with a ResourceWarning, as an unclosed file is.
    """

    def __init__(self, device: Union[str, Place, None] = None) -> None:
        """Opens the board that `device` names (None: the only attached one)."""
        selector = _device_string(device)
        # The threads of the running call: its caller, and the thread that runs the library.
        self._caller: Optional[int] = None
        self._runner: Optional[int] = None
        self._operation = ""
        self._level: Optional[int] = None
        #: Where the open board sits, and its serial number (a :class:`Place`).
        self.place: Optional[Place] = None
        self._native = native = _Native(device if isinstance(device, str) else "")
        handle = ctypes.c_void_p()
        if lib.tovarin_create(ctypes.byref(handle)) < 0 or not handle.value:
            raise NoMemoryError("cannot allocate a board's handle")
        native.handle = handle.value
        self._callbacks = native.callbacks()
        # Holds the handle and its callbacks, not the Board: a Board nobody references is
        # closed when it is freed.
        self._finalizer = weakref.finalize(self, _close_unreferenced, native, self._callbacks)
        lib.tovarin_set_messages(native.handle, self._callbacks[0], None)
        try:
            self._call("open", lib.tovarin_connect, selector)
        except BaseException:
            self.close()
            raise
        place = _native.Place()
        serial = ctypes.create_string_buffer(_native.SERIAL_BYTES)
        if lib.tovarin_place_of(native.handle, ctypes.byref(place)) == 0:
            lib.tovarin_serial_of(native.handle, serial, len(serial))
            self.place = Place(
                place.bus, place.device, _native.text(place.port), _serial(serial.value)
            )
            native.port = self.place.port

    # The library calls.

    def _refuse_reentry(self, operation: str) -> None:
        """A callback of the running call, or a signal handler that interrupted its caller,
        would wait for the call it runs in."""
        here = threading.get_ident()
        if here == self._runner or here == self._caller:
            raise RuntimeError(
                f"{operation}: {self._operation} is running on this board; a callback (or a "
                "signal handler) cannot use the board during the call it interrupts"
            )

    def _invoke(self, function: Callable[..., int], args: Tuple[Any, ...]) -> int:
        self._runner = threading.get_ident()
        try:
            return function(self._native.handle, *args)
        finally:
            self._runner = None

    def _invoke_waiting(
        self, function: Callable[..., int], args: Tuple[Any, ...]
    ) -> Tuple[int, Optional[BaseException]]:
        """Runs the call on a helper thread, so that the main thread can take signals."""
        go = threading.Event()
        done = threading.Event()
        outcome: Dict[str, Any] = {}

        def work() -> None:
            # SIGINT then goes to the waiting main thread, which wakes at once; so do the
            # threads libusb starts from here.
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
            go.wait()
            if "abandoned" in outcome:
                return
            try:
                outcome["code"] = self._invoke(function, args)
            except BaseException as error:  # handed to the caller's thread
                outcome["error"] = error
            finally:
                done.set()

        worker = threading.Thread(target=work, name="tovarin call", daemon=True)
        try:
            worker.start()
        except BaseException:
            outcome["abandoned"] = True
            go.set()
            raise
        go.set()
        while True:
            try:
                while not done.wait(_POLL_SECONDS):
                    pass
                break
            except BaseException as caught:  # from a program's own SIGINT handler
                outcome.setdefault("raised", caught)
                lib.tovarin_cancel(self._native.handle)
        worker.join()
        # Taken out of `outcome`, which this frame keeps: in a traceback that refers to it, the
        # exception would refer to itself, and the Board stay open until the cycle collector.
        error = outcome.pop("error", None)
        if error is not None:
            try:
                raise error
            finally:
                error = None
        return outcome.pop("code"), outcome.pop("raised", None)

    def _call(
        self,
        operation: str,
        function: Callable[..., int],
        *args: Any,
        progress: Optional[Progress] = None,
        change: str = "programmed",
        received: Optional[Any] = None,
    ) -> None:
        """One library call on the handle; raises what it ended with."""
        error = self._run(operation, function, args, progress, change, received)
        if error is not None:
            try:
                raise error
            finally:
                # This frame, in the traceback, would refer to the exception: a cycle that
                # keeps the Board open until the cycle collector runs.
                error = None

    def _run(
        self,
        operation: str,
        function: Callable[..., int],
        args: Tuple[Any, ...],
        progress: Optional[Progress],
        change: str,
        received: Optional[Any],
    ) -> Optional[BaseException]:
        """One library call on the handle: what it ended with, to raise."""
        self._refuse_reentry(operation)
        native = self._native
        with native.lock:
            if native.handle is None:
                return NotOpenError("the board is closed")
            handle = native.handle
            self._caller, self._operation = threading.get_ident(), operation
            level = _library_level()
            if level != self._level:
                lib.tovarin_set_message_level(handle, level)
                self._level = level
            native.progress = progress
            native.callback_error = None
            if progress is not None:
                lib.tovarin_set_phase_progress(handle, self._callbacks[1], None)
            raised: Optional[BaseException] = None
            failed = True
            native.begin_call()
            try:
                on_main = threading.current_thread() is threading.main_thread()
                with _SigintGuard(native, operation, change, on_main) as guard:
                    if on_main:
                        code, raised = self._invoke_waiting(function, args)
                    else:
                        code = self._invoke(function, args)
                    failed = code < 0
                    failure = _failure(native, code, change, received) if failed else None
                # Decided once SIGINT raises again: a later one cannot request a cancel.
                asked = guard.interrupted or raised is not None or native.callback_error is not None
                if asked and code != _native.E_CANCELLED:
                    # The request outlived the call: the next call would take it for its own.
                    lib.tovarin_withdraw_cancel(handle)
            finally:
                native.end_call(failed)
                if progress is not None:
                    lib.tovarin_set_phase_progress(handle, _NO_PROGRESS, None)
                native.progress = None
                self._caller = None
            callback_error, native.callback_error = native.callback_error, None
        if guard.interrupted:
            cancelled = code == _native.E_CANCELLED
            return interrupted(
                operation,
                unfinished=failure.unfinished if failure else None,
                change=change,
                error=None if cancelled or failure is None else failure,
                completed=failure is None,
            )
        for cause in (raised, callback_error):
            if cause is not None:
                if failure is not None and failure.unfinished is not None:
                    if hasattr(cause, "add_note"):  # Python 3.11 on
                        cause.add_note(range_line(failure.unfinished, change))
                return cause
        return failure

    # Opening and closing.

    def close(self) -> None:
        """Closes the board, once an operation another thread runs on it has returned.
        Idempotent. From a progress callback of the board's own operation it raises
        RuntimeError (the operation could not return while close waits for it): close the
        board once the operation has returned."""
        self._refuse_reentry("close()")
        with self._native.lock:
            if self._finalizer.detach() is not None:
                self._native.close()

    @property
    def closed(self) -> bool:
        """True once the board is closed."""
        return self._native.handle is None

    def __enter__(self) -> "Board":
        """The board itself; the ``with`` block's end closes it."""
        return self

    def __exit__(self, *_exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        where = f"port {self.place.port}" if self.place else "not open"
        return f"<tovarin.Board {where}{' (closed)' if self.closed else ''}>"

    def cancel(self) -> None:
        """Stops the running operation at its next exchange, from any thread; it then raises
        :class:`tovarin.CancelledError`. With none running, the board's next operation stops
        before it sends anything."""
        native = self._native
        with native.handle_lock:
            if native.handle is not None:
                lib.tovarin_cancel(native.handle)

    # The board.

    def status(self) -> Status:
        """The board's status flags."""
        flags = _native.StatusFlags()
        self._call("status()", lib.tovarin_getstatus, ctypes.byref(flags))
        return Status(
            bool(flags.spiactive),
            bool(flags.usbcap),
            bool(flags.bricked),
            flags.cfgdone,
            flags.nstatus,
        )

    def version(self) -> Tuple[int, int]:
        """The board's firmware version, (major, minor)."""
        major, minor = ctypes.c_uint8(), ctypes.c_uint8()
        self._call("version()", lib.tovarin_getversion, ctypes.byref(major), ctypes.byref(minor))
        return major.value, minor.value

    def slot_info(self, slot: int) -> Slot:
        """The core directory's entry for one slot; raises what made it unreadable."""
        number = _slot(slot)
        info = _native.SlotInfo()
        self._call(f"slot_info({number})", lib.tovarin_getcoreinfo, number, ctypes.byref(info))
        return Slot(
            number, _STATES.get(info.state, "unreadable"), _native.text(info.name), info.size
        )

    def slots(self) -> List[Slot]:
        """The core directory: sixteen :class:`Slot` entries, slots 0 to 15.

        A slot whose header did not arrive (a time-out, a failed transfer, a wrong reply) is
        listed as "unreadable" with its error; any other failure, such as the board leaving the
        bus, raises.
        """
        entries = []
        for number in range(_native.SLOT_COUNT):
            try:
                entries.append(self.slot_info(number))
            except (BoardTimeoutError, TransferError, ReplyError) as error:
                # Without the traceback, whose frames refer to this list and to the Board.
                entries.append(Slot(number, "unreadable", error=error.with_traceback(None)))
        return entries

    def start(self, slot: int) -> None:
        """Starts the core in `slot`; :class:`tovarin.NoCoreError` when it holds none."""
        number = _slot(slot)
        self._call(f"start({number})", lib.tovarin_startcore, number, None)

    def jtag_slot(self, slot: int) -> None:
        """Chooses the slot that JTAG programs."""
        number = _slot(slot)
        self._call(f"jtag_slot({number})", lib.tovarin_setjtagslot, number)

    def bootloader(self) -> None:
        """Starts the microcontroller's bootloader: the board leaves the bus, and every later
        operation on this Board raises :class:`tovarin.BoardLeftError`."""
        self._call("bootloader()", lib.tovarin_bootloader)

    # RAM.

    def read_memory(
        self, address: int, length: int, *, progress: Optional[Progress] = None
    ) -> bytes:
        """`length` bytes of the board's 32 MiB RAM from `address`.

        On a failure, the exception's ``partial`` holds the bytes that arrived.
        """
        length = _number(length, "length")
        address = _within(address, length, _native.RAM_BYTES, "RAM")
        return self._read(
            f"read_memory({address:#x}, {length})", lib.tovarin_readmem, address, length, progress
        )

    def write_memory(
        self, address: int, data: bytes, *, progress: Optional[Progress] = None
    ) -> None:
        """Writes `data` into the board's RAM from `address`."""
        data = _bytes(data, "data")
        address = _within(address, len(data), _native.RAM_BYTES, "RAM")
        if data:
            self._call(
                f"write_memory({address:#x}, {len(data)} bytes)",
                lib.tovarin_writemem,
                data,
                len(data),
                address,
                progress=progress,
            )

    # The flash.

    def read_flash(
        self, address: int, length: int, *, progress: Optional[Progress] = None
    ) -> bytes:
        """`length` bytes of the 16 MiB flash from `address`.

        On a failure, the exception's ``partial`` holds the bytes that arrived.
        """
        length = _number(length, "length")
        address = _within(address, length, _native.FLASH_BYTES, "flash")
        return self._read(
            f"read_flash({address:#x}, {length})", lib.tovarin_readflash, address, length, progress
        )

    def read_slot(self, slot: int, *, progress: Optional[Progress] = None) -> bytes:
        """The whole slot, 1,048,576 bytes (``tovarctl --readslot``)."""
        number = _slot(slot)
        return self._read(
            f"read_slot({number})",
            lib.tovarin_readflash,
            number * _native.SLOT_BYTES,
            _native.SLOT_BYTES,
            progress,
        )

    def _read(
        self,
        operation: str,
        function: Callable[..., int],
        address: int,
        length: int,
        progress: Optional[Progress],
    ) -> bytes:
        buffer = ctypes.create_string_buffer(length)
        if length:
            self._call(
                operation, function, buffer, length, address, progress=progress, received=buffer
            )
        return buffer.raw

    def write_flash(
        self, address: int, data: bytes, verify: bool = True, *, progress: Optional[Progress] = None
    ) -> None:
        """Erases the 64 KiB sectors that `data` covers from `address` (a sector boundary) and
        programs them, the last one padded with 0xFF; with `verify`, reads them back.

        Raises :class:`tovarin.MismatchError` when the read-back differs. A failure after the
        first erase names the range it left in ``unfinished``.
        """
        data = _bytes(data, "data")
        if not data:
            raise ValueError("no data to program")
        address = _within(address, len(data), _native.FLASH_BYTES, "flash")
        _sector_aligned(address, "address")
        self._program(
            f"write_flash({address:#x}, {len(data)} bytes)", address, data, verify, progress
        )

    def program_slot(
        self, slot: int, data: bytes, verify: bool = True, *, progress: Optional[Progress] = None
    ) -> None:
        """Programs `data` (1 byte to 1 MiB) into `slot` (``tovarctl --flashslot``), padded with
        0xFF to whole sectors; with `verify`, reads them back. See :meth:`write_flash`."""
        number = _slot(slot)
        data = _bytes(data, "data")
        if not data:
            raise ValueError("no data to program")
        if len(data) > _native.SLOT_BYTES:
            raise ValueError(f"{len(data)} bytes do not fit a slot of {_native.SLOT_BYTES}")
        self._program(
            f"program_slot({number})", number * _native.SLOT_BYTES, data, verify, progress
        )

    def program_core(
        self,
        slot: int,
        rbf: bytes,
        rom: Optional[bytes] = None,
        verify: bool = True,
        *,
        progress: Optional[Progress] = None,
    ) -> None:
        """Programs a core, a bitstream and an optional ROM, into `slot` (``tovarctl --flashrbf``):
        the image :func:`tovarin.make_slot_image` makes; with `verify`, reads it back."""
        number = _slot(slot)
        image = make_slot_image(rbf, rom)
        self._program(
            f"program_core({number})", number * _native.SLOT_BYTES, image, verify, progress
        )

    def _program(
        self, operation: str, address: int, data: bytes, verify: bool, progress: Optional[Progress]
    ) -> None:
        self._call(
            operation,
            lib.tovarin_writeflash,
            data,
            len(data),
            address,
            1 if verify else 0,
            progress=progress,
        )

    def erase_flash(
        self, address: int, length: int, *, progress: Optional[Progress] = None
    ) -> None:
        """Erases whole sectors: `address` and `length` multiples of 64 KiB."""
        length = _number(length, "length")
        address = _within(address, length, _native.FLASH_BYTES, "flash")
        _sector_aligned(address, "address")
        _sector_aligned(length, "length")
        if not length:
            raise ValueError("no sector to erase")
        self._erase(f"erase_flash({address:#x}, {length})", address, length, progress)

    def erase_slot(self, slot: int, *, progress: Optional[Progress] = None) -> None:
        """Erases the slot's sixteen sectors (``tovarctl --eraseslot``)."""
        number = _slot(slot)
        self._erase(
            f"erase_slot({number})", number * _native.SLOT_BYTES, _native.SLOT_BYTES, progress
        )

    def _erase(
        self, operation: str, address: int, length: int, progress: Optional[Progress]
    ) -> None:
        self._call(
            operation,
            lib.tovarin_eraseflash,
            length,
            address,
            progress=progress,
            change="erased",
        )

    def compare_flash(
        self, address: int, data: bytes, *, progress: Optional[Progress] = None
    ) -> Optional[int]:
        """Compares the flash from `address` with `data`, writing nothing: the address of the
        first byte that differs, or None when they are equal."""
        data = _bytes(data, "data")
        if not data:
            raise ValueError("no data to compare")
        address = _within(address, len(data), _native.FLASH_BYTES, "flash")
        return self._compare(
            f"compare_flash({address:#x}, {len(data)} bytes)", address, data, progress
        )

    def compare_slot(
        self, slot: int, data: bytes, *, progress: Optional[Progress] = None
    ) -> Optional[int]:
        """Compares `slot` with what :meth:`program_slot` would leave there (`data` padded with
        0xFF to whole sectors), writing nothing (``tovarctl --compareslot``): the flash address
        of the first byte that differs, or None when the slot holds it."""
        number = _slot(slot)
        data = _bytes(data, "data")
        if not data:
            raise ValueError("no data to compare")
        if len(data) > _native.SLOT_BYTES:
            raise ValueError(f"{len(data)} bytes do not fit a slot of {_native.SLOT_BYTES}")
        padded = data + b"\xff" * (-len(data) % _native.SECTOR_BYTES)
        return self._compare(
            f"compare_slot({number})", number * _native.SLOT_BYTES, padded, progress
        )

    def compare_core(
        self,
        slot: int,
        rbf: bytes,
        rom: Optional[bytes] = None,
        *,
        progress: Optional[Progress] = None,
    ) -> Optional[int]:
        """Compares `slot` with the core's slot image (``tovarctl --comparerbf``); as
        :meth:`compare_slot`."""
        number = _slot(slot)
        image = make_slot_image(rbf, rom)
        return self._compare(
            f"compare_core({number})", number * _native.SLOT_BYTES, image, progress
        )

    def _compare(
        self, operation: str, address: int, data: bytes, progress: Optional[Progress]
    ) -> Optional[int]:
        first = ctypes.c_uint32()
        try:
            self._call(
                operation,
                lib.tovarin_compareflash,
                data,
                len(data),
                address,
                ctypes.byref(first),
                progress=progress,
            )
        except MismatchError:
            return first.value
        return None
