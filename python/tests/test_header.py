"""The package's copy of tovarin.h (constants, codes, levels, phases, structs, prototypes)
against the header itself, read here from the source tree: a value that differs, or one the
header gains and the package lacks, fails."""

from __future__ import annotations

import ctypes
import re

import pytest

import tovarin
from conftest import PYTHON_DIR
from tovarin import _board, _errors, _native

HEADER = PYTHON_DIR.parent / "libtovarin" / "include" / "tovarin.h"
# The package's own constants, which the header does not hold.
PACKAGE_ONLY = {"RAM_BYTES", "SLOT_HEADER_BYTES"}


def _declarations() -> str:
    """The header without its comments."""
    return re.sub(r"/\*.*?\*/|//[^\n]*", " ", HEADER.read_text(), flags=re.S)


def _number(text: str) -> int:
    return int(text.rstrip("uU"), 0)


def header_defines() -> dict[str, int]:
    """The numeric #defines, less the TOVARIN_ prefix. The compile-time version is a C
    program's; Python asks the loaded library (tovarin.library_version())."""
    found = re.findall(r"^#define\s+TOVARIN_(\w+)\s+(-?(?:0x[0-9a-fA-F]+|\d+)[uU]?)\s*$",
                       _declarations(), re.M)
    return {name: _number(value) for name, value in found if "VERSION" not in name}


def header_enums() -> dict[str, dict[str, int]]:
    """Each enum's entries, less the TOVARIN_ prefix, with the values C gives them."""
    enums = {}
    for name, body in re.findall(r"\benum\s+(tovarin_\w+)\s*\{(.*?)\}", _declarations(), re.S):
        entries, value = {}, -1
        for entry in filter(None, (part.strip() for part in body.split(","))):
            found = re.fullmatch(r"TOVARIN_(\w+)(?:\s*=\s*(-?\w+))?", entry)
            assert found, f"enum {name}: cannot read {entry!r}"
            value = _number(found.group(2)) if found.group(2) else value + 1
            entries[found.group(1)] = value
        enums[name] = entries
    return enums


def header_structs() -> dict[str, list[tuple[str, str, int | None]]]:
    """Each struct's fields: name, C type, array length (a number, or a #define's)."""
    defines = header_defines()

    def length(text: str) -> int:
        return defines[text.removeprefix("TOVARIN_")] if text.startswith("TOVARIN_") else _number(text)

    structs = {}
    for name, body in re.findall(
        r"typedef\s+struct\s+(tovarin_\w+)\s*\{(.*?)\}\s*\1\s*;", _declarations(), re.S
    ):
        fields = re.findall(r"(\w+)\s+(\w+)\s*(?:\[\s*(\w+)\s*\])?\s*;", body)
        structs[name] = [(field, c_type, length(n) if n else None) for c_type, field, n in fields]
    return structs


def _c_type(declaration: str) -> str:
    """The type of a parameter declaration ("const tovarin_board* board": "tovarin_board*"),
    without const, which does not change how ctypes passes it."""
    words = declaration.replace("*", " * ").split()
    if len(words) > 1 and words[-1] != "*":
        words = words[:-1]  # the parameter's name
    return "".join(word for word in words if word != "const")


def header_functions() -> dict[str, tuple[str, list[str]]]:
    """Each exported function: its result type and its parameters' types."""
    functions = {}
    for result, name, parameters in re.findall(
        r"TOVARIN_API\s+([\w\s\*]+?)\s*\b(tovarin_\w+)\s*\(([^)]*)\)\s*;", _declarations()
    ):
        types = [_c_type(p) for p in parameters.split(",") if p.strip() not in ("", "void")]
        functions[name] = (_c_type(result + " x"), types)
    return functions


def header_callbacks() -> dict[str, tuple[str, list[str]]]:
    """Each callback typedef: its result type and its parameters' types."""
    return {
        name: (_c_type(result + " x"), [_c_type(p) for p in parameters.split(",")])
        for result, name, parameters in re.findall(
            r"typedef\s+(\w+)\s*\(\s*\*\s*(tovarin_\w+)\s*\)\s*\(([^)]*)\)\s*;", _declarations()
        )
    }


PLAIN = {
    "void": None,
    "int": ctypes.c_int,
    "char": ctypes.c_char,
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "uint32_t": ctypes.c_uint32,
    "size_t": ctypes.c_size_t,
}
STRUCTS = {
    "tovarin_place": _native.Place,
    "tovarin_board_entry": _native.BoardEntry,
    "tovarin_status": _native.StatusFlags,
    "tovarin_slot": _native.SlotInfo,
    "tovarin_difference": _native.Difference,
}
CALLBACKS = {
    "tovarin_message_fn": _native.MESSAGE_FN,
    "tovarin_phase_progress_fn": _native.PHASE_PROGRESS_FN,
}


