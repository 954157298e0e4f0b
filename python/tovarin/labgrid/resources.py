"""The board as a labgrid resource: on this host's USB, found through udev, or on the host of
an exporter, reached over SSH."""

from __future__ import annotations

import ctypes
import re
from typing import Any, Optional, Tuple

import attr
from labgrid.factory import target_factory
from labgrid.resource.common import NetworkResource
from labgrid.resource.udev import USBResource

from .. import _native

_USB_ID = re.compile(r"([0-9a-f]{4}):([0-9a-f]{4})")


def library_usb_id() -> str:
    """The USB ID libtovarin looks for, "1209:0001" unless the build set another
    (TOVARIN_USB_VID, TOVARIN_USB_PID)."""
    vendor, product = ctypes.c_uint16(), ctypes.c_uint16()
    usb_id = _native.lib.tovarin_usb_id
    usb_id.restype = None
    usb_id.argtypes = [ctypes.POINTER(ctypes.c_uint16), ctypes.POINTER(ctypes.c_uint16)]
    usb_id(ctypes.byref(vendor), ctypes.byref(product))
    return f"{vendor.value:04x}:{product.value:04x}"


def _usb_id_value(value: Optional[str]) -> Optional[str]:
    return None if value is None else str(value).lower()


def _check_usb_id(_instance: Any, attribute: Any, value: Optional[str]) -> None:
    if value is not None and not _USB_ID.fullmatch(value):
        raise ValueError(f"{attribute.name} must be 'vvvv:pppp' (four hex digits each): {value!r}")


@target_factory.reg_resource
@attr.s(eq=False)
class TovarinBoard(USBResource):
    """A Tovarin board attached to this host, found through udev as labgrid finds USB devices.

    Args:
        match: udev's properties or attributes that pick the board, as for every USB resource
            of labgrid: ``{"ID_SERIAL_SHORT": "TVR0001"}`` (the board's serial number),
            ``{"ID_PATH": "pci-0000:00:14.0-usb-0:1.2"}`` (the socket it is plugged into) or
            ``{"sys_name": "1-1.2"}`` (its port path).
        usb_id: the vendor and product identifiers, "vvvv:pppp"; by default the ones libtovarin
            was built for. Only a USB device with these identifiers matches, whatever `match`
            says.

    Once matched: ``path`` is the board's port path (what ``tovarctl --device`` takes),
    ``serial`` its serial number (None without one), ``busnum``, ``devnum``, ``vendor_id`` and
    ``model_id`` as for labgrid's other USB resources.
    """

    usb_id = attr.ib(
        default=None,
        converter=_usb_id_value,
        validator=attr.validators.optional([attr.validators.instance_of(str), _check_usb_id]),
    )

    def __attrs_post_init__(self) -> None:
        self._identifiers = self.identifiers()
        super().__attrs_post_init__()

    def identifiers(self) -> Tuple[str, str]:
        """The vendor and product identifiers that match, as udev writes them ("1209")."""
        vendor, product = (self.usb_id or library_usb_id()).split(":")
        return vendor, product

    def filter_match(self, device: Any) -> bool:
        # The device itself, not its interfaces, which udev lists under the same subsystem.
        if device.device_type != "usb_device":
            return False
        found = (device.properties.get("ID_VENDOR_ID"), device.properties.get("ID_MODEL_ID"))
        if found != self._identifiers:
            return False
        return super().filter_match(device)

    @property
    def serial(self) -> Optional[str]:
        """The board's USB serial number, None while unmatched or when it has none."""
        device = self._get_usb_device()
        return device.properties.get("ID_SERIAL_SHORT") if device is not None else None


def _optional(kind: type) -> Any:
    return attr.validators.optional(attr.validators.instance_of(kind))


@target_factory.reg_resource
@attr.s(eq=False)
class NetworkTovarinBoard(NetworkResource):
    """A Tovarin board attached to another host: the exporter's form of :class:`TovarinBoard`,
    or one named by hand in an environment file.

    Args:
        host: the host the board is attached to, as ``ssh`` reaches it (labgrid runs the
            commands there through its SSH connection).
        path: the board's port path on that host ("1-4.2"), what ``tovarctl --device`` takes.
        serial: its serial number, when it has one.
        busnum, devnum, vendor_id, model_id: as the exporter saw them.
    """

    path = attr.ib(default=None, validator=_optional(str))
    serial = attr.ib(default=None, validator=_optional(str))
    busnum = attr.ib(default=None, validator=_optional(int))
    devnum = attr.ib(default=None, validator=_optional(int))
    vendor_id = attr.ib(default=None, validator=_optional(int))
    model_id = attr.ib(default=None, validator=_optional(int))
