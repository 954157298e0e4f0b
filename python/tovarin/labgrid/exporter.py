"""labgrid's exporter, able to export Tovarin boards: run it instead of labgrid-exporter, with
the same options and configuration file::

    python3 -m tovarin.labgrid.exporter --crossbar ws://coordinator:20408/ws exporter.yaml

labgrid's exporter knows the classes it can export by name, and a TovarinBoard is not among
them: without this module it would hand the configuration's ``match`` to the clients as it
stands, and a client would look for the board among its own USB devices. Here each
TovarinBoard of the configuration is watched through udev on the exporter's host and exported
as a :class:`~tovarin.labgrid.NetworkTovarinBoard` with this host's name, the board's port
path and serial number, available while the board is attached.
"""

from __future__ import annotations

from typing import Any, Dict

import attr
from labgrid.remote import exporter as labgrid_exporter
from labgrid.remote.exporter import ResourceExport

from .resources import TovarinBoard


@attr.s(eq=False)
class TovarinBoardExport(ResourceExport):
    """The export of one :class:`~tovarin.labgrid.TovarinBoard`: what a client needs to reach
    the board from another host."""

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        self.data["cls"] = "NetworkTovarinBoard"
        self.local = TovarinBoard(target=None, name=None, **self.local_params)

    def _get_params(self) -> Dict[str, Any]:
        return {
            "host": self.host,
            "path": self.local.path,
            "serial": self.local.serial,
            "busnum": self.local.busnum,
            "devnum": self.local.devnum,
            "vendor_id": self.local.vendor_id,
            "model_id": self.local.model_id,
        }


def register() -> None:
    """Makes labgrid's exporter export TovarinBoard entries with :class:`TovarinBoardExport`."""
    labgrid_exporter.exports["TovarinBoard"] = TovarinBoardExport


def main() -> None:
    """labgrid-exporter's command line, with Tovarin boards."""
    register()
    labgrid_exporter.main()


if __name__ == "__main__":
    main()
