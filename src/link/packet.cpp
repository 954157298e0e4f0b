// Sending and receiving packets, and the report of a failed transfer.
#include "link/packet.h"

#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "link/interrupt.h"
#include "link/usb_connection.h"

namespace {

// A pointer as glibc's %p writes it, "(nil)" or 0x and lower-case hex digits: the C libraries
// of other systems write it in their own ways, and the line is to read the same everywhere.
std::array<char, 24> pointer_text(const void* pointer) {
    std::array<char, 24> text{};
    if (pointer == nullptr) {
        std::snprintf(text.data(), text.size(), "(nil)");
    } else {
        std::snprintf(text.data(), text.size(), "0x%" PRIxPTR,
                      reinterpret_cast<std::uintptr_t>(pointer));
    }
    return text;
}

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
    if (result == LIBUSB_ERROR_TIMEOUT) {
        usb_connection.reply_overdue = true;
    }
    return judge_transfer("tovarin_readdata", "short reply", result, transferred);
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

const char* usb_error_text(int code) {
    switch (code) {
        case 0:
            return "OK";
        case -1:
            return "LIBUSB_ERROR_IO - Input/output error";
        case -2:
            return "LIBUSB_ERROR_INVALID_PARAM - Invalid parameter";
        case -3:
            return "LIBUSB_ERROR_ACCESS - Access denied (insufficient permissions)";
        case -4:
            return "LIBUSB_ERROR_NO_DEVICE - No such device (it may have been disconnected)";
        case -5:
            return "LIBUSB_ERROR_NOT_FOUND - Entity not found";
        case -6:
            return "LIBUSB_ERROR_BUSY - Resource busy";
        case -7:
            return "LIBUSB_ERROR_TIMEOUT - Operation timed out";
        case -8:
            return "LIBUSB_ERROR_OVERFLOW";
        case -9:
            return "LIBUSB_ERROR_PIPE - Pipe error";
        case -10:
            return "LIBUSB_ERROR_INTERRUPTED - System call interrupted (perhaps due to signal)";
        case -11:
            return "LIBUSB_ERROR_NO_MEM - Insufficient memory";
        case -12:
            return "LIBUSB_ERROR_NOT_SUPPORTED - Operation not supported or unimplemented on this "
                   "platform";
        case -99:
            return "LIBUSB_ERROR_OTHER";
        default:
            return "Unknown";
    }
}

void print_usb_error(const char* label, int code) {
    std::fprintf(stderr, "%s: ctx:%s dev:%s hdl:%s (%d) %s\n", label,
                 pointer_text(usb_connection.ctx).data(), pointer_text(usb_connection.dev).data(),
                 pointer_text(usb_connection.hdl).data(), code, usb_error_text(code));
}
