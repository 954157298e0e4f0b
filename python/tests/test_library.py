"""What needs no board: slot images, the library's lookup, the failure kinds, the documentation."""

from __future__ import annotations

import ctypes.util
import inspect
import os
import subprocess
import sys
from pathlib import Path

import pytest

from patterns import pattern, reference_slot_image
import tovarin
from conftest import PYTHON_DIR, tovarctl_makeslot
from tovarin import SLOT_BYTES


@pytest.mark.parametrize(
    "rbf_length, rom_length",
    [
        (39, None),  # the smallest core
        (1000, 300),
        (65533, None),  # header and bitstream fill one sector exactly
        (65533, 1),  # one ROM byte opens the next sector
        (1000, SLOT_BYTES - 1003),  # the ROM fills the slot to its last byte
        (1048572, None),  # the largest core
    ],
)
def test_slot_image_matches_the_reference_and_tovarctl(tmp_path, rbf_length, rom_length):
    rbf = pattern(rbf_length, seed=3)
    rom = None if rom_length is None else pattern(rom_length, seed=4)
    image = tovarin.make_slot_image(rbf, rom)
    assert image == reference_slot_image(rbf, rom or b"")
    assert image == tovarctl_makeslot(tmp_path, rbf, rom)


def test_slot_image_takes_any_bytes_like_object():
    rbf = pattern(100)
    assert tovarin.make_slot_image(bytearray(rbf), memoryview(b"rom")) == reference_slot_image(
        rbf, b"rom"
    )


@pytest.mark.parametrize(
    "rbf_length, rom_length, exception",
    [
        (38, 0, ValueError),
        (1048573, 0, ValueError),
        (1000, SLOT_BYTES - 1003 + 1, ValueError),  # one ROM byte past the slot's end
    ],
)
def test_slot_image_refuses_what_would_not_list_as_a_core(rbf_length, rom_length, exception):
    with pytest.raises(exception):
        tovarin.make_slot_image(bytes(rbf_length), bytes(rom_length))


def test_slot_image_refuses_text():
    with pytest.raises(TypeError):
        tovarin.make_slot_image("not bytes" * 10)


# The groups a program catches, and the kinds in each; a kind outside every group derives
# from Error itself.
GROUPS = {
    "BoardConnectionError": [
        "NoBoardError",
        "SeveralBoardsError",
        "BoardPermissionError",
        "BoardBusyError",
        "UsbError",
        "NotOpenError",
    ],
    "ExchangeError": ["BoardTimeoutError", "TransferError", "BoardLeftError", "ReplyError"],
    "FlashError": ["EraseError", "MismatchError"],
    "Error": ["CancelledError", "ArgumentError", "NoMemoryError", "NoCoreError"],
}


def test_each_kind_of_failure_sits_in_one_group_under_error():
    for group, kinds in GROUPS.items():
        base = getattr(tovarin, group)
        assert base is tovarin.Error or base.__bases__ == (tovarin.Error,)
        for kind in kinds:
            parents = [b for b in getattr(tovarin, kind).__bases__ if issubclass(b, tovarin.Error)]
            assert parents == [base], kind
    exported = {
        name
        for name in tovarin.__all__
        if isinstance(getattr(tovarin, name), type)
        and issubclass(getattr(tovarin, name), Exception)
    }
    # A new kind, or a new group, is placed here too.
    assert exported == set(GROUPS) | {kind for kinds in GROUPS.values() for kind in kinds}


def test_builtin_exceptions_catch_the_matching_kinds():
    assert issubclass(tovarin.BoardTimeoutError, TimeoutError)
    assert issubclass(tovarin.BoardPermissionError, PermissionError)
    assert issubclass(tovarin.ArgumentError, ValueError)


def test_error_text_names_the_unfinished_range():
    error = tovarin.EraseError("erase of sector 0x0031 failed", unfinished=(0x300000, 0x3FFFFF))
    assert str(error) == (
        "erase of sector 0x0031 failed; 00300000-003fffff is only partly programmed; "
        "program it again"
    )
    erased = tovarin.EraseError("x", unfinished=(0x300000, 0x3FFFFF), change="erased")
    assert str(erased).endswith("is only partly erased; erase it again")


def _python(code: str, **env: str | None) -> subprocess.CompletedProcess:
    environment = {k: v for k, v in os.environ.items() if k not in env}
    environment.update({k: v for k, v in env.items() if v is not None})
    environment["PYTHONPATH"] = str(PYTHON_DIR)
    return subprocess.run(
        [sys.executable, "-c", code], env=environment, capture_output=True, text=True, timeout=60
    )


def test_library_found_by_soname_on_the_loader_path():
    library = Path(os.environ["TOVARIN_LIBRARY"]).resolve()
    run = _python(
        "import tovarin; print(tovarin.library_version(), tovarin._native.path)",
        TOVARIN_LIBRARY=None,
        LD_LIBRARY_PATH=str(library.parent),
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [tovarin.__version__, "libtovarin.so.1"]


@pytest.mark.parametrize(
    "env, named",
    [
        ({"TOVARIN_LIBRARY": "/nonexistent/libtovarin.so.1"}, "TOVARIN_LIBRARY='/nonexistent/"),
        ({"TOVARIN_LIBRARY": "libc.so.6"}, "libc.so.6 lacks tovarin_"),
        ({"TOVARIN_LIBRARY": None, "LD_LIBRARY_PATH": None}, "install the libtovarin1 package"),
    ],
)
def test_a_missing_library_is_an_import_error_that_says_what_to_do(env, named):
    if "LD_LIBRARY_PATH" in env and ctypes.util.find_library("tovarin"):
        pytest.skip("libtovarin is installed on this machine")
    run = _python("import tovarin", **env)
    assert run.returncode == 1
    assert "ImportError: " in run.stderr and named in run.stderr, run.stderr


def test_package_version_is_the_projects():
    expected = os.environ.get("TOVARIN_PROJECT_VERSION")
    if not expected:
        pytest.skip("TOVARIN_PROJECT_VERSION is set by CTest")
    assert tovarin.__version__ == expected == tovarin.library_version()


def test_every_public_name_is_documented():
    undocumented = [
        name
        for name in tovarin.__all__
        if (inspect.isclass(getattr(tovarin, name)) or inspect.isfunction(getattr(tovarin, name)))
        and not inspect.getdoc(getattr(tovarin, name))
    ]
    undocumented += [
        f"Board.{name}"
        for name, member in inspect.getmembers(tovarin.Board)
        if not name.startswith("_") and not inspect.getdoc(member)
    ]
    assert undocumented == []
    assert (PYTHON_DIR / "tovarin" / "py.typed").exists()
