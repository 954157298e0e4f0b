"""tovarin.labgrid on a board of another host: an exporter host on the loopback address (an
sshd of the test's own under tovarin-emu, see loopback_exporter), reached through labgrid's
SSH connection, with the files sent by labgrid's ManagedFile. The README's example through
it, the exporter's export of each board and the driver's operations on it, and failures as
labgrid exceptions; each checked against the emulated board's flash."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import textwrap
from pathlib import Path

import pytest

from conftest import PYTHON_DIR, tovarctl_path
from loopback_exporter import exporters, require_labgrid
from patterns import pattern, reference_slot_image
from tovarin import FLASH_BYTES, SECTOR_BYTES, SLOT_BYTES

EXAMPLES = PYTHON_DIR / "examples" / "labgrid"
RBF = pattern(50000, seed=5)  # one sector's core
ROM = pattern(3000, seed=6)
SLOT3 = 3 * SLOT_BYTES


@pytest.fixture
def client(tmp_path: Path) -> Path:
    """The client's folder; the exporter cannot see into it."""
    require_labgrid()
    folder = tmp_path / "client"
    folder.mkdir()
    return folder


@pytest.fixture
def exporter(tmp_path: Path, client: Path):
    yield from exporters(tmp_path, client)


def _flash(path: Path, seed: int) -> bytes:
    data = pattern(FLASH_BYTES, seed=seed)
    path.write_bytes(data)
    return data


def _environment(folder: Path, resources: str = "{}") -> Path:
    """An environment with tovarctl from its tools: key and the given resources."""
    path = folder / "env.yaml"
    path.write_text(
        f"targets:\n  main:\n    resources: {resources}\n"
        f"tools:\n  tovarctl: {tovarctl_path()}\n"
        "imports:\n  - tovarin.labgrid\n"
    )
    return path


def _changed(before: bytes, after: bytes) -> list:
    """The sectors in which two flash images differ."""
    return [
        address
        for address in range(0, FLASH_BYTES, SECTOR_BYTES)
        if before[address : address + SECTOR_BYTES] != after[address : address + SECTOR_BYTES]
    ]


