// Opening, claiming and closing the board through libusb.
#include "link/usb_connection.h"

#include <cstdio>

#include "link/packet.h"

namespace {

void set_library_debug_level() {
#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x01000106
    libusb_set_option(usb_connection.ctx, LIBUSB_OPTION_LOG_LEVEL, UsbLibraryDebugLevel);
#else
    libusb_set_debug(usb_connection.ctx, UsbLibraryDebugLevel);
#endif
}

// A handle from an earlier, failed opening is closed rather than leaked.
void forget_handle() {
    if (usb_connection.hdl != nullptr) {
        libusb_close(usb_connection.hdl);
        usb_connection.hdl = nullptr;
    }
}

// A board that is present but cannot be opened would otherwise look absent; the usual cause
// is a device node the user may not open.
void explain_unopenable_board() {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(usb_connection.ctx, &list);
    if (count < 0) {
        return;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) < 0 ||
            descriptor.idVendor != UsbVendorId || descriptor.idProduct != UsbProductId) {
            continue;
        }
        libusb_device_handle* handle = nullptr;
        const int result = libusb_open(list[i], &handle);
        if (result == 0) {
            libusb_close(handle);
            continue;
        }
        std::fprintf(stderr,
                     "Tovarin on bus %03u device %03u cannot be opened: %s; install the udev "
                     "rule 60-tovarin.rules (see tovarctl(1))\n",
                     libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]),
                     usb_error_text(result));
        break;
    }
    libusb_free_device_list(list, 1);
}

}  // namespace

int tovarin_usb_init(int verbosity) {
    usb_connection.dev = nullptr;
    forget_handle();
    usb_connection.verbosity = verbosity;
    usb_connection.board_left = false;

    if (debugging()) {
        std::puts("tovarin_usb_init");
    }
    if (usb_connection.ctx != nullptr) {
        if (verbose()) {
            std::puts("libusb already initialized.");
        }
    } else {
        if (libusb_init(&usb_connection.ctx) != 0) {
            usb_connection.ctx = nullptr;
            std::fputs("Can't initialize libusb\n", stderr);
            std::fputs("USB Init failed\n", stderr);
            return -1;
        }
        if (verbose()) {
            set_library_debug_level();
        }
    }
    if (tovarin_usb_find() < 0) {
        std::fputs("No Tovarin found on Bus\n", stderr);
        return -1;
    }
    if (tovarin_usb_claim() < 0) {
        std::fputs("could not claim interface.\n", stderr);
        return -1;
    }
    return 0;
}

int tovarin_usb_find() {
    if (verbose()) {
        std::puts("searching for Tovarin on USB bus");
    }
    usb_connection.hdl =
        libusb_open_device_with_vid_pid(usb_connection.ctx, UsbVendorId, UsbProductId);
    if (usb_connection.hdl == nullptr) {
        explain_unopenable_board();
        return -1;
    }
    if (verbose()) {
        std::puts("Found Tovarin on USB bus");
    }
    usb_connection.dev = libusb_get_device(usb_connection.hdl);
    if (usb_connection.dev == nullptr) {
        std::fputs("Can't get Tovarin device\n", stderr);
        forget_handle();
        return -1;
    }
    if (verbose()) {
        std::puts("Got Tovarin device");
    }
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(usb_connection.dev, &descriptor) < 0) {
        std::fputs("failed to get device descriptor\n", stderr);
        forget_handle();
        return -1;
    }
    return 0;
}

int tovarin_usb_claim() {
    if (libusb_kernel_driver_active(usb_connection.hdl, UsbInterface) > 0) {
        libusb_detach_kernel_driver(usb_connection.hdl, UsbInterface);
    }
    return libusb_claim_interface(usb_connection.hdl, UsbInterface) < 0 ? -1 : 0;
}

int tovarin_usb_close() {
    if (debugging()) {
        std::puts("tovarin_usb_close");
    }
    if (usb_connection.hdl != nullptr) {
        const int result = libusb_release_interface(usb_connection.hdl, UsbInterface);
        // A board that left has been reported already; its release cannot succeed.
        if (result < 0 && !usb_connection.board_left) {
            print_usb_error("tovarin_usb_close", result);
        }
        libusb_close(usb_connection.hdl);
        usb_connection.hdl = nullptr;
    }
    if (usb_connection.ctx != nullptr) {
        libusb_exit(usb_connection.ctx);
        usb_connection.ctx = nullptr;
    }
    return 0;
}
