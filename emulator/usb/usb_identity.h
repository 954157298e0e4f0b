// What a board shows a host as a USB device: its descriptors and strings, the answers to the
// standard requests on endpoint 0, and the sysfs attributes and udev properties of its entry.
//
// Board K sits on port K of the root hub of bus 1, behind the PCI controller 0000:00:14.0 (where
// a PC's first xHCI controller is): sysfs path /devices/pci0000:00/0000:00:14.0/usb1/1-K and
// ID_PATH pci-0000:00:14.0-usb-0:K, stable for the port whatever the device number.

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovarin_emu {

constexpr std::uint16_t MaxPacket = 64;
constexpr std::uint8_t InterfaceNumber = 0;
// Every board is on bus 1; device numbers 2 to 127 (the root hub has 1).
constexpr unsigned BusNumber = 1;
constexpr unsigned FirstDevice = 2;
constexpr unsigned LastDevice = 127;

// The eight bytes that begin a control transfer.
struct ControlSetup {
    std::uint8_t request_type = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

// "1-3" for port 3.
std::string port_path(unsigned port);
// "/dev/bus/usb/001/005" for device 5.
std::string device_node(unsigned device);
// "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3" for port 3.
std::string sys_path(unsigned port);

class UsbIdentity {
  public:
    // `serial`: the USB serial number string; empty for a board without one.
    explicit UsbIdentity(std::string serial);

    const std::string& serial() const { return serial_; }

    // The device descriptor, then the configuration with its interface and endpoints, as
    // sysfs's `descriptors` holds them.
    std::vector<std::uint8_t> descriptors() const;

    // The data stage of a standard request to the device (GET_DESCRIPTOR, GET_CONFIGURATION,
    // GET_STATUS), cut to the length the host asked for; nothing when the device stalls, as it
    // does for every other request.
    std::optional<std::vector<std::uint8_t>> answer(const ControlSetup& setup) const;

    // The udev properties a real system gives the device at `port` with device number
    // `device`, in the order `udevadm info` shows them.
    std::vector<std::pair<std::string, std::string>> udev_properties(unsigned port,
                                                                     unsigned device) const;

    // The device's entry as umockdev_testbed_add_from_string() takes it.
    std::string record(unsigned port, unsigned device) const;

  private:
    std::array<std::uint8_t, 18> device_descriptor() const;
    std::optional<std::vector<std::uint8_t>> descriptor(std::uint8_t type,
                                                        std::uint8_t index) const;

    std::string serial_;
};

// Whether `serial` can be a board's serial number: 1 to 126 characters (what a string
// descriptor holds), each a letter, a digit or one of # + - . : = @ _ (what udev keeps as it
// is, so that ID_SERIAL_SHORT is the serial number itself).
bool valid_serial(const std::string& serial);

}  // namespace tovarin_emu