def test_the_example_programs_a_board_on_an_exporter(tmp_path, client, exporter):
    import yaml  # pylint: disable=import-outside-toplevel

    before = _flash(tmp_path / "flash.img", seed=3)
    host = exporter("--serial", "TVR%04d", "--flash", str(tmp_path / "flash.img"))
    listening = host.listening()
    assert listening and all(address.startswith("127.0.0.1:") for address in listening)

    shutil.copy(EXAMPLES / "test_program.py", client)
    (client / "core.rbf").write_bytes(RBF)
    environment = yaml.safe_load((EXAMPLES / "remote-board.yaml").read_text())
    board = environment["targets"]["main"]["resources"]["NetworkTovarinBoard"]
    board.update(host=host.alias, path="1-1")
    environment["tools"]["tovarctl"] = str(tovarctl_path())
    (client / "remote.yaml").write_text(yaml.safe_dump(environment))
    # The core reaches the exporter only by being sent there.
    assert host.run("true").returncode == 0
    assert host.run(f"test -e {client / 'core.rbf'}").returncode == 1

    done = subprocess.run(
        ["pytest-3", "-p", "no:cacheprovider", "--lg-env", "remote.yaml", "test_program.py"],
        cwd=client,
        env={**os.environ, "PATH": host.path, "PYTHONPATH": str(PYTHON_DIR)},
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr + host.log()
    assert "1 passed" in done.stdout
    host.stop()
    assert host.processes() == set()

    after = (tmp_path / "flash.img").read_bytes()
    expected = reference_slot_image(RBF)
    assert after[SLOT3 : SLOT3 + len(expected)] == expected
    assert _changed(before, after) == [SLOT3]


EXPORT = """
    import json, os, sys
    os.environ["TOVARIN_LIBRARY"] = {library!r}
    os.environ["TOVARIN_SOCKETS"] = " ".join(f"pci-0000:00:14.0-usb-0:{{k}}" for k in (1, 2, 3))
    sys.path.insert(0, {python!r})
    from labgrid.remote import exporter
    from labgrid.remote.config import ResourceConfig
    from tovarin.labgrid.exporter import register

    register()
    exported = {{}}
    for group, resources in ResourceConfig(sys.argv[1]).data.items():
        for name, params in resources.items():
            cls = params.pop("cls", name)
            export = exporter.exports[cls](
                {{"cls": cls, "params": params}}, host=sys.argv[2], proxy=None, proxy_required=False
            )
            export.poll()
            exported[group] = export.data
    print(json.dumps(exported))
"""


@pytest.mark.slow
def test_the_exporter_exports_each_board_and_the_driver_drives_it(
    tmp_path, client, exporter, monkeypatch
):
    from labgrid import Environment  # pylint: disable=import-outside-toplevel
    from labgrid.factory import target_factory  # pylint: disable=import-outside-toplevel
    from labgrid.remote.common import ResourceEntry  # pylint: disable=import-outside-toplevel

    from tovarin.labgrid import BoardError  # pylint: disable=import-outside-toplevel

    first = _flash(tmp_path / "flash1.img", seed=1)
    second = _flash(tmp_path / "flash2.img", seed=2)
    host = exporter(
        "--boards", "2", "--serial", "TVR%04d", "--flash", str(tmp_path / "flash%d.img")
    )
    script = tmp_path / "export.py"
    library = os.environ.get("TOVARIN_LIBRARY", "")
    script.write_text(textwrap.dedent(EXPORT.format(library=library, python=str(PYTHON_DIR))))
    done = host.run(f"/usr/bin/python3 {script} {EXAMPLES / 'exporter.yaml'} {host.alias}")
    assert done.returncode == 0, done.stderr
    exported = json.loads(done.stdout.splitlines()[-1])

    assert sorted(exported) == ["tovarin-1", "tovarin-2", "tovarin-3"]
    for group, avail, path, serial, devnum in (
        ("tovarin-1", True, "1-1", "TVR0001", 2),
        ("tovarin-2", True, "1-2", "TVR0002", 3),
        ("tovarin-3", False, None, None, None),
    ):
        entry = exported[group]
        assert (entry["cls"], entry["avail"]) == ("NetworkTovarinBoard", avail)
        args = ResourceEntry(entry).args
        assert args == {
            "host": host.alias,
            "path": path,
            "serial": serial,
            "busnum": 1 if avail else None,
            "devnum": devnum,
            "vendor_id": 0x1209 if avail else None,
            "model_id": 0x0001 if avail else None,
        }

    # The client makes the resource from the export, as labgrid's client does for a place.
    monkeypatch.setenv("PATH", host.path)
    target = Environment(str(_environment(client))).get_target("main")
    args = ResourceEntry(exported["tovarin-1"]).args
    target_factory.make_resource(target, "NetworkTovarinBoard", "board", args)
    target_factory.make_driver(target, "TovarinDriver", None, {"slot": 2})
    tovarin = target.get_driver("TovarinDriver")

    rbf = client / "core (v2) it's.rbf"  # a name that the exporter's shell must not split
    rbf.write_bytes(RBF)
    (client / "core.rom").write_bytes(ROM)
    image = pattern(70000, seed=8)
    (client / "image.bin").write_bytes(image)
    tovarin.program_core(3, str(rbf), str(client / "core.rom"))
    tovarin.load(str(client / "image.bin"))  # a slot image into slot 2
    tovarin.read_slot(3, str(client / "slot3.bin"))
    tovarin.erase_slot(4)
    slots = tovarin.slots()
    started = tovarin.start(3)
    with pytest.raises(BoardError) as failed:
        tovarin.start(4)

    core = reference_slot_image(RBF, ROM)
    assert (client / "slot3.bin").read_bytes() == core + first[
        SLOT3 + len(core) : SLOT3 + SLOT_BYTES
    ]
    # A raw image's first three bytes are a slot header like any other.
    header = int.from_bytes(image[:3], "big")
    assert [(slot.state, slot.size) for slot in slots[2:5]] == [
        ("core", header),
        ("core", len(RBF) + 3),
        ("empty", 0),
    ]
    assert started == len(RBF) + 3
    assert (failed.value.kind, failed.value.message) == ("no_core", "slot 4 holds no core")
    assert sorted(path.name for path in client.iterdir()) == sorted(
        ["core (v2) it's.rbf", "core.rom", "env.yaml", "image.bin", "slot3.bin"]
    )

    host.stop()
    expected = bytearray(first)
    for address, data in (
        (SLOT3, core),
        (2 * SLOT_BYTES, image + b"\xff" * (-len(image) % SECTOR_BYTES)),
        (4 * SLOT_BYTES, b"\xff" * SLOT_BYTES),
    ):
        expected[address : address + len(data)] = data
    assert (tmp_path / "flash1.img").read_bytes() == bytes(expected)
    assert (tmp_path / "flash2.img").read_bytes() == second


@pytest.mark.parametrize(
    "fault, path, kind, message, unfinished",
    [
        (
            ["--withhold", "0x02:50"],
            "1-1",
            "timeout",
            "LIBUSB_ERROR_TIMEOUT",
            (SLOT3, SLOT3 + 0xFFFF),
        ),
        (
            ["--disconnect-after", "300"],
            "1-1",
            "board_left",
            "LIBUSB_ERROR_NO_DEVICE",
            (SLOT3, SLOT3 + 0xFFFF),
        ),
        (
            ["--corrupt-write", "0x300100"],
            "1-1",
            "mismatch",
            "verify failed at 00300100: wrote ",
            None,
        ),
        ([], "1-9", "no_board", "no Tovarin at 1-9", None),
    ],
)
def test_a_failure_on_the_exporter_is_a_labgrid_exception_naming_the_boards_failure(
    tmp_path, client, exporter, monkeypatch, fault, path, kind, message, unfinished
):
    from labgrid import Environment  # pylint: disable=import-outside-toplevel
    from labgrid.driver.exception import ExecutionError  # pylint: disable=import-outside-toplevel

    from tovarin.labgrid import BoardError  # pylint: disable=import-outside-toplevel

    before = _flash(tmp_path / "flash.img", seed=4)
    host = exporter("--flash", str(tmp_path / "flash.img"), *fault)
    monkeypatch.setenv("PATH", host.path)
    resource = f"{{NetworkTovarinBoard: {{host: {host.alias}, path: '{path}'}}}}"
    target = Environment(str(_environment(client, resource))).get_target("main")
    from labgrid.factory import target_factory  # pylint: disable=import-outside-toplevel

    target_factory.make_driver(target, "TovarinDriver", None, {})
    (client / "core.rbf").write_bytes(RBF)

    with pytest.raises(ExecutionError) as raised:
        target.get_driver("TovarinDriver").program_core(3, str(client / "core.rbf"))
    error = raised.value
    assert isinstance(error, BoardError)
    assert (error.kind, error.unfinished, error.port) == (kind, unfinished, path)
    assert message in error.message and error.message in str(error)
    assert error.option == (None if kind == "no_board" else "--flashrbf")
    if unfinished is not None:
        assert "00300000-0030ffff is only partly programmed; program it again" in str(error)

    host.stop()
    after = (tmp_path / "flash.img").read_bytes()
    # Nothing changed outside the core's sector.
    assert set(_changed(before, after)) <= {SLOT3}
    if kind == "mismatch":
        expected = bytearray(reference_slot_image(RBF))
        expected[0x100] ^= 0xFF  # the corrupted byte, written inverted
        assert after[SLOT3 : SLOT3 + SECTOR_BYTES] == bytes(expected)
