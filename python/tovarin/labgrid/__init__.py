"""Tovarin boards in labgrid: a resource for a board on this host and one for a board on an
exporter's host, and a driver that programs, reads, erases and starts it through tovarctl.

Importing this module registers them with labgrid's factory; an environment file names it
among its imports::

    targets:
      main:
        resources:
          TovarinBoard:
            match:
              ID_SERIAL_SHORT: TVR0001
        drivers:
          TovarinDriver:
            slot: 3
    imports:
      - tovarin.labgrid

and a test then takes the driver from its target::

    tovarin = target.get_driver("TovarinDriver")
    tovarin.load("core.rbf")                    # into slot 3, verified
    assert tovarin.slots()[3].state == "core"

:class:`TovarinBoard` is a labgrid USBResource, matched through udev (by serial number,
``ID_PATH`` or ``sys_name``) among the USB devices with the board's USB ID.
:class:`NetworkTovarinBoard` is a labgrid NetworkResource: the board on another host, which
labgrid reaches over SSH; an exporter with :mod:`tovarin.labgrid.exporter` makes one of each
TovarinBoard it exports. :class:`TovarinDriver` implements labgrid's BootstrapProtocol and raises
:class:`BoardError` (an ExecutionError) with the board's failure.

Needs labgrid (Debian's python3-labgrid); ``import tovarin`` alone does not.
"""

from .driver import TovarinDriver
from .report import BoardError
from .resources import NetworkTovarinBoard, TovarinBoard, library_usb_id

__all__ = ["BoardError", "NetworkTovarinBoard", "TovarinBoard", "TovarinDriver", "library_usb_id"]
