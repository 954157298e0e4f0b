"""tovarin.labgrid on this host: the README's example run by labgrid's pytest plugin on an
emulated board found through udev, how a board is matched, and the driver's operations,
each checked against the emulated board's flash."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import PYTHON_DIR, emulator_path, tovarctl_path
from loopback_exporter import require_labgrid
from patterns import pattern, reference_slot_image
from tovarin import FLASH_BYTES, SECTOR_BYTES, SLOT_BYTES

EXAMPLES = PYTHON_DIR / "examples" / "labgrid"
SLOT3 = 3 * SLOT_BYTES
# A core of one sector and a ROM behind it: the emulated board programs it in a second or two.
RBF = pattern(50000, seed=5)
ROM = pattern(3000, seed=6)

pytestmark = pytest.mark.usefixtures("_labgrid")


@pytest.fixture
def _labgrid() -> None:
    require_labgrid()


def _pytest() -> str:
    return shutil.which("pytest-3") or pytest.fail("pytest-3 is missing")


def _flash_images(folder: Path, count: int) -> list[Path]:
    images = []
    for board in range(1, count + 1):
        image = folder / f"flash{board}.img"
        image.write_bytes(pattern(FLASH_BYTES, seed=board))
        images.append(image)
    return images


def test_the_example_programs_the_board_it_finds_by_serial_number(tmp_path):
    rbf = RBF
    lab = tmp_path / "lab"
    lab.mkdir()
    for name in ("board.yaml", "test_program.py"):
        shutil.copy(EXAMPLES / name, lab / name)
    (lab / "core.rbf").write_bytes(rbf)
    first, second = _flash_images(tmp_path, 2)
    # The serial number the example looks for is the second board's.
    command = [str(emulator_path()), "--boards", "2", "--flash", str(tmp_path / "flash%d.img")]
    command += ["--board", "1", "--serial", "TVR0007", "--board", "2", "--serial", "TVR0001"]
    command += ["--", _pytest(), "-p", "no:cacheprovider", "--lg-env", "board.yaml"]
    command += ["test_program.py"]
    env = dict(os.environ)
    env["PATH"] = f"{tovarctl_path().parent}{os.pathsep}{env['PATH']}"
    env["PYTHONPATH"] = str(PYTHON_DIR)
    done = subprocess.run(command, cwd=lab, env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "1 passed" in done.stdout

    expected = reference_slot_image(rbf)
    board = second.read_bytes()
    untouched = pattern(FLASH_BYTES, seed=2)
    assert board[SLOT3 : SLOT3 + len(expected)] == expected
    assert board[:SLOT3] == untouched[:SLOT3]
    assert board[SLOT3 + len(expected) :] == untouched[SLOT3 + len(expected) :]
    assert first.read_bytes() == pattern(FLASH_BYTES, seed=1)


def test_a_board_is_matched_by_serial_number_id_path_or_port_within_its_usb_id(emulator):
    cases = [
        ({"ID_SERIAL_SHORT": "TVR0001"}, None, [True, "1-2", "TVR0001"]),
        ({"ID_PATH": "pci-0000:00:14.0-usb-0:2"}, None, [True, "1-2", "TVR0001"]),
        ({"sys_name": "1-2"}, None, [True, "1-2", "TVR0001"]),
        ({"sys_name": "1-1"}, None, [True, "1-1", "TVR0007"]),
        ({"ID_SERIAL_SHORT": "TVR0001"}, "1209:0002", [False, None, None]),
        ({"ID_SERIAL_SHORT": "TVR0001"}, "1209:0001", [True, "1-2", "TVR0001"]),
        ({"ID_SERIAL_SHORT": "TVR0099"}, None, [False, None, None]),
    ]
    run = emulator.run(
        f"""
        import json
        from labgrid import Target
        from tovarin.labgrid import TovarinBoard, library_usb_id
        print(json.dumps(library_usb_id()))
        for number, (match, usb_id, _expected) in enumerate({cases!r}):
            board = TovarinBoard(Target(f"board{{number}}"), None, match=match, usb_id=usb_id)
            print(json.dumps([board.avail, board.path, board.serial]))
        """,
        "--boards",
        "2",
        "--board",
        "1",
        "--serial",
        "TVR0007",
        "--board",
        "2",
        "--serial",
        "TVR0001",
    )
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    version = subprocess.run(
        [str(tovarctl_path()), "--json", "--version"], capture_output=True, text=True, check=True
    )
    assert lines[0] == json.loads(version.stdout)["usb_id"]
    assert lines[1:] == [expected for _match, _usb_id, expected in cases]


@pytest.mark.parametrize("usb_id", ["1209", "1209:1", "12o9:0001", "1209:00001"])
def test_a_malformed_usb_id_is_refused(usb_id):
    from labgrid import Target  # pylint: disable=import-outside-toplevel
    from tovarin.labgrid import TovarinBoard  # pylint: disable=import-outside-toplevel

    with pytest.raises(ValueError, match="vvvv:pppp"):
        TovarinBoard(Target("board"), None, match={"sys_name": "1-1"}, usb_id=usb_id)


def test_the_driver_programs_and_starts_the_board(emulator, tmp_path):
    rbf, rom = RBF, ROM
    emulator.put("core.rbf", rbf)
    emulator.put("core.rom", rom)
    image = pattern(140000, seed=9)
    emulator.put("image.bin", image)
    (flash,) = _flash_images(tmp_path, 1)
    before = bytearray(flash.read_bytes())
    before[7 * SLOT_BYTES : 7 * SLOT_BYTES + SECTOR_BYTES] = b"\xff" * SECTOR_BYTES  # slot 7 erased
    flash.write_bytes(before)
    # tovarctl only from the environment's tools: key; the scripts' PATH has none.
    (tmp_path / "env.yaml").write_text(
        "targets:\n"
        "  main:\n"
        "    resources:\n"
        "      TovarinBoard:\n"
        "        match:\n"
        "          sys_name: 1-1\n"
        "    drivers:\n"
        "      TovarinDriver:\n"
        "        slot: 5\n"
        f"tools:\n  tovarctl: {tovarctl_path()}\n"
        "imports:\n  - tovarin.labgrid\n"
    )
    run = emulator.run(
        """
        import json
        from labgrid import Environment
        from tovarin.labgrid import BoardError

        tovarin = Environment("env.yaml").get_target("main").get_driver("TovarinDriver")
        tovarin.program_core(4, "core.rbf", "core.rom")
        tovarin.load("image.bin")  # a slot image into slot 5
        tovarin.load("core.rbf")  # a bitstream into slot 5, over the image
        slots = [[s.slot, s.state, s.size] for s in tovarin.slots()]
        started = tovarin.start(4)
        failures = []
        for call in (lambda: tovarin.start(7), lambda: tovarin.load("core.rom"),
                     lambda: tovarin.start(16), lambda: tovarin.load("missing.rbf")):
            try:
                call()
            except BoardError as error:
                failures.append([error.kind, error.message, error.option])
            except (ValueError, FileNotFoundError) as error:
                failures.append([type(error).__name__])
        print(json.dumps({"slots": slots, "started": started, "failures": failures}))
        """,
        "--flash",
        str(flash),
        "--serial",
        "TVR0001",
        timeout=300,
    )
    result = json.loads(run.stdout.splitlines()[-1])
    expected = before
    for address, data in (
        (4 * SLOT_BYTES, reference_slot_image(rbf, rom)),
        (5 * SLOT_BYTES, image + b"\xff" * (-len(image) % SECTOR_BYTES)),  # three sectors
        (5 * SLOT_BYTES, reference_slot_image(rbf)),  # the first of them again
    ):
        expected[address : address + len(data)] = data
    assert flash.read_bytes() == bytes(expected)

    assert result["slots"][4] == [4, "core", len(rbf) + 3]
    assert result["slots"][5] == [5, "core", len(rbf) + 3]
    assert result["slots"][7] == [7, "empty", 0]
    assert result["started"] == len(rbf) + 3
    assert result["failures"] == [
        ["no_core", "slot 7 holds no core", "--start"],
        ["ValueError"],
        ["ValueError"],
        ["FileNotFoundError"],
    ]


def test_tovarin_needs_labgrid_only_for_tovarin_labgrid():
    # labgrid made unimportable, as on a machine without python3-labgrid.
    script = (
        "import sys\n"
        "sys.modules['labgrid'] = None\n"
        "import tovarin\n"
        "try:\n"
        "    import tovarin.labgrid\n"
        "except ImportError as error:\n"
        "    print('ImportError', error.name.split('.')[0])\n"
    )
    env = {**os.environ, "PYTHONPATH": str(PYTHON_DIR)}
    done = subprocess.run(
        ["/usr/bin/python3", "-c", script], env=env, capture_output=True, text=True, timeout=60
    )
    assert (done.returncode, done.stdout, done.stderr) == (0, "ImportError labgrid\n", "")


def _installed_labgrid_modules(root: Path) -> list[str]:
    return sorted(path.name for path in root.rglob("tovarin/labgrid/*.py"))


def test_cmake_install_and_pip_install_tovarin_labgrid(tmp_path):
    modules = sorted(path.name for path in (PYTHON_DIR / "tovarin" / "labgrid").glob("*.py"))
    root = tmp_path / "root"
    command = [os.environ.get("CMAKE", "cmake"), "--install", os.environ["TOVARIN_BUILD_DIR"]]
    command += ["--prefix", "/usr", "--component", "python3-tovarin"]
    subprocess.run(
        command, env={**os.environ, "DESTDIR": str(root)}, check=True, capture_output=True
    )
    assert _installed_labgrid_modules(root) == modules

    tree = tmp_path / "clone"
    shutil.copy(PYTHON_DIR.parent / "CMakeLists.txt", tree.parent / "CMakeLists.txt")
    shutil.copytree(
        PYTHON_DIR / "tovarin", tree / "tovarin", ignore=shutil.ignore_patterns("__pycache__")
    )
    for name in ("pyproject.toml", "setup.py", "_version.py.in"):
        shutil.copy(PYTHON_DIR / name, tree / name)
    venv = tmp_path / "venv"
    subprocess.run(
        ["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True
    )
    done = subprocess.run(
        [str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", str(tree)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert _installed_labgrid_modules(venv / "lib") == modules


def test_the_readme_shows_the_examples_as_they_are():
    import yaml  # pylint: disable=import-outside-toplevel

    readme = (PYTHON_DIR.parent / "README.md").read_text()
    section = readme.split("\n## In a board farm\n", 1)[1].split("\n## ", 1)[0]
    (environment,) = re.findall(r"^```yaml\n(.*?)^```$", section, re.M | re.S)
    (test,) = re.findall(r"^```python\n(.*?)^```$", section, re.M | re.S)
    assert yaml.safe_load(environment) == yaml.safe_load((EXAMPLES / "board.yaml").read_text())
    # The example's file, less its docstring.
    assert test == (EXAMPLES / "test_program.py").read_text().split('"""\n\n', 1)[1]


@pytest.mark.slow
def test_the_driver_reads_and_erases_a_whole_slot(emulator, tmp_path):
    (flash,) = _flash_images(tmp_path, 1)
    before = flash.read_bytes()
    (tmp_path / "env.yaml").write_text(
        "targets:\n  main:\n    resources:\n      TovarinBoard:\n        match:\n"
        "          sys_name: 1-1\n    drivers:\n      TovarinDriver: {}\n"
        f"tools:\n  tovarctl: {tovarctl_path()}\nimports:\n  - tovarin.labgrid\n"
    )
    emulator.run(
        """
        from labgrid import Environment

        tovarin = Environment("env.yaml").get_target("main").get_driver("TovarinDriver")
        tovarin.read_slot(4, "slot4.bin")
        tovarin.erase_slot(9)
        """,
        "--flash",
        str(flash),
        timeout=300,
    )
    assert (emulator.folder / "slot4.bin").read_bytes() == before[4 * SLOT_BYTES : 5 * SLOT_BYTES]
    expected = bytearray(before)
    expected[9 * SLOT_BYTES : 10 * SLOT_BYTES] = b"\xff" * SLOT_BYTES
    assert flash.read_bytes() == bytes(expected)
