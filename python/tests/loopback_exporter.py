"""An exporter host on the loopback address: an sshd of the test's own, with keys made for it,
running under tovarin-emu so that the commands it runs reach the emulated boards.

The sshd and everything it runs live in a mount namespace of their own, in which the client's
folder is hidden behind an empty tmpfs (so a file reaches the "exporter" only when it is sent
there), /var/cache is a tmpfs (where labgrid puts the files it sends) and /run too (where sshd
wants its privilege separation folder). Only the loopback address listens; when the exporter
stops, every process it started has stopped too.
"""

from __future__ import annotations

import importlib.util
import os
import shlex
import signal
import socket
import subprocess
import time
from pathlib import Path
from typing import Dict, Iterable, Iterator, List, Optional, Sequence, Set, Tuple

import pytest

from conftest import emulator_path

SSHD = "/usr/sbin/sshd"
# The variables that put a command on the emulated bus; sshd gives its sessions a fresh
# environment, so they are handed on with SetEnv.
_BUS_VARIABLES = ("LD_PRELOAD", "UMOCKDEV_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS")


def _missing(what: str) -> None:
    # CI installs everything (scripts/install-deps): there a missing program is a failure.
    message = f"{what} is missing (scripts/install-deps installs it)"
    if os.environ.get("CI"):
        pytest.fail(message)
    pytest.skip(message)


def require(program: str) -> None:
    """Skips the test when `program` is missing, except in CI."""
    if not Path(program).exists():
        _missing(program)


def require_labgrid() -> None:
    """Skips the test when labgrid (python3-labgrid) is missing, except in CI."""
    if importlib.util.find_spec("labgrid") is None:
        _missing("labgrid (python3-labgrid)")


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


Process = Tuple[int, int]  # its id and its start time, which a reused id does not share


