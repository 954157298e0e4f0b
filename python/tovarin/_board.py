"""Boards: the list of attached ones, opening one, and its operations."""

from __future__ import annotations

import ctypes
import logging
import operator
import signal
import threading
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
from ._native import lib

#: A progress callback: ``progress(done, total, label)``; label names the phase ("Reading",
#: "Reading Flash", "Writing", "Flashing", "Verifying", "Comparing", "Erasing").
Progress = Callable[[int, int, str], Any]

logger = logging.getLogger("tovarin")
# A library prints nothing unless the program configures logging.
logger.addHandler(logging.NullHandler())

#: The logging level of the library's line for every command, and of libusb's own log; below
#: logging.DEBUG, which shows the steps of each operation.
COMMANDS = 5

_LOG_LEVELS = {
    _native.LEVEL_ERROR: logging.ERROR,
    _native.LEVEL_NORMAL: logging.INFO,
    _native.LEVEL_VERBOSE: logging.DEBUG,
    _native.LEVEL_DEBUG: COMMANDS,
    _native.LEVEL_USB: COMMANDS,
}

_NO_PROGRESS = _native.PROGRESS_FN(0)  # a null pointer: no progress callback

# How often a waiting main thread looks for a signal that reached another thread.
_POLL_SECONDS = 0.05

_STATES = {
    _native.SLOT_EMPTY: "empty",
    _native.SLOT_CORE: "core",
    _native.SLOT_UNREADABLE: "unreadable",
}


def _library_level() -> int:
    """The library's message level that the "tovarin" logger's level asks for."""
    if logger.isEnabledFor(COMMANDS):
        return _native.LEVEL_DEBUG
    if logger.isEnabledFor(logging.DEBUG):
        return _native.LEVEL_VERBOSE
    return _native.LEVEL_NORMAL


def _logging_trampoline(board: Callable[[], str]) -> Any:
    def on_message(_user: Any, level: int, line: bytes) -> None:
        logger.log(
            _LOG_LEVELS.get(level, logging.INFO), "%s", _native.text(line), extra={"board": board()}
        )

    return _native.MESSAGE_FN(on_message)


@dataclass(frozen=True)
class Place:
    """Where a board sits on the USB bus, as ``tovarctl --list`` shows it.

    Attributes:
        bus: the bus number, as lsusb prints it.
        device: the device number on that bus (it changes when the board is plugged in again).
        port: the port path, e.g. "1-4.2": the bus, then the hub port of each hop.
    """

    bus: int
    device: int
    port: str

    @property
    def selector(self) -> str:
        """The device string that opens this board: the port path, or "bus:device"."""
        return self.port if self.port and self.port != "unknown" else f"{self.bus}:{self.device}"

    def __str__(self) -> str:
        return f"bus {self.bus:03d} device {self.device:03d}, port {self.port}"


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
            f"{device!r} is not a board: <bus>:<device> (as lsusb shows them) or a port path (1-4.2)"
        )
    return encoded


def _failure(handle: int, code: int, change: str, received: Optional[Any] = None) -> Error:
    """The handle's failure as the exception of its kind."""
    kind = kind_of(code)
    first, last = ctypes.c_uint32(), ctypes.c_uint32()
    unfinished = None
    if lib.tovarin_unfinished_range(handle, ctypes.byref(first), ctypes.byref(last)):
        unfinished = (first.value, last.value)
    partial = None
    if received is not None:
        partial = received.raw[: lib.tovarin_transferred(handle)]
    error = error_class(kind)(
        _native.text(lib.tovarin_error_message(handle)),
        kind=kind,
        code=code,
        unfinished=unfinished,
        change=change,
        partial=partial,
    )
    if isinstance(error, MismatchError):
        found = _native.Difference()
        if lib.tovarin_last_difference(handle, ctypes.byref(found)):
            error.difference = Difference(found.address, found.expected, found.found, found.count)
    return error


