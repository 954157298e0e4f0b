"""What pyudev (as labgrid uses it) finds of the boards on tovarin-emu's bus, as JSON.

udev_boards.py list VENDOR MODEL [KEY=VALUE ...]
    Every USB device whose ID_VENDOR_ID and ID_MODEL_ID udev matches to VENDOR and MODEL, with
    its properties and how pyudev finds it again from its node, number and path; then, for each
    KEY=VALUE, the boards that match it as labgrid's udev resources match a device (a property,
    else an attribute, else a device attribute such as sys_name).
udev_boards.py monitor ACTION K [ACTION K ...]
    Writes each "ACTION K" line to the emulator's control FIFO and prints what a udev monitor
    then gets, one event for each.
"""

import json
import os
import sys

import pyudev

context = pyudev.Context()


def board(device):
    serial = device.attributes.get("serial")
    return {
        "sys_name": device.sys_name,
        "sys_path": device.sys_path,
        "device_node": device.device_node,
        "device_number": [os.major(device.device_number), os.minor(device.device_number)],
        "properties": dict(device.properties),
        "serial": serial.decode() if serial is not None else None,
        "from_device_file": pyudev.Devices.from_device_file(context, device.device_node).sys_name,
        "from_device_number": pyudev.Devices.from_device_number(
            context, "char", device.device_number
        ).sys_name,
        "from_sys_path": pyudev.Devices.from_sys_path(context, device.sys_path).sys_name,
    }


def matches(device, key, value):
    return (
        device.get(key) == value
        or device.attributes.get(key) == value
        or getattr(device, key, None) == value
    )


def list_boards(vendor, model, wanted):
    found = (
        context.list_devices(subsystem="usb", DEVTYPE="usb_device")
        .match_property("ID_VENDOR_ID", vendor)
        .match_property("ID_MODEL_ID", model)
    )
    devices = sorted(found, key=lambda device: device.sys_name)
    matched = {}
    for pair in wanted:
        key, value = pair.split("=", 1)
        matched[pair] = [d.sys_name for d in devices if matches(d, key, value)]
    print(json.dumps({"boards": [board(d) for d in devices], "matched": matched}))


def monitor(requests):
    watch = pyudev.Monitor.from_netlink(context)
    watch.filter_by("usb")
    watch.start()
    events = []
    with open(os.environ["TOVARIN_EMU_CONTROL"], "w", encoding="ascii") as control:
        for action, number in zip(requests[::2], requests[1::2]):
            control.write(f"{action} {number}\n")
            control.flush()
            event = watch.poll(timeout=5)
            if event is None:
                events.append(None)
                continue
            events.append(
                {
                    "action": event.action,
                    "sys_name": event.sys_name,
                    "DEVNUM": event.get("DEVNUM"),
                    "ID_PATH": event.get("ID_PATH"),
                    "ID_SERIAL_SHORT": event.get("ID_SERIAL_SHORT"),
                }
            )
    print(json.dumps(events))


if sys.argv[1] == "list":
    list_boards(sys.argv[2], sys.argv[3], sys.argv[4:])
else:
    monitor(sys.argv[2:])
