"""libtovarin.so.1 through ctypes: where it is found, and the C declarations of tovarin.h."""

from __future__ import annotations

import ctypes
import enum
import os

from ._version import __version__

#: Names a libtovarin.so.1 to load instead of the one the dynamic loader finds (a build tree's).
LIBRARY_VARIABLE = "TOVARIN_LIBRARY"
SONAME = "libtovarin.so.1"

# tovarin.h's constants, named as there without the TOVARIN_ prefix; a test compares them with
# the header, so that none is missing or differs.
SECTOR_BYTES = 0x10000
SLOT_BYTES = 0x100000
FLASH_BYTES = 0x1000000
SLOT_COUNT = 16
MIN_BITSTREAM = 39
MAX_BITSTREAM = 1048572
SERIAL_BYTES = 127
# The board's RAM; the library leaves ranges to the caller, and the board wraps addresses.
RAM_BYTES = 32 * 1024 * 1024
# The slot image's length header.
SLOT_HEADER_BYTES = 3

# enum tovarin_code
OK = 0
E_NO_BOARD = -1
E_SEVERAL_BOARDS = -2
E_NO_PERMISSION = -3
E_BUSY = -4
E_TIMEOUT = -5
E_TRANSFER = -6
E_BOARD_LEFT = -7
E_ERASE = -8
E_MISMATCH = -9
E_CANCELLED = -10
E_ARGUMENT = -11
E_NO_MEMORY = -12
E_USB = -13
E_NO_CORE = -14
E_REPLY = -15
E_NOT_OPEN = -16
E_IN_CALL = -17

# enum tovarin_level
LEVEL_ERROR = 0
LEVEL_NORMAL = 1
LEVEL_VERBOSE = 2
LEVEL_DEBUG = 3
LEVEL_USB = 4
LEVEL_COMMANDS = 5

# enum tovarin_slot_state
SLOT_EMPTY = 0
SLOT_CORE = 1
SLOT_UNREADABLE = 2


class Phase(enum.IntEnum):
    """The phase of a long operation that a progress report belongs to (enum tovarin_phase).

    A progress callback's `label` carries it as ``label.phase``. Each phase counts bytes,
    except ERASING, which counts sectors.
    """

    NONE = 0
    READING_RAM = 1  # read_memory: "Reading"
    WRITING_RAM = 2  # write_memory: "Writing"
    READING_FLASH = 3  # read_flash, read_slot: "Reading Flash"
    ERASING = 4  # the erase before programming, and erasing: "Erasing"
    PROGRAMMING = 5  # programming after its erase: "Flashing"
    VERIFYING = 6  # the read-back after programming: "Verifying"
    COMPARING = 7  # compare_flash, compare_slot, compare_core: "Comparing"

    @property
    def label(self) -> str:
        """The library's name of the phase, as a progress callback's `label` gives it."""
        return text(lib.tovarin_phase_label(self))


class Place(ctypes.Structure):
    _fields_ = [("bus", ctypes.c_uint8), ("device", ctypes.c_uint8), ("port", ctypes.c_char * 48)]


class BoardEntry(ctypes.Structure):
    _fields_ = [("place", Place), ("serial", ctypes.c_char * SERIAL_BYTES)]


class StatusFlags(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_int) for name in ("spiactive", "usbcap", "bricked", "cfgdone", "nstatus")
    ]


class SlotInfo(ctypes.Structure):
    _fields_ = [
        ("slot", ctypes.c_uint32),
        ("state", ctypes.c_int),
        ("size", ctypes.c_uint32),
        ("name", ctypes.c_char * 33),
    ]


class Difference(ctypes.Structure):
    _fields_ = [
        ("address", ctypes.c_uint32),
        ("count", ctypes.c_uint32),
        ("expected", ctypes.c_uint8),
        ("found", ctypes.c_uint8),
    ]


MESSAGE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)
PHASE_PROGRESS_FN = ctypes.CFUNCTYPE(
    None, ctypes.c_void_p, ctypes.c_int, ctypes.c_uint32, ctypes.c_uint32
)

_u8p = ctypes.POINTER(ctypes.c_uint8)
_u32 = ctypes.c_uint32
_u32p = ctypes.POINTER(ctypes.c_uint32)
_handle = ctypes.c_void_p
_int = ctypes.c_int
# Buffers go as char pointers: bytes pass without a copy, and string buffers take the replies.
_in = ctypes.c_char_p
_out = ctypes.c_char_p

