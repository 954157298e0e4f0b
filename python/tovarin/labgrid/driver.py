"""The labgrid driver of a Tovarin board: tovarctl run on the board's host, locally or
through the resource's SSH connection, with the files it needs sent there by labgrid."""

from __future__ import annotations

import hashlib
import logging
import os
import shlex
import subprocess
import tempfile
from typing import Any, List, Optional, Sequence

import attr
from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.factory import target_factory
from labgrid.protocol import BootstrapProtocol
from labgrid.resource.common import NetworkResource
from labgrid.step import step
from labgrid.util.managedfile import ManagedFile
from labgrid.util.ssh import sshmanager

from .._board import Slot
from .._native import SLOT_BYTES, SLOT_COUNT
from .report import Event, Report, run

# load() tells a bitstream from a slot image by its suffix.
BITSTREAM_SUFFIX = ".rbf"
SLOT_IMAGE_SUFFIX = ".bin"

# rsync's status for a command line it refuses.
_RSYNC_USAGE = 1


def _slot(slot: Any) -> int:
    if isinstance(slot, bool) or not isinstance(slot, int) or not 0 <= slot < SLOT_COUNT:
        raise ValueError(f"a slot is 0 to {SLOT_COUNT - 1}: {slot!r}")
    return slot


def _check_slot(_instance: Any, _attribute: Any, value: Any) -> None:
    _slot(value)


def _mode_for(target: str) -> int:
    """The mode a file written as `target` gets: an existing file's own, else 0666 less the
    umask, as tovarctl gives the files it writes."""
    try:
        return os.stat(target).st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0o022)
        os.umask(umask)
        return 0o666 & ~umask