def boards(device: Union[str, Place, None] = None) -> List[Place]:
    """The attached boards, in bus and port order, as ``tovarctl --list`` lists them.

    `device` (a device string as for :class:`Board`) keeps only the board it selects. Opens no
    board; an empty list when none is attached.
    """
    selector = _device_string(device)
    handle = ctypes.c_void_p()
    if lib.tovarin_create(ctypes.byref(handle)) < 0 or not handle.value:
        raise NoMemoryError("cannot allocate a handle", code=-12)
    messages = _logging_trampoline(lambda: "")
    lib.tovarin_set_messages(handle.value, messages, None)
    try:
        capacity = 16
        while True:
            places = (_native.Place * capacity)()
            count = ctypes.c_uint32()
            code = lib.tovarin_list(handle.value, selector, places, capacity, ctypes.byref(count))
            if code < 0 or count.value <= capacity:
                break
            capacity = count.value
        if code == _native.E_NO_BOARD:
            return []
        if code < 0:
            raise _failure(handle.value, code, "programmed")
        return [Place(p.bus, p.device, _native.text(p.port)) for p in places[: count.value]]
    finally:
        lib.tovarin_close(handle.value)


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


class _SigintGuard:
    """While the main thread waits for a call: SIGINT cancels the call instead of raising."""

    def __init__(self, handle: int, active: bool) -> None:
        self.handle = handle
        self.active = active
        self.interrupted = False
        self.previous: Any = None

    def _on_sigint(self, _signum: int, _frame: Any) -> None:
        # A second Ctrl-C while the call stops is the same request: the handle is still in use.
        self.interrupted = True
        lib.tovarin_cancel(self.handle)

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

    ``Board()`` opens the only attached board; ``Board("1-4.2")`` (a port path) or
    ``Board("3:17")`` (bus and device, as lsusb prints them) or ``Board(place)`` chooses one.

    Every operation raises a subclass of :class:`tovarin.Error` when the board or the library
    fails, and ValueError (or TypeError) for a bad argument, before anything is sent. Long
    operations take ``progress=``, a callable ``progress(done, total, label)``; an exception
    it raises cancels the operation at its next exchange and propagates.

    Ctrl-C during an operation called from the main thread lets the exchange in progress
    finish, stops the operation and raises KeyboardInterrupt, naming the flash range left
    partly programmed or erased in its message and its ``unfinished`` attribute; the board
    stays usable. Such calls run the library on a helper thread while the main thread waits,
    so progress callbacks then run on that helper thread.

    A Board may be shared between threads: its operations take turns. Different boards, each
    driven from its own thread, run in parallel.
    """

    def __init__(self, device: Union[str, Place, None] = None) -> None:
        """Opens the board that `device` names (None: the only attached one)."""
        selector = _device_string(device)
        self._lock = threading.Lock()
        self._handle_lock = threading.Lock()
        self._handle: Optional[int] = None
        self._calling: Optional[int] = None
        self._level: Optional[int] = None
        self._progress: Optional[Progress] = None
        self._callback_error: Optional[BaseException] = None
        self._last_progress: Optional[Tuple[int, int, str]] = None
        self._port = device if isinstance(device, str) else ""
        #: Where the open board sits (a :class:`Place`).
        self.place: Optional[Place] = None
        handle = ctypes.c_void_p()
        if lib.tovarin_create(ctypes.byref(handle)) < 0 or not handle.value:
            raise NoMemoryError("cannot allocate a board's handle", code=-12)
        self._handle = handle.value
        self._messages = _logging_trampoline(lambda: self._port)
        self._on_progress = _native.PROGRESS_FN(self._progress_trampoline)
        lib.tovarin_set_messages(self._handle, self._messages, None)
        try:
            self._call("open", lib.tovarin_connect, selector)
        except BaseException:
            self.close()
            raise
        place = _native.Place()
        if lib.tovarin_place_of(self._handle, ctypes.byref(place)) == 0:
            self.place = Place(place.bus, place.device, _native.text(place.port))
            self._port = self.place.port

    # The library calls.

    def _progress_trampoline(self, _user: Any, done: int, total: int, label: bytes) -> None:
        callback = self._progress
        if callback is None or self._callback_error is not None:
            return
        self._last_progress = (done, total, _native.text(label))
        try:
            callback(*self._last_progress)
        except BaseException as error:  # whatever it is, it ends the operation
            self._callback_error = error
            lib.tovarin_cancel(self._handle)

    def _invoke(self, function: Callable[..., int], args: Tuple[Any, ...]) -> int:
        self._calling = threading.get_ident()
        try:
            return function(self._handle, *args)
        finally:
            self._calling = None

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
        raised: Optional[BaseException] = None
        go.set()
        while True:
            try:
                while not done.wait(_POLL_SECONDS):
                    pass
                break
            except BaseException as caught:  # from a program's own SIGINT handler
                raised = raised or caught
                lib.tovarin_cancel(self._handle)
        worker.join()
        if "error" in outcome:
            raise outcome["error"]
        return outcome["code"], raised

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
        if self._calling == threading.get_ident():
            raise RuntimeError(
                f"{operation}: a progress callback cannot use the board it reports on"
            )
        with self._lock:
            if self._handle is None:
                raise NotOpenError("the board is closed", code=-16)
            handle = self._handle
            level = _library_level()
            if level != self._level:
                lib.tovarin_set_message_level(handle, level)
                self._level = level
            self._progress = progress
            self._callback_error = None
            self._last_progress = None
            if progress is not None:
                lib.tovarin_set_progress(handle, self._on_progress, None)
            raised: Optional[BaseException] = None
            try:
                on_main = threading.current_thread() is threading.main_thread()
                with _SigintGuard(handle, on_main) as guard:
                    if on_main:
                        code, raised = self._invoke_waiting(function, args)
                    else:
                        code = self._invoke(function, args)
                    failure = _failure(handle, code, change, received) if code < 0 else None
                # Decided once SIGINT raises again: a later one cannot request a cancel.
                asked = guard.interrupted or raised is not None or self._callback_error is not None
                if asked and code != _native.E_CANCELLED:
                    # The request outlived the call: the next call would take it for its own.
                    lib.tovarin_withdraw_cancel(handle)
            finally:
                if progress is not None:
                    lib.tovarin_set_progress(handle, _NO_PROGRESS, None)
                self._progress = None
            callback_error, self._callback_error = self._callback_error, None
        if guard.interrupted:
            cancelled = code == _native.E_CANCELLED
            raise interrupted(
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
                raise cause
        if failure is not None:
            raise failure

    # Opening and closing.

    def close(self) -> None:
        """Closes the board (after an operation another thread runs on it). Idempotent."""
        with self._lock, self._handle_lock:
            if self._handle is not None:
                lib.tovarin_close(self._handle)
                self._handle = None

    @property
    def closed(self) -> bool:
        """True once the board is closed."""
        return self._handle is None

    def __enter__(self) -> "Board":
        """The board itself; the ``with`` block's end closes it."""
        return self

    def __exit__(self, *_exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # the interpreter may be shutting down
            pass

    def __repr__(self) -> str:
        where = f"port {self.place.port}" if self.place else "not open"
        return f"<tovarin.Board {where}{' (closed)' if self.closed else ''}>"

    def cancel(self) -> None:
        """Stops the running operation at its next exchange, from any thread; it then raises
        :class:`tovarin.CancelledError`. With none running, the board's next operation stops
        before it sends anything."""
        with self._handle_lock:
            if self._handle is not None:
                lib.tovarin_cancel(self._handle)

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
                entries.append(Slot(number, "unreadable", error=error))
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
        buffer = ctypes.create_string_buffer(length)
        if length:
            self._call(
                f"read_memory({address:#x}, {length})",
                lib.tovarin_readmem,
                buffer,
                length,
                address,
                progress=progress,
                received=buffer,
            )
        return buffer.raw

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
        buffer = ctypes.create_string_buffer(length)
        if length:
            self._call(
                f"read_flash({address:#x}, {length})",
                lib.tovarin_readflash,
                buffer,
                length,
                address,
                progress=progress,
                received=buffer,
            )
        return buffer.raw

    def read_slot(self, slot: int, *, progress: Optional[Progress] = None) -> bytes:
        """The whole slot, 1,048,576 bytes (``tovarctl --readslot``)."""
        number = _slot(slot)
        buffer = ctypes.create_string_buffer(_native.SLOT_BYTES)
        self._call(
            f"read_slot({number})",
            lib.tovarin_readflash,
            buffer,
            _native.SLOT_BYTES,
            number * _native.SLOT_BYTES,
            progress=progress,
            received=buffer,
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
