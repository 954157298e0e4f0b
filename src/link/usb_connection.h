#pragma once

#include <libusb.h>

#include <cstdint>

#ifndef TOVARIN_USB_VID
#define TOVARIN_USB_VID 0x1209
#endif
#ifndef TOVARIN_USB_PID
#define TOVARIN_USB_PID 0x0001
#endif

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
};

extern UsbConnection usb_connection;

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
