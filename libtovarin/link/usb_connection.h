// A board's USB connection: choosing the board among those attached, opening and claiming it,
// listing the boards, closing.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

#include "call/call.h"
#include "link/board_selector.h"
#include "link/serial_number.h"
#include "protocol/packet.h"

namespace tovarin::link {

// The build names the board's identifiers (CMake's TOVARIN_USB_VID and TOVARIN_USB_PID).
constexpr std::uint16_t UsbVendorId = TOVARIN_USB_VID;
constexpr std::uint16_t UsbProductId = TOVARIN_USB_PID;
constexpr int UsbLibraryDebugLevel = 3;

class Connection;

// Opens the one board the selector admits; any board when it is the only one attached.
// Failures (no board, several, no rights, in use) are recorded on the call.
int tovarin_usb_init(Connection& usb, call::Call& call, const BoardSelector& selector = {});
// The two steps of opening. The search gives 0 when it opened the board, -1 when no board
// could be opened, and -2 when it took none of the boards that are there (several, or a
// selector that points elsewhere): no board is missing from the bus then.
int tovarin_usb_find(Connection& usb, call::Call& call, const BoardSelector& selector);
int tovarin_usb_claim(Connection& usb, call::Call& call);
int tovarin_usb_close(Connection& usb, call::Call& call);
// What a failed opening left: the handle closed and the library left, saying nothing.
void abandon_connection(Connection& usb);
// libusb's log level for the connection's context, as the call's message level asks.
void apply_log_level(const Connection& usb, const call::Call& call);
// Where the open board sits; false when none is open.
bool place_of(const Connection& usb, tovarin_place& place);
// The open board's serial number, read when it was opened ("" for none); null when no board
// is open.
const char* serial_of(const Connection& usb);
// The one-line report of a failed USB call, "label: ctx:... dev:... hdl:... (code) text",
// said and recorded as the call's failure (with the code the result gives a transfer, and
// `message`, the cause in the library's words) where it is the first.
void report_usb_failure(const Connection& usb, call::Call& call, const char* label, int code,
                        const std::string& message);

// A board as a listing finds it.
struct ListedBoard {
    tovarin_place place;
    SerialText serial;  // empty when not asked for, none, or unreadable
};

// The boards the selector admits, in bus and port order, with their serial numbers when
// `serials` asks for them, through a libusb context of the listing's own: no connection is
// touched. -1 when there is none.
int list_boards(call::Call& call, const BoardSelector& selector, bool serials,
                std::vector<ListedBoard>& boards);
// Where a board sits on the bus, as a listing shows it.
tovarin_place place_on_bus(libusb_device* device);

// The link layer's record: the libusb context and the open board's handle, through which
// every packet travels, and what the transfers have found out about the board.
class Connection {
  public:
    bool is_open() const { return hdl_ != nullptr; }
    // A transfer found the device gone; no later one is tried.
    bool board_left() const { return board_left_; }
    // A read failed: the board may still deliver its reply, and the next request must not
    // take it for its own.
    bool reply_overdue() const { return reply_overdue_; }

  private:
    friend int tovarin_usb_init(Connection&, call::Call&, const BoardSelector&);
    friend int tovarin_usb_find(Connection&, call::Call&, const BoardSelector&);
    friend int tovarin_usb_claim(Connection&, call::Call&);
    friend int tovarin_usb_close(Connection&, call::Call&);
    friend void abandon_connection(Connection&);
    friend void apply_log_level(const Connection&, const call::Call&);
    friend bool place_of(const Connection&, tovarin_place&);
    friend const char* serial_of(const Connection&);
    friend void report_usb_failure(const Connection&, call::Call&, const char*, int,
                                   const std::string&);
    friend int tovarin_writedata(Connection&, call::Call&, const Packet&);
    friend int tovarin_readdata(Connection&, call::Call&, Packet&, unsigned int);
    friend void drain_late_replies(Connection&, call::Call&);

    libusb_context* ctx_ = nullptr;
    libusb_device_handle* hdl_ = nullptr;
    libusb_device* dev_ = nullptr;  // borrowed from hdl_, no reference held
    SerialText serial_{};           // the open board's, read as it was opened
    bool board_left_ = false;
    bool reply_overdue_ = false;
};

}  // namespace tovarin::link
