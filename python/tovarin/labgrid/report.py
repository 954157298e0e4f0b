"""One run of ``tovarctl --json``: the command it runs, the events it reports and the failure
they name, as labgrid's ExecutionError."""

from __future__ import annotations

import json
import logging
import subprocess
import threading
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple

import attr
from labgrid.driver.exception import ExecutionError

from .._errors import range_line

Event = Dict[str, Any]
Range = Tuple[int, int]

# The option's field that names a range it left half-changed, and what was being done to it.
_UNFINISHED_FIELDS = (("partly_programmed", "programmed"), ("partly_erased", "erased"))


@attr.s(eq=False)
class BoardError(ExecutionError):
    """The board, or tovarctl driving it, reported a failure.

    Attributes:
        msg: the whole line: the option, the port, the failure's message and the range to
            program or erase again.
        kind: the failure's kind, as ``tovarctl --json`` names it: "timeout", "board_left",
            "mismatch", "erase_failed", "no_board", "file", ...
        message: tovarctl's line that names the cause (``"error"`` of the event).
        unfinished: ``(first, last)``, the flash range the failure left partly programmed or
            erased, or None when it left the flash as it was.
        option: the tovarctl option that failed ("--flashrbf"), or None when the run failed
            before any ("no Tovarin at 1-4").
        port: the board's port path.
        stdout, stderr: tovarctl's output lines (its JSON events and its messages).
    """

    kind = attr.ib(default="", validator=attr.validators.instance_of(str))
    message = attr.ib(default="", validator=attr.validators.instance_of(str))
    unfinished = attr.ib(default=None)
    option = attr.ib(default=None)
    port = attr.ib(default=None)

    def __str__(self) -> str:
        return self.msg


@dataclass
class Report:
    """What one tovarctl run said: its JSON events, its error stream and its exit status."""

    command: List[str]
    events: List[Event] = field(default_factory=list)
    stdout: List[str] = field(default_factory=list)
    stderr: List[str] = field(default_factory=list)
    returncode: int = 0

    def action(self, option: str) -> Event:
        """The event of the run's (only) action `option`."""
        found = [e for e in self.events if e.get("event") == "action" and e.get("option") == option]
        if len(found) != 1:
            raise self._broken(f"gave {len(found)} reports of {option}, not one")
        return found[0]

    def end(self) -> Optional[Event]:
        ends = [e for e in self.events if e.get("event") == "end"]
        return ends[-1] if ends else None

    def check(self, port: str) -> None:
        """Raises the failure the run reports: the first failed action's, or the run's own; an
        ExecutionError when tovarctl ended without its report (it could not be started, the
        SSH connection broke)."""
        end = self.end()
        if end is None:
            raise self._broken(f"ended with status {self.returncode} and no report")
        for event in self.events:
            if event.get("event") == "action" and not event.get("ok"):
                raise self._failure(event, port, event.get("option"))
        if "error" in end or end.get("exit") != 0:
            raise self._failure(end, port, None)
        if self.returncode != 0:
            raise self._broken(f"reported success but ended with status {self.returncode}")

    def _failure(self, event: Event, port: str, option: Optional[str]) -> BoardError:
        kind = str(event.get("kind", "cancelled" if "interrupted" in event else "unknown"))
        message = str(event.get("error") or event.get("interrupted") or f"exit {event.get('exit')}")
        unfinished: Optional[Range] = None
        text = f"{option or 'tovarctl'} on {port}: {message} ({kind})"
        for name, change in _UNFINISHED_FIELDS:
            if name in event:
                first, last = event[name]
                unfinished = (int(first), int(last))
                text = f"{text}; {range_line(unfinished, change)}"
        return BoardError(
            text,
            list(self.stdout),
            list(self.stderr),
            kind=kind,
            message=message,
            unfinished=unfinished,
            option=option,
            port=port,
        )

    def _broken(self, what: str) -> ExecutionError:
        tail = f": {self.stderr[-1]}" if self.stderr else ""
        return ExecutionError(
            f"{' '.join(self.command)} {what}{tail}", list(self.stdout), list(self.stderr)
        )


def run(
    command: Sequence[str],
    logger: logging.Logger,
    *,
    stdin: Any = subprocess.DEVNULL,
) -> Report:
    """Runs `command` (a tovarctl with --json, behind a command prefix or not), logging its
    messages and progress as they come, and returns what it reported."""
    report = Report(list(command))
    logger.debug("running %s", " ".join(command))
    try:
        process = subprocess.Popen(
            report.command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
    except OSError as error:
        raise ExecutionError(f"{report.command[0]} cannot be run: {error}") from error
    # The messages are read beside the events, so that neither pipe fills while the other waits.
    messages = threading.Thread(target=_read_messages, args=(process, report, logger))
    messages.start()
    assert process.stdout is not None
    for raw in process.stdout:
        line = raw.decode("utf-8", "surrogateescape").rstrip("\n")
        report.stdout.append(line)
        try:
            event = json.loads(line)
        except ValueError:
            event = None
        if not isinstance(event, dict):
            logger.info("%s", line)  # not tovarctl's: a shell's words, say
            continue
        report.events.append(event)
        if event.get("event") == "progress":
            logger.debug("%s %s", event.get("label"), event.get("permille"))
    messages.join()
    report.returncode = process.wait()
    return report


def _read_messages(process: subprocess.Popen, report: Report, logger: logging.Logger) -> None:
    assert process.stderr is not None
    for raw in process.stderr:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        report.stderr.append(line)
        logger.info("%s", line)
