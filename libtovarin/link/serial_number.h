// A board's USB serial number string, as its device descriptor names it.
#pragma once

#include <libusb.h>

#include <array>
#include <cstdint>

#include "tovarin.h"

namespace tovarin::link {

// The serial number and its terminating zero; empty when the board has none.
using SerialText = std::array<char, TOVARIN_SERIAL_BYTES>;

// Through an open handle. Empty when `index` (the descriptor's iSerialNumber) is 0 or the
// board does not answer; a character outside printable ASCII reads as '?'.
SerialText read_serial(libusb_device_handle* handle, std::uint8_t index);

// The same for a device nobody here holds open: opened for the read and closed again. Empty
// when it has none, or cannot be opened (`open_result` gets libusb's result, else 0).
SerialText serial_of_device(libusb_device* device, int& open_result);

}  // namespace tovarin::link
