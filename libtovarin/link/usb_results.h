// What each of libusb's results means here: its name in the library's failure messages, its
// text in the failure lines, and the code it gives a failed opening and a failed transfer. The
// one table of these facts.
#pragma once

namespace tovarin::link {

struct UsbResult {
    int result;         // LIBUSB_SUCCESS or one of the LIBUSB_ERROR_ codes
    const char* name;   // "LIBUSB_ERROR_IO"
    const char* text;   // "LIBUSB_ERROR_IO - Input/output error"
    int opening_code;   // the TOVARIN_E_ code of a board that could not be opened with it
    int transfer_code;  // the TOVARIN_E_ code of a transfer that failed with it
};

// The row of `result`; a result libusb does not define gets the row of "Unknown".
const UsbResult& usb_result(int result);

}  // namespace tovarin::link