_PROTOTYPES = {
    "tovarin_create": (_int, [ctypes.POINTER(_handle)]),
    "tovarin_connect": (_int, [_handle, ctypes.c_char_p]),
    "tovarin_close": (None, [_handle]),
    "tovarin_check_device": (_int, [ctypes.c_char_p]),
    "tovarin_list": (_int, [_handle, ctypes.c_char_p, ctypes.POINTER(Place), _u32, _u32p]),
    "tovarin_list_boards": (
        _int,
        [_handle, ctypes.c_char_p, ctypes.POINTER(BoardEntry), _u32, _u32p],
    ),
    "tovarin_place_of": (_int, [_handle, ctypes.POINTER(Place)]),
    "tovarin_serial_of": (_int, [_handle, _out, ctypes.c_size_t]),
    "tovarin_version": (ctypes.c_char_p, []),
    "tovarin_set_messages": (None, [_handle, MESSAGE_FN, ctypes.c_void_p]),
    "tovarin_set_message_level": (None, [_handle, _int]),
    "tovarin_set_phase_progress": (None, [_handle, PHASE_PROGRESS_FN, ctypes.c_void_p]),
    "tovarin_phase_label": (ctypes.c_char_p, [_int]),
    "tovarin_cancel": (None, [_handle]),
    "tovarin_withdraw_cancel": (None, [_handle]),
    "tovarin_error_code": (_int, [_handle]),
    "tovarin_error_message": (ctypes.c_char_p, [_handle]),
    "tovarin_error_line": (ctypes.c_char_p, [_handle]),
    "tovarin_error_name": (ctypes.c_char_p, [_int]),
    "tovarin_strerror": (ctypes.c_char_p, [_int]),
    "tovarin_unfinished_range": (_int, [_handle, _u32p, _u32p]),
    "tovarin_last_difference": (_int, [_handle, ctypes.POINTER(Difference)]),
    "tovarin_transferred": (_u32, [_handle]),
    "tovarin_getstatus": (_int, [_handle, ctypes.POINTER(StatusFlags)]),
    "tovarin_getversion": (_int, [_handle, _u8p, _u8p]),
    "tovarin_getcoreinfo": (_int, [_handle, _u32, ctypes.POINTER(SlotInfo)]),
    "tovarin_startcore": (_int, [_handle, _u32, _u32p]),
    "tovarin_setjtagslot": (_int, [_handle, _u32]),
    "tovarin_bootloader": (_int, [_handle]),
    "tovarin_readmem": (_int, [_handle, _out, _u32, _u32]),
    "tovarin_writemem": (_int, [_handle, _in, _u32, _u32]),
    "tovarin_readflash": (_int, [_handle, _out, _u32, _u32]),
    "tovarin_writeflash": (_int, [_handle, _in, _u32, _u32, _int]),
    "tovarin_eraseflash": (_int, [_handle, _u32, _u32]),
    "tovarin_compareflash": (_int, [_handle, _in, _u32, _u32, _u32p]),
    "tovarin_makeslot": (_int, [_in, _u32, _in, _u32, _out, _u32, _u32p]),
}


def _load() -> tuple[ctypes.CDLL, str]:
    # CDLL, not PyDLL: the GIL is released for every call, so threads drive boards in parallel.
    given = os.environ.get(LIBRARY_VARIABLE) or None
    name = given or SONAME
    try:
        library = ctypes.CDLL(name)
    except OSError as error:
        if given:
            hint = f"{LIBRARY_VARIABLE}={given!r} names no loadable libtovarin"
        else:
            hint = (
                f"{SONAME} was not found: install the libtovarin1 package (or the library "
                f"with cmake --install, then ldconfig), or set {LIBRARY_VARIABLE} to a build "
                f"tree's copy (build/libtovarin/{SONAME})"
            )
        raise ImportError(f"{hint} ({error})", name="tovarin") from error
    for function, (restype, argtypes) in _PROTOTYPES.items():
        try:
            entry = getattr(library, function)
        except AttributeError as error:
            raise ImportError(
                f"{name} lacks {function}: it is not libtovarin 1 of version {__version__} "
                "or later",
                name="tovarin",
            ) from error
        entry.restype = restype
        entry.argtypes = argtypes
    return library, name


lib, path = _load()


def text(raw: bytes | None) -> str:
    """A C string from the library; bytes that are not UTF-8 survive as surrogate escapes."""
    return "" if raw is None else raw.decode("utf-8", "surrogateescape")
