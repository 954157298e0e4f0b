// Sending and receiving packets, and the report of a failed transfer.
#include "link/packet.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "link/interrupt.h"
#include "link/usb_connection.h"

namespace {

unsigned char* wire_bytes(const Packet& packet) {
    // libusb takes a mutable pointer for both directions but never writes an OUT buffer.
    return reinterpret_cast<unsigned char*>(const_cast<Packet*>(&packet));
}

// 0 when all 34 bytes moved. A short transfer counts as failed: the board ignores a short
// command, and a short reply leaves the request's own bytes in the record.
int judge_transfer(const char* label, const char* what, int result, int transferred) {
    if (result == 0 && transferred == static_cast<int>(PacketSize)) {
        return 0;
    }
    if (result == 0) {
        std::fprintf(stderr, "%s: %s (%d of %zu bytes)\n", label, what, transferred, PacketSize);
        return -1;
    }
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        usb_connection.board_left = true;
    }
    print_usb_error(label, result);
    return -1;
}

// Replies carry no mark of the request they answer: one that comes after its read gave up
// would be taken by the next request, so it is read and dropped here.
void drop_late_replies() {
    usb_connection.reply_overdue = false;
    Packet late;
    for (int i = 0; i < MaxLateReplies; ++i) {
        int transferred = 0;
        const int result =
            libusb_interrupt_transfer(usb_connection.hdl, EndpointIn, wire_bytes(late), PacketSize,
                                      &transferred, LateReplyTimeout);
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            usb_connection.board_left = true;
        }
        if (result != 0) {
            return;
        }
    }
}

}  // namespace

int tovarin_writedata(const Packet& packet) {
    // Checked only here: every exchange begins with a send, so the one in progress completes.
    if (interrupt_requested() || usb_connection.board_left) {
        return -1;  // reported once, by the driver
    }
    if (usb_connection.reply_overdue) {
        drop_late_replies();
        if (usb_connection.board_left) {
            print_usb_error("tovarin_readdata", LIBUSB_ERROR_NO_DEVICE);
            return -1;
        }
    }
    int transferred = 0;
    const int result =
        libusb_interrupt_transfer(usb_connection.hdl, EndpointOut, wire_bytes(packet), PacketSize,
                                  &transferred, WriteTimeout);
    return judge_transfer("tovarin_writedata", "short send", result, transferred);
}

int tovarin_readdata(Packet& packet, unsigned int timeout_ms) {
    if (usb_connection.board_left) {
        return -1;
    }
    int transferred = 0;
    const int result = libusb_interrupt_transfer(usb_connection.hdl, EndpointIn, wire_bytes(packet),
                                                 PacketSize, &transferred, timeout_ms);
    const int judged = judge_transfer("tovarin_readdata", "short reply", result, transferred);
    // Not only a time-out: a read that failed with an error, or took a short transfer, may
    // have left the reply in place as well.
    if (judged < 0 && !usb_connection.board_left) {
        usb_connection.reply_overdue = true;
    }
    return judged;
}

void report_failure(const char* format, ...) {
    if (interrupt_requested()) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
