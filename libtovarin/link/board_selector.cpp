// Reading the device string's selector, and matching it against the boards libusb lists.
#include "link/board_selector.h"

#include <algorithm>
#include <cstdio>

#include "call/texts.h"

namespace tovarin::link {

namespace {

// One decimal number up to 255 from the front of `text`, leading zeros allowed ("001" as
// lsusb prints it); -1 when there is no digit or the value does not fit in a byte.
int take_byte(std::string_view& text) {
    std::size_t used = 0;
    unsigned value = 0;
    while (used < text.size() && text[used] >= '0' && text[used] <= '9') {
        value = std::min(value * 10 + static_cast<unsigned>(text[used] - '0'), 256U);
        ++used;
    }
    if (used == 0 || value > 255) {
        return -1;
    }
    text.remove_prefix(used);
    return static_cast<int>(value);
}

constexpr std::string_view SerialPrefix = "serial=";

// What a board's string descriptor can give: printable ASCII, as the library reads it.
bool serial_word(std::string_view word) {
    return !word.empty() && word.size() <= MaxSerialLength &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

int parse_serial(std::string_view text, std::string_view serial, BoardSelector& selector) {
    if (!serial_word(serial)) {
        return -1;
    }
    selector = BoardSelector{};
    selector.kind = BoardSelector::Kind::serial;
    selector.text = text;
    selector.serial = serial;
    return 0;
}

}  // namespace

int parse_board_selector(std::string_view text, BoardSelector& selector) {
    if (text.starts_with(SerialPrefix)) {
        return parse_serial(text, text.substr(SerialPrefix.size()), selector);
    }
    // A place begins with its bus number; a word that begins with '-' is an option's, left
    // without its value.
    if (!text.empty() && (text.front() < '0' || text.front() > '9') && text.front() != '-') {
        return parse_serial(text, text, selector);
    }
    BoardSelector parsed;
    parsed.text = text;
    std::string_view rest = text;
    const int bus = take_byte(rest);
    if (bus < 0 || rest.empty()) {
        return -1;
    }
    parsed.bus = static_cast<std::uint8_t>(bus);
    const char separator = rest.front();
    rest.remove_prefix(1);
    if (separator == ':') {
        const int address = take_byte(rest);
        if (address < 0 || !rest.empty()) {
            return -1;
        }
        parsed.kind = BoardSelector::Kind::address;
        parsed.address = static_cast<std::uint8_t>(address);
    } else if (separator == '-') {
        parsed.kind = BoardSelector::Kind::port;
        parsed.path.bus = parsed.bus;
        for (;;) {
            const int port = take_byte(rest);
            // libusb counts ports from 1; 0 stands for "no port".
            if (port <= 0 || parsed.path.depth == MaxPortDepth) {
                return -1;
            }
            parsed.path.ports[parsed.path.depth++] = static_cast<std::uint8_t>(port);
            if (rest.empty()) {
                break;
            }
            if (rest.front() != '.') {
                return -1;
            }
            rest.remove_prefix(1);
        }
    } else {
        return -1;
    }
    selector = parsed;
    return 0;
}

bool same_port(const PortPath& a, const PortPath& b) {
    return a.bus == b.bus && a.depth == b.depth &&
           std::equal(a.ports.begin(), a.ports.begin() + static_cast<std::ptrdiff_t>(a.depth),
                      b.ports.begin());
}

bool port_path_before(const PortPath& a, const PortPath& b) {
    if (a.bus != b.bus) {
        return a.bus < b.bus;
    }
    return std::lexicographical_compare(
        a.ports.begin(), a.ports.begin() + static_cast<std::ptrdiff_t>(a.depth), b.ports.begin(),
        b.ports.begin() + static_cast<std::ptrdiff_t>(b.depth));
}

PortPath port_path_of(libusb_device* device) {
    PortPath path;
    path.bus = libusb_get_bus_number(device);
    const int depth =
        libusb_get_port_numbers(device, path.ports.data(), static_cast<int>(path.ports.size()));
    path.depth = depth > 0 ? static_cast<std::size_t>(depth) : 0;
    return path;
}

bool selector_admits(const BoardSelector& selector, libusb_device* device, const char* serial) {
    if (selector.kind == BoardSelector::Kind::serial) {
        return serial != nullptr && selector.serial == serial;
    }
    return selector_admits(selector, device);
}

bool selector_admits(const BoardSelector& selector, libusb_device* device) {
    switch (selector.kind) {
        case BoardSelector::Kind::any:
            return true;
        case BoardSelector::Kind::address:
            return libusb_get_bus_number(device) == selector.bus &&
                   libusb_get_device_address(device) == selector.address;
        case BoardSelector::Kind::port: {
            const PortPath path = port_path_of(device);
            return path.depth > 0 && same_port(path, selector.path);
        }
        case BoardSelector::Kind::serial:
            return false;  // known only from the board: the overload above reads it
    }
    return false;
}

PortPathText port_path_text(const PortPath& path) {
    PortPathText text{};
    if (path.depth == 0) {
        std::snprintf(text.data(), text.size(), "%s", texts::UnknownPort);
        return text;
    }
    int used = std::snprintf(text.data(), text.size(), "%u", unsigned{path.bus});
    for (std::size_t i = 0; i < path.depth; ++i) {
        used += std::snprintf(text.data() + used, text.size() - static_cast<std::size_t>(used),
                              "%c%u", i == 0 ? '-' : '.', unsigned{path.ports[i]});
    }
    return text;
}

}  // namespace tovarin::link
