"""What the tests share: the programs of the build tree, scripts run against emulated boards,
flash and RAM images, and a slot image made without the library."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import textwrap
from dataclasses import dataclass
from pathlib import Path

import pytest

TESTS_DIR = Path(__file__).resolve().parent
PYTHON_DIR = TESTS_DIR.parent
# The package under test is the one beside the tests, as the scripts run under the emulator use.
sys.path.insert(0, str(PYTHON_DIR))

# The tests take the layout from the package, whose copy of tovarin.h test_header.py checks.
from tovarin import FLASH_BYTES

from patterns import pattern


def _build_file(variable: str, relative: str) -> Path:
    """A program of the build tree: from its variable, or beside TOVARIN_LIBRARY's build tree."""
    given = os.environ.get(variable)
    if given:
        return Path(given)
    library = os.environ.get("TOVARIN_LIBRARY")
    if not library:
        pytest.fail(f"set {variable}, or TOVARIN_LIBRARY to build/libtovarin/libtovarin.so.1")
    return Path(library).resolve().parents[1] / relative


def emulator_path() -> Path:
    return _build_file("TOVARIN_EMU", "emulator/usb/tovarin-emu")


def tovarctl_path() -> Path:
    return _build_file("TOVARCTL", "tovarctl/tovarctl")


def demo_core_path() -> Path:
    return _build_file("TOVARIN_DEMO_CORE", "emulator/usb/tovarin-demo-core")


def tovarctl_makeslot(tmp_path: Path, rbf: bytes, rom: bytes | None = None) -> bytes:
    """What `tovarctl --makeslot` writes for the same files."""
    folder = Path(tmp_path) / f"makeslot-{len(list(Path(tmp_path).glob('makeslot-*')))}"
    folder.mkdir()
    (folder / "core.rbf").write_bytes(rbf)
    command = [
        str(tovarctl_path()),
        "--makeslot",
        str(folder / "slot.bin"),
        str(folder / "core.rbf"),
    ]
    if rom is not None:
        (folder / "core.rom").write_bytes(rom)
        command.append(str(folder / "core.rom"))
    subprocess.run(command, check=True, capture_output=True, timeout=60)
    return (folder / "slot.bin").read_bytes()


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str
    report: str

    def packets(self, opcode: int, board: int = 1) -> int:
        """How many packets of `opcode` the board took, from the emulator's report."""
        part = self.report
        if "board 1 (port" in part:
            part = part.split(f"board {board} (port")[1].split("board ")[0]
        found = re.search(rf"^0x{opcode:02x} \S+ (\d+)$", part, re.M)
        return int(found.group(1)) if found else 0

    @property
    def total_packets(self) -> int:
        return int(re.search(r"^packets (\d+)$", self.report, re.M).group(1))


class Emulator:
    """Runs Python scripts under tovarin-emu, in the test's own folder."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.runs = 0

    def put(self, name: str, data: bytes) -> None:
        """A file for the scripts, which run in this folder."""
        (self.folder / name).write_bytes(data)

    def run(self, script: str, *options: str, timeout: float = 120, check: bool = True) -> Run:
        """Runs `script` (dedented) with the emulator's `options`; with `check`, a run that
        did not exit 0 fails the test, showing its output. The script has tovarin, and
        read(name), the bytes of a file put() there."""
        self.runs += 1
        script_file = self.folder / f"script{self.runs}.py"
        script_file.write_text(
            "import tovarin\n"
            "def read(name):\n"
            "    with open(name, 'rb') as file:\n"
            "        return file.read()\n" + textwrap.dedent(script)
        )
        report = self.folder / f"report{self.runs}.txt"
        command = [str(emulator_path()), "--report", str(report), *options, "--"]
        command += [sys.executable, str(script_file)]
        env = dict(os.environ)
        env["TOVARCTL"] = str(tovarctl_path())
        paths = [str(PYTHON_DIR), env.get("PYTHONPATH")]
        env["PYTHONPATH"] = os.pathsep.join(filter(None, paths))
        done = subprocess.run(
            command, cwd=self.folder, env=env, capture_output=True, text=True, timeout=timeout
        )
        run = Run(
            done.returncode,
            done.stdout,
            done.stderr,
            report.read_text() if report.exists() else "",
        )
        if check and run.returncode != 0:
            pytest.fail(
                f"exit {run.returncode}\n--- stdout\n{run.stdout}\n--- stderr\n{run.stderr}"
            )
        return run


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "slow: a whole slot or eight boards; a sanitized build leaves it out"
    )


@pytest.fixture(autouse=True)
def _drop_images(tmp_path: Path):
    """Flash and RAM images take 16 and 32 MiB each: none is kept after its test."""
    yield
    for image in tmp_path.glob("*.img"):
        image.unlink()


@pytest.fixture
def emulator(tmp_path: Path) -> Emulator:
    return Emulator(tmp_path)


@pytest.fixture
def flash(tmp_path: Path) -> Path:
    """A flash image filled with a pattern, so that erasing a byte or missing one shows."""
    image = tmp_path / "flash.img"
    image.write_bytes(pattern(FLASH_BYTES, seed=1))
    return image


@pytest.fixture(scope="session")
def demo_core(tmp_path_factory: pytest.TempPathFactory) -> tuple[bytes, bytes]:
    """The example core: its bitstream and ROM."""
    folder = tmp_path_factory.mktemp("demo-core")
    subprocess.run(
        [str(demo_core_path()), str(folder / "core.rbf"), str(folder / "core.rom")],
        check=True,
        capture_output=True,
        timeout=60,
    )
    return (folder / "core.rbf").read_bytes(), (folder / "core.rom").read_bytes()