def _processes() -> Dict[int, Tuple[int, int, bytes]]:
    """Every process: its parent, its start time and its environment."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            environment = (entry / "environ").read_bytes()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2 :].split()
        found[int(entry.name)] = (int(fields[1]), int(fields[19]), b"\0" + environment)
    return found


def _exporter_processes(root: Optional[int], marker: str) -> Set[Process]:
    """The processes under `root`, and those whose environment holds `marker` (a NAME=value
    line): sshd runs each connection in a session of its own, which outlives it; and it
    writes its title over its own environment, so neither test alone finds them all."""
    table = _processes()
    found = set()
    if marker:
        needle = b"\0" + marker.encode() + b"\0"
        found = {
            pid for pid, (_parent, _start, environment) in table.items() if needle in environment
        }
    if root is not None and root in table:
        found.add(root)
    grown = True
    while grown:
        grown = False
        for pid, (parent, _start, _environment) in table.items():
            if parent in found and pid not in found:
                found.add(pid)
                grown = True
    return {(pid, table[pid][1]) for pid in found}


def _alive(processes: Set[Process]) -> Set[Process]:
    table = _processes()
    return {(pid, start) for pid, start in processes if pid in table and table[pid][1] == start}


def _listening_addresses(pids: Iterable[int]) -> Set[str]:
    """The TCP addresses ("127.0.0.1:40283") the processes listen on."""
    inodes = set()
    for pid in pids:
        try:
            for fd in Path(f"/proc/{pid}/fd").iterdir():
                target = os.readlink(fd)
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    addresses = set()
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        for line in Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            if fields[3] != "0A" or fields[9] not in inodes:  # 0A: LISTEN
                continue
            host, port = fields[1].split(":")
            raw = bytes.fromhex(host)
            if width == 8:
                address = socket.inet_ntop(socket.AF_INET, raw[::-1])
            else:
                words = b"".join(raw[i : i + 4][::-1] for i in range(0, 16, 4))
                address = socket.inet_ntop(socket.AF_INET6, words)
            addresses.add(f"{address}:{int(port, 16)}")
    return addresses


class LoopbackExporter:
    """An "exporter host" reached as `alias` over SSH, whose boards are tovarin-emu's.

    `folder` holds its keys, configuration, log and flash images; `client` is the client's
    folder, which the exporter's commands cannot see.
    """

    def __init__(self, folder: Path, client: Path, alias: str, emulator_options: Sequence[str]):
        self.folder = folder
        self.client = client
        self.alias = alias
        self.emulator_options = list(emulator_options)
        self.bin = folder / "bin"
        self.process: Optional[subprocess.Popen] = None
        self.umockdev_dir = ""
        self.returncode: Optional[int] = None

    @property
    def path(self) -> str:
        """A PATH whose ssh and scp reach the exporter by its alias."""
        return f"{self.bin}{os.pathsep}{os.environ.get('PATH', '')}"

    def _make_keys(self) -> None:
        for key in ("host_key", "client_key"):
            subprocess.run(
                [
                    "ssh-keygen",
                    "-q",
                    "-t",
                    "ed25519",
                    "-N",
                    "",
                    "-C",
                    key,
                    "-f",
                    str(self.folder / key),
                ],
                check=True,
                timeout=30,
            )
        (self.folder / "authorized_keys").write_bytes((self.folder / "client_key.pub").read_bytes())

    def _configure(self, port: int) -> None:
        folder = self.folder
        (folder / "sshd_config").write_text(
            f"ListenAddress 127.0.0.1:{port}\n"
            "AddressFamily inet\n"
            f"HostKey {folder / 'host_key'}\n"
            f"AuthorizedKeysFile {folder / 'authorized_keys'}\n"
            "PidFile none\n"
            "UsePAM no\n"
            "StrictModes no\n"
            "PermitRootLogin prohibit-password\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            "AllowTcpForwarding no\n"
            "AllowAgentForwarding no\n"
            "X11Forwarding no\n"
            "PermitTunnel no\n"
            "Subsystem sftp internal-sftp\n"
            "LogLevel VERBOSE\n"
        )
        host_key = (folder / "host_key.pub").read_text().split()
        (folder / "known_hosts").write_text(f"[127.0.0.1]:{port} {host_key[0]} {host_key[1]}\n")
        (folder / "ssh_config").write_text(
            f"Host {self.alias}\n"
            "  HostName 127.0.0.1\n"
            f"  Port {port}\n"
            f"  User {os.environ.get('USER') or subprocess.getoutput('id -un')}\n"
            f"  IdentityFile {folder / 'client_key'}\n"
            "  IdentitiesOnly yes\n"
            f"  UserKnownHostsFile {folder / 'known_hosts'}\n"
            "  GlobalKnownHostsFile /dev/null\n"
            "  StrictHostKeyChecking yes\n"
            "  BatchMode yes\n"
        )
        self.bin.mkdir(exist_ok=True)
        for program in ("ssh", "scp"):
            wrapper = self.bin / program
            config = shlex.quote(str(folder / "ssh_config"))
            wrapper.write_text(f'#!/bin/sh\nexec /usr/bin/{program} -F {config} "$@"\n')
            wrapper.chmod(0o755)
        handed_on = " ".join(f'{name}=\\"${name}\\"' for name in _BUS_VARIABLES)
        # sshd itself needs none of the bus: it runs without the preload libraries (in a
        # sanitized build, the sanitizers' runtimes among them).
        sshd = (
            f'echo "$UMOCKDEV_DIR" > {shlex.quote(str(folder / "umockdev_dir"))}; '
            f"exec env -u LD_PRELOAD {SSHD} -D -e -f {shlex.quote(str(folder / 'sshd_config'))} "
            f'-o "SetEnv={handed_on}"'
        )
        emulator = [str(emulator_path()), *self.emulator_options, "--", "sh", "-c", sshd]
        (folder / "start.sh").write_text(
            "set -e\n"
            "mount -t tmpfs -o mode=0755 exporter-run /run\n"
            "mkdir -m 0755 /run/sshd\n"
            "mount -t tmpfs -o mode=0755 exporter-cache /var/cache\n"
            f"mount -t tmpfs -o mode=0755 hides-the-client {shlex.quote(str(self.client))}\n"
            f"exec {' '.join(shlex.quote(word) for word in emulator)}\n"
        )

    def start(self) -> None:
        require(SSHD)
        if os.geteuid() != 0:
            # The mount namespace, and an sshd that lets a user log in, need root.
            _missing("root (for the exporter's mount namespace and its sshd)")
        self._make_keys()
        for _attempt in range(3):
            port = _free_port()
            self._configure(port)
            log = open(self.folder / "sshd.log", "wb")
            self.process = subprocess.Popen(
                [
                    "unshare",
                    "--mount",
                    "--propagation",
                    "private",
                    "sh",
                    str(self.folder / "start.sh"),
                ],
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                cwd=self.folder,
                start_new_session=True,
            )
            log.close()
            if self._wait_until_listening(port):
                self.umockdev_dir = (self.folder / "umockdev_dir").read_text().strip()
                return
            self.stop()
            if b"Address already in use" not in (self.folder / "sshd.log").read_bytes():
                break
        pytest.fail(f"the exporter's sshd did not start:\n{self.log()}")

    def _wait_until_listening(self, port: int) -> bool:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if b"Server listening" in (self.folder / "sshd.log").read_bytes():
                with socket.socket() as probe:
                    if probe.connect_ex(("127.0.0.1", port)) == 0:
                        return True
            time.sleep(0.05)
        return False

    def log(self) -> str:
        path = self.folder / "sshd.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def processes(self) -> Set[Process]:
        """Every process of the exporter: the emulator, the sshd, its sessions and their
        commands."""
        root = self.process.pid if self.process is not None else None
        marker = f"UMOCKDEV_DIR={self.umockdev_dir}" if self.umockdev_dir else ""
        return _exporter_processes(root, marker)

    def listening(self) -> Set[str]:
        """The addresses the exporter's processes listen on."""
        return _listening_addresses(pid for pid, _start in self.processes())

    def run(self, command: str, **options) -> subprocess.CompletedProcess:
        """`command` run on the exporter, through ssh, as labgrid runs its commands."""
        return subprocess.run(
            ["ssh", self.alias, "--", command],
            env={**os.environ, "PATH": self.path},
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=120,
            **options,
        )

    def stop(self) -> None:
        """Stops the sshd (and so the emulator, which then writes its flash images), then any
        process of its that is left."""
        if self.process is None:
            return
        # Those that the sshd's end would cut off from the tree.
        started = {process for process in self.processes() if process[0] != self.process.pid}
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)  # tovarin-emu hands it to sshd
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=30)
        self.returncode = self.process.returncode
        # Sessions that outlived their sshd (each runs in a session of its own).
        for _round in range(50):
            left = _alive(self.processes() | started)
            if not left:
                break
            for pid, _start in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
        self.process = None


def exporters(folder: Path, client: Path) -> Iterator:
    """A factory of exporters for one test, all stopped when it ends: each call starts one with
    the given emulator options."""
    started: List[LoopbackExporter] = []

    def start(*emulator_options: str) -> LoopbackExporter:
        index = len(started) + 1
        home = folder / f"exporter{index}"
        home.mkdir()
        exporter = LoopbackExporter(
            home, client, f"tovarin-exporter-{os.getpid()}-{index}", emulator_options
        )
        started.append(exporter)
        exporter.start()
        return exporter

    yield start
    # labgrid's connections to them first: an open one would keep its session alive.
    from labgrid.util.ssh import sshmanager  # pylint: disable=import-outside-toplevel

    sshmanager.close_all()
    for exporter in started:
        exporter.stop()
