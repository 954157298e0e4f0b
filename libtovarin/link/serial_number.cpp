// Reading a board's USB serial number string.
#include "link/serial_number.h"

#include <algorithm>

namespace tovarin::link {

SerialText read_serial(libusb_device_handle* handle, std::uint8_t index) {
    SerialText serial{};
    if (index == 0) {
        return serial;
    }
    // libusb writes at most size - 1 characters and the zero, and a character that is not
    // ASCII as '?'. Control characters are ASCII: they would reach a terminal as they are.
    const int length = libusb_get_string_descriptor_ascii(
        handle, index, reinterpret_cast<unsigned char*>(serial.data()),
        static_cast<int>(serial.size()));
    if (length <= 0) {
        return SerialText{};
    }
    const auto end = serial.begin() + std::min<std::ptrdiff_t>(length, serial.size() - 1);
    std::replace_if(
        serial.begin(), end, [](char c) { return c < 0x20 || c > 0x7e; }, '?');
    *end = '\0';
    return serial;
}

SerialText serial_of_device(libusb_device* device, int& open_result) {
    open_result = 0;
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) < 0 || descriptor.iSerialNumber == 0) {
        return SerialText{};
    }
    libusb_device_handle* handle = nullptr;
    open_result = libusb_open(device, &handle);
    if (open_result < 0) {
        return SerialText{};
    }
    const SerialText serial = read_serial(handle, descriptor.iSerialNumber);
    libusb_close(handle);
    return serial;
}

}  // namespace tovarin::link