def accepted(c_type: str) -> set:
    """The ctypes types that pass a value of `c_type` as the C function takes it."""
    if c_type in PLAIN:
        return {PLAIN[c_type]}
    if c_type in CALLBACKS:
        return {CALLBACKS[c_type]}
    if c_type in ("char*", "void*"):
        return {ctypes.c_char_p if c_type == "char*" else ctypes.c_void_p}
    if c_type == "uint8_t*":  # buffers go as char pointers, single bytes as uint8 pointers
        return {ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint8)}
    if c_type == "tovarin_board*":  # opaque: the handle is a plain pointer
        return {ctypes.c_void_p}
    if c_type == "tovarin_board**":
        return {ctypes.POINTER(ctypes.c_void_p)}
    if c_type.endswith("*") and c_type[:-1] in PLAIN:
        return {ctypes.POINTER(PLAIN[c_type[:-1]])}
    if c_type.endswith("*") and c_type[:-1] in STRUCTS:
        return {ctypes.POINTER(STRUCTS[c_type[:-1]])}
    return set()


def test_the_header_is_read_whole():
    # The parsers above find what the header plainly holds; an empty or half reading would
    # make the comparisons below pass for nothing.
    enums = header_enums()
    assert {"tovarin_code", "tovarin_level", "tovarin_slot_state", "tovarin_phase"} <= set(enums)
    assert enums["tovarin_code"]["E_TIMEOUT"] == -5 and enums["tovarin_phase"]["PHASE_ERASING"] == 4
    assert header_defines()["SLOT_BYTES"] == 1 << 20
    assert header_structs()["tovarin_place"][2] == ("port", "char", 48)
    assert header_structs()["tovarin_board_entry"] == [
        ("place", "tovarin_place", None),
        ("serial", "char", 127),
    ]
    assert header_functions()["tovarin_readflash"] == (
        "int",
        ["tovarin_board*", "uint8_t*", "uint32_t", "uint32_t"],
    )
    assert header_callbacks()["tovarin_message_fn"] == ("void", ["void*", "int", "char*"])


def test_constants_and_codes_are_the_headers():
    header = dict(header_defines())
    for name, entries in header_enums().items():
        if name != "tovarin_phase":
            header.update(entries)
    package = {
        name: value
        for name, value in vars(_native).items()
        if re.fullmatch(r"[A-Z][A-Z0-9_]*", name) and type(value) is int
    }
    assert {name: package.get(name) for name in header} == header
    assert set(package) - set(header) == PACKAGE_ONLY


def test_phases_are_the_headers():
    phases = header_enums()["tovarin_phase"]
    assert {phase.name: phase.value for phase in tovarin.Phase} == {
        name.removeprefix("PHASE_"): value for name, value in phases.items()
    }
    # Each has its label, as the library names it.
    assert set(_board._LABELS) == set(phases.values())
    assert tovarin.Phase.PROGRAMMING.label == "Flashing"
    assert tovarin.Phase.ERASING.label == "Erasing"


def test_every_code_has_its_exception_class_and_every_level_a_logging_level():
    library = ctypes.CDLL(str(_native.path))
    library.tovarin_error_name.restype = ctypes.c_char_p
    library.tovarin_strerror.restype = ctypes.c_char_p
    enums = header_enums()
    for name, code in enums["tovarin_code"].items():
        # Each code has its text in plain English too.
        assert library.tovarin_strerror(code) != library.tovarin_strerror(1), name
        if code == 0:
            continue
        error = _errors.error_class(code)("message")
        assert type(error) is not tovarin.Error, name
        assert error.code == code, name
        # The kind is the library's name of the code, as tovarctl --json gives it.
        assert error.kind == library.tovarin_error_name(code).decode(), name
    assert set(_board._LOG_LEVELS) == set(enums["tovarin_level"].values())
    assert set(_board._STATES) == set(enums["tovarin_slot_state"].values())


@pytest.mark.parametrize("struct", sorted(STRUCTS))
def test_structs_have_the_headers_layout(struct):
    fields = []
    for name, c_type in STRUCTS[struct]._fields_:
        length = getattr(c_type, "_length_", None)
        base = c_type._type_ if length is not None else c_type
        fields.append((name, base, length))
    assert fields == [
        (name, PLAIN.get(c_type) or STRUCTS[c_type], length)
        for name, c_type, length in header_structs()[struct]
    ]


def test_prototypes_and_callbacks_are_the_headers():
    functions = header_functions()
    wrong = []
    for name, (restype, argtypes) in _native._PROTOTYPES.items():
        assert name in functions, f"{name} is not in tovarin.h"
        result, parameters = functions[name]
        if restype not in accepted(result) or len(argtypes) != len(parameters):
            wrong.append(name)
        wrong += [f"{name} #{i}" for i, (a, p) in enumerate(zip(argtypes, parameters))
                  if a not in accepted(p)]
    callbacks = header_callbacks()
    for name, fn in CALLBACKS.items():
        result, parameters = callbacks[name]
        if fn._restype_ not in accepted(result) or [
            a for a, p in zip(fn._argtypes_, parameters, strict=True) if a not in accepted(p)
        ]:
            wrong.append(name)
    assert wrong == []
