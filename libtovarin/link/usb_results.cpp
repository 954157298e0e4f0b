// libusb's results: their texts and the codes they give.
#include "link/usb_results.h"

#include <libusb.h>

#include <algorithm>
#include <array>

#include "tovarin.h"

namespace tovarin::link {

namespace {

constexpr int Usb = TOVARIN_E_USB;
constexpr int Transfer = TOVARIN_E_TRANSFER;

// Written here rather than asked of libusb, so that a failure reads the same with every
// version of it.
constexpr std::array<UsbResult, 14> Results{{
    {LIBUSB_SUCCESS, "LIBUSB_SUCCESS", "OK", Usb, Transfer},
    {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO", "LIBUSB_ERROR_IO - Input/output error", Usb, Transfer},
    {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM",
     "LIBUSB_ERROR_INVALID_PARAM - Invalid parameter", Usb, Transfer},
    {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS",
     "LIBUSB_ERROR_ACCESS - Access denied (insufficient permissions)", TOVARIN_E_NO_PERMISSION,
     Transfer},
    {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE",
     "LIBUSB_ERROR_NO_DEVICE - No such device (it may have been disconnected)", Usb,
     TOVARIN_E_BOARD_LEFT},
    {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND", "LIBUSB_ERROR_NOT_FOUND - Entity not found",
     Usb, Transfer},
    {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY", "LIBUSB_ERROR_BUSY - Resource busy", TOVARIN_E_BUSY,
     Transfer},
    {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", "LIBUSB_ERROR_TIMEOUT - Operation timed out",
     Usb, TOVARIN_E_TIMEOUT},
    {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW", "LIBUSB_ERROR_OVERFLOW", Usb, Transfer},
    {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", "LIBUSB_ERROR_PIPE - Pipe error", Usb, Transfer},
    {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED",
     "LIBUSB_ERROR_INTERRUPTED - System call interrupted (perhaps due to signal)", Usb, Transfer},
    {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM", "LIBUSB_ERROR_NO_MEM - Insufficient memory", Usb,
     Transfer},
    {LIBUSB_ERROR_NOT_SUPPORTED, "LIBUSB_ERROR_NOT_SUPPORTED",
     "LIBUSB_ERROR_NOT_SUPPORTED - Operation not supported or unimplemented on this platform", Usb,
     Transfer},
    {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER", "LIBUSB_ERROR_OTHER", Usb, Transfer},
}};

constexpr UsbResult Unknown{0, "an unknown libusb result", "Unknown", Usb, Transfer};

}  // namespace

const UsbResult& usb_result(int result) {
    const auto* row = std::find_if(Results.begin(), Results.end(),
                                   [result](const UsbResult& r) { return r.result == result; });
    return row != Results.end() ? *row : Unknown;
}

}  // namespace tovarin::link