@target_factory.reg_driver
@attr.s(eq=False)
class TovarinDriver(Driver, BootstrapProtocol):
    """Programs, reads, erases and starts a Tovarin board through ``tovarctl --json``.

    Bound to a :class:`~tovarin.labgrid.TovarinBoard` (a board on this host) or a
    :class:`~tovarin.labgrid.NetworkTovarinBoard` (a board on an exporter's host, where
    tovarctl runs over SSH and the files it reads are sent first). tovarctl is the environment's
    ``tools: tovarctl:`` entry, or ``tovarctl`` on the PATH of the board's host.

    Args:
        slot: the slot that :meth:`load` programs (0 to 15).
        image: the key of the environment's ``images:`` entry that :meth:`load` programs
            when it is given no file name.

    Every programming and erasing is verified (tovarctl's ``--verify``). A failure raises
    :class:`~tovarin.labgrid.BoardError`, labgrid's ExecutionError with the board's failure in
    ``kind``, ``message`` and ``unfinished`` (the range to program again); a bad slot or file
    name raises ValueError before anything is run.
    """

    bindings = {"board": {"TovarinBoard", "NetworkTovarinBoard"}}

    slot = attr.ib(default=None, validator=attr.validators.optional(_check_slot))
    image = attr.ib(
        default=None, validator=attr.validators.optional(attr.validators.instance_of(str))
    )

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        self.logger = logging.getLogger(f"{self}")
        tool = self.target.env.config.get_tool("tovarctl") if self.target.env else None
        self.tool = tool or "tovarctl"

    @property
    def _remote(self) -> bool:
        return isinstance(self.board, NetworkResource)

    @Driver.check_active
    @step(args=["filename"])
    def load(self, filename: Optional[str] = None) -> None:
        """Programs a core (a ``.rbf`` bitstream, without a ROM) or a slot image (``.bin``, as
        ``tovarctl --makeslot`` or ``--readslot`` writes it) into the driver's slot, and
        verifies it. Without a file name: the environment's image named by ``image``."""
        if self.slot is None:
            raise ValueError(f"{self} has no slot to load into: give it one (slot: 3)")
        if filename is None:
            if self.image is None or self.target.env is None:
                raise ValueError(f"{self} needs a file name, or an image (image: core)")
            filename = self.target.env.config.get_image_path(self.image)
        suffix = os.path.splitext(filename)[1].lower()
        if suffix == BITSTREAM_SUFFIX:
            self.program_core(self.slot, filename)
        elif suffix == SLOT_IMAGE_SUFFIX:
            self.program_slot(self.slot, filename)
        else:
            raise ValueError(
                f"load() takes a bitstream ({BITSTREAM_SUFFIX}) or a slot image "
                f"({SLOT_IMAGE_SUFFIX}), not {filename!r}"
            )

    @Driver.check_active
    @step(args=["slot", "rbf", "rom"])
    def program_core(self, slot: int, rbf: str, rom: Optional[str] = None) -> None:
        """Builds the slot image of a bitstream and an optional ROM file and programs it into
        `slot`, verified (``tovarctl --verify --flashrbf``)."""
        arguments = ["--verify", "--flashrbf", str(_slot(slot)), self._send(rbf)]
        if rom is not None:
            arguments.append(self._send(rom))
        self._verified(self._action(arguments, "--flashrbf"))

    @Driver.check_active
    @step(args=["slot", "filename"])
    def program_slot(self, slot: int, filename: str) -> None:
        """Programs a slot image (at most 1 MiB) into `slot`, verified (``tovarctl --verify
        --flashslot``)."""
        arguments = ["--verify", "--flashslot", str(_slot(slot)), self._send(filename)]
        self._verified(self._action(arguments, "--flashslot"))

    @Driver.check_active
    @step(args=["slot"])
    def erase_slot(self, slot: int) -> None:
        """Erases `slot` and checks that it reads 0xFF (``tovarctl --verify --eraseslot``)."""
        self._verified(self._action(["--verify", "--eraseslot", str(_slot(slot))], "--eraseslot"))

    @Driver.check_active
    @step(args=["slot", "filename"])
    def read_slot(self, slot: int, filename: str) -> None:
        """Reads `slot`'s 1,048,576 bytes into the local file `filename`, which is replaced
        only by a complete read. From an exporter's board, the slot is read into a temporary
        folder there, brought here and checked against its SHA-256 there."""
        number = _slot(slot)
        target = os.path.abspath(filename)
        if not self._remote:
            self._action(["--readslot", str(number), target], "--readslot")
            return
        folder = self._host_output(["mktemp", "-d", "-t", "tovarin-slot.XXXXXXXX"]).strip()
        try:
            remote = f"{folder}/slot{number}.bin"
            self._action(["--readslot", str(number), remote], "--readslot")
            expected = self._host_output(["sha256sum", remote]).split()[0]
            self._fetch(remote, target, expected)
        finally:
            try:
                self._host_output(["rm", "-rf", folder])
            except ExecutionError as error:  # the read's own outcome matters more
                self.logger.warning("%s is left on %s: %s", folder, self._host_name(), error)

    @Driver.check_active
    @step(result=True)
    def slots(self) -> List[Slot]:
        """The core directory: sixteen :class:`tovarin.Slot` entries, slots 0 to 15 (state
        "core" with the core's size, or "empty"); a slot that could not be read raises."""
        event = self._action(["--info"], "--info")
        return [
            Slot(entry["slot"], entry["state"], entry.get("name") or "", entry.get("bytes", 0))
            for entry in event["slots"]
        ]

    @Driver.check_active
    @step(args=["slot"], result=True)
    def start(self, slot: int) -> int:
        """Starts the core in `slot` (``tovarctl --start``); returns the size the board read
        from its header. An empty slot raises (kind "no_core")."""
        return int(self._action(["--start", str(_slot(slot))], "--start")["core_bytes"])

    def _command(self, arguments: Sequence[str]) -> List[str]:
        port = self.board.path
        if port is None:
            raise ExecutionError(f"{self.board} has no port path: the board is not attached")
        words = [self.tool, "--json", "--device", port, *arguments]
        return self.board.command_prefix + self._for_host(words)

    def _for_host(self, words: Sequence[str]) -> List[str]:
        # SSH hands the words to the exporter's shell as one line: each is quoted for it.
        return [shlex.quote(word) for word in words] if self._remote else list(words)

    def _action(self, arguments: Sequence[str], option: str) -> Event:
        report: Report = run(self._command(arguments), self.logger)
        report.check(self.board.path)
        return report.action(option)

    def _verified(self, event: Event) -> None:
        if event.get("verified") is not True:
            raise ExecutionError(
                f"{event.get('option')} on {self.board.path} reported no verification: {event}"
            )

    def _host_output(self, words: Sequence[str]) -> str:
        """Runs a command on the board's host; its standard output."""
        command = self.board.command_prefix + self._for_host(words)
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, check=False)
        if done.returncode != 0:
            raise ExecutionError(
                f"{' '.join(words)} failed on {self._host_name()} (status {done.returncode})",
                done.stdout.decode(errors="replace").splitlines(),
                done.stderr.decode(errors="replace").splitlines(),
            )
        return done.stdout.decode()

    def _host_name(self) -> str:
        return getattr(self.board, "host", "this host")

    def _send(self, filename: str) -> str:
        """The path on the board's host of the local file `filename`: labgrid's ManagedFile
        copies it there (into /var/cache/labgrid/<user>/<sha256>/) unless that host sees the
        same file (NFS); on this host, the file itself."""
        managed = ManagedFile(filename, self.board)
        try:
            managed.sync_to_resource()
        except subprocess.CalledProcessError as error:
            # labgrid 0.4.1 calls rsync with --compress=1, which rsync 3.2.7 and later refuse
            # as a command line: such a copy is made through the SSH connection instead.
            if error.cmd[0] != "rsync" or error.returncode != _RSYNC_USAGE:
                raise ExecutionError(
                    f"{filename} could not be sent to {self._host_name()}"
                ) from error
            self.logger.info(
                "rsync refused labgrid's command line; sending %s through ssh", filename
            )
            self._put(managed)
        return managed.get_remote_path()

    def _put(self, managed: ManagedFile) -> None:
        remote = managed.get_remote_path()
        partial = f"{remote}.part"
        checksum = shlex.quote(f"{managed.get_hash()}  {partial}")
        script = (
            f"cat > {shlex.quote(partial)} && "
            f"echo {checksum} | sha256sum --check --status && "
            f"mv -f {shlex.quote(partial)} {shlex.quote(remote)}"
        )
        with open(managed.local_path, "rb") as source:
            done = subprocess.run(
                self.board.command_prefix + [script], stdin=source, capture_output=True, check=False
            )
        if done.returncode != 0:
            raise ExecutionError(
                f"{managed.local_path} could not be sent to {self._host_name()}",
                done.stdout.decode(errors="replace").splitlines(),
                done.stderr.decode(errors="replace").splitlines(),
            )

    def _fetch(self, remote: str, target: str, expected: str) -> None:
        """Brings the exporter's `remote` to the local `target`, which it replaces only when
        the bytes arrived whole: a slot's worth, with the SHA-256 they had there."""
        handle, partial = tempfile.mkstemp(
            prefix=f".{os.path.basename(target)}.", dir=os.path.dirname(target)
        )
        os.close(handle)
        try:
            sshmanager.get(self.board.host).get_file(remote, partial)
            with open(partial, "rb") as file:
                data = file.read()
            if len(data) != SLOT_BYTES or hashlib.sha256(data).hexdigest() != expected:
                raise ExecutionError(
                    f"{remote} arrived from {self._host_name()} as {len(data)} bytes that differ "
                    "from the slot read there"
                )
            os.chmod(partial, _mode_for(target))
            os.replace(partial, target)
        except subprocess.CalledProcessError as error:
            raise ExecutionError(
                f"{remote} could not be brought from {self._host_name()}"
            ) from error
        finally:
            if os.path.exists(partial):
                os.unlink(partial)
