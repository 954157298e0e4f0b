// The connection record and the opening and closing of the board.
#pragma once

#include <libusb.h>

#include <cstdint>

// The build names the board's identifiers (CMake's TOVARIN_USB_VID and TOVARIN_USB_PID).
constexpr std::uint16_t UsbVendorId = TOVARIN_USB_VID;
constexpr std::uint16_t UsbProductId = TOVARIN_USB_PID;
constexpr int UsbInterface = 0;
constexpr int UsbLibraryDebugLevel = 3;

// The one link to the board; every packet travels through `hdl`.
struct UsbConnection {
    libusb_context* ctx = nullptr;
    libusb_device_handle* hdl = nullptr;
    libusb_device* dev = nullptr;  // borrowed from hdl, no reference held
    std::int32_t verbosity = 0;
    bool board_left = false;  // a transfer found the device gone; no later one is tried
};

// One of the process-wide records (cli/process_records.h).
extern UsbConnection& usb_connection;

int tovarin_usb_init(int verbosity);
int tovarin_usb_close();
int tovarin_usb_find();
int tovarin_usb_claim();

inline bool verbose() {
    return usb_connection.verbosity > 0;
}
inline bool debugging() {
    return usb_connection.verbosity > 1;
}
