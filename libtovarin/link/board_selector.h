// Which of several boards on the bus to use: the device string's selector and port paths.
#pragma once

#include <libusb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovarin::link {

// libusb asks for room for seven port numbers, the deepest chain of hubs USB allows.
constexpr std::size_t MaxPortDepth = 7;

// Where a device sits: its bus and the hub ports from the root down, as sysfs names it.
struct PortPath {
    std::uint8_t bus = 0;
    std::size_t depth = 0;                           // 0: the port is not known
    std::array<std::uint8_t, MaxPortDepth> ports{};  // only the first `depth` count
};

bool same_port(const PortPath& a, const PortPath& b);
// By bus, then by the ports from the root down; an unknown port comes first.
bool port_path_before(const PortPath& a, const PortPath& b);

struct BoardSelector {
    enum class Kind { any, address, port, serial };
    Kind kind = Kind::any;
    std::string_view text;  // as the caller gave it; points into the caller's device string
    std::uint8_t bus = 0;
    std::uint8_t address = 0;  // Kind::address
    PortPath path;             // Kind::port
    std::string_view serial;   // Kind::serial: the serial number, within `text`
};

// The longest serial number a USB string descriptor holds.
constexpr std::size_t MaxSerialLength = 126;

// "3:17" (bus and device number, decimal as lsusb prints them) or "1-4.2" (bus, then the
// port of each hub down to the board): a word that begins with a digit is a place. A serial
// number: "serial=TVR0001", or "TVR0001", any word that begins with neither a digit nor '-'
// (which would be an option's). 0, or -1 for a word that is none of these.
int parse_board_selector(std::string_view text, BoardSelector& selector);

PortPath port_path_of(libusb_device* device);
// Whether the device sits where the selector points; a choice by serial number is matched
// against what is read from the board, `serial`.
bool selector_admits(const BoardSelector& selector, libusb_device* device);
bool selector_admits(const BoardSelector& selector, libusb_device* device, const char* serial);

// "1-4.2", or "unknown" when libusb cannot tell the port.
using PortPathText = std::array<char, 4 + 4 * MaxPortDepth + 1>;
PortPathText port_path_text(const PortPath& path);

}  // namespace tovarin::link
