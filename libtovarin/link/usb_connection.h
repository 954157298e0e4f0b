// A board's USB connection: choosing the board among those attached, opening and claiming it,
// listing the boards, closing.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <span>

#include "board/board.h"
#include "link/board_selector.h"

// The build names the board's identifiers (CMake's TOVARIN_USB_VID and TOVARIN_USB_PID).
constexpr std::uint16_t UsbVendorId = TOVARIN_USB_VID;
constexpr std::uint16_t UsbProductId = TOVARIN_USB_PID;
constexpr int UsbLibraryDebugLevel = 3;

// Where a board sits on the bus, as a listing shows it.
tovarin_place board_place(libusb_device* device);

// Opens the one board the selector admits; any board when it is the only one attached.
// Failures (no board, several, no rights, in use) are recorded on the handle.
int tovarin_usb_init(tovarin_board& board, const BoardSelector& selector = {});
int tovarin_usb_close(tovarin_board& board);
// What a failed opening left: the handle closed and the library left, saying nothing.
void abandon_connection(tovarin_board& board);
int tovarin_usb_find(tovarin_board& board, const BoardSelector& selector);
int tovarin_usb_claim(tovarin_board& board);
// The boards the selector admits, in bus and port order, through a libusb context of the
// listing's own: the handle's connection is left alone. Up to places.size() are filled;
// `count` gets how many there are. -1 when there is none.
int tovarin_usb_list(tovarin_board& board, const BoardSelector& selector,
                     std::span<tovarin_place> places, std::uint32_t& count);
// libusb's log level for the handle's context, as its message level asks.
void apply_library_log_level(tovarin_board& board);

// The one-line report of a failed USB call, recorded as the call's failure where it is the
// first.
void print_usb_error(tovarin_board& board, const char* label, int code);
const char* usb_error_text(int code);
