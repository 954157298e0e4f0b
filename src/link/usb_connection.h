// The process's one USB connection to a board: opening, choosing the board, closing.
#pragma once

#include <libusb.h>

#include <cstdint>

#include "link/board_selector.h"
#include "link/verbosity.h"

// The build names the board's identifiers (CMake's TOVARIN_USB_VID and TOVARIN_USB_PID).
constexpr std::uint16_t UsbVendorId = TOVARIN_USB_VID;
constexpr std::uint16_t UsbProductId = TOVARIN_USB_PID;
constexpr int UsbInterface = 0;
constexpr int UsbLibraryDebugLevel = 3;
// tovarin_usb_init's result when it would have had to guess between several boards; the
// boards and the reason have been printed, and nothing was opened.
constexpr int UsbSeveralBoards = -2;

// The one link to the board; every packet travels through `hdl`.
struct UsbConnection {
    libusb_context* ctx = nullptr;
    libusb_device_handle* hdl = nullptr;
    libusb_device* dev = nullptr;  // borrowed from hdl, no reference held
    std::int32_t verbosity = 0;
    bool board_left = false;  // a transfer found the device gone; no later one is tried
    // A reply timed out: the board may still deliver it, and the next request must not take
    // it for its own.
    bool reply_overdue = false;
};

extern UsbConnection usb_connection;
// The record as a process start finds it; the handles are dropped, not closed.
void reset_usb_connection();

// Where a board sits on the bus, as --list shows it.
struct BoardPlace {
    unsigned bus = 0;
    unsigned device = 0;
    PortPathText port{};
};
BoardPlace board_place(libusb_device* device);

// Opens the one board the selector admits; any board when it is the only one attached.
int tovarin_usb_init(int verbosity, const BoardSelector& selector = {});
int tovarin_usb_close();
int tovarin_usb_find(const BoardSelector& selector);
int tovarin_usb_claim();
// Prints one line for each board the selector admits, and tells `listed` of it when given;
// opens none. 0, or -1 when there is none. Called with the connection closed; leaves it
// closed.
using BoardListed = void (*)(const BoardPlace& place);
int tovarin_usb_list(int verbosity, const BoardSelector& selector = {},
                     BoardListed listed = nullptr);

void print_usb_error(const char* label, int code);
const char* usb_error_text(int code);
