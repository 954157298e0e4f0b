// The line that names the USB ID a build looks for, when no board with it is attached.
#pragma once

#include <array>
#include <cstdio>
#include <string>

// "1209:0001".
inline std::string looked_for_id() {
    std::array<char, 16> id{};
    std::snprintf(id.data(), id.size(), "%04x:%04x", unsigned{TOVARIN_USB_VID},
                  unsigned{TOVARIN_USB_PID});
    return id.data();
}

inline std::string looked_for_line() {
    std::array<char, 128> line{};
    std::snprintf(line.data(), line.size(),
                  "tovarctl: looked for USB ID %04x:%04x; the build sets it (TOVARIN_USB_VID, "
                  "TOVARIN_USB_PID)\n",
                  unsigned{TOVARIN_USB_VID}, unsigned{TOVARIN_USB_PID});
    return line.data();
}
