// Sending and receiving packets, and the report of a failed transfer.
#include "link/transfer.h"

#include "board/messages.h"
#include "link/usb_connection.h"
#include "protocol/commands.h"

namespace {

unsigned char* wire_bytes(const Packet& packet) {
    // libusb takes a mutable pointer for both directions but never writes an OUT buffer.
    return reinterpret_cast<unsigned char*>(const_cast<Packet*>(&packet));
}

// 0 when all 34 bytes moved. A short transfer counts as failed: the board ignores a short
// command, and a short reply leaves the request's own bytes in the record.
int judge_transfer(tovarin_board& board, const char* label, const char* what, int result,
                   int transferred) {
    if (result == 0 && transferred == static_cast<int>(PacketSize)) {
        return 0;
    }
    if (result == 0) {
        fail(board, TOVARIN_E_TRANSFER, "%s: %s (%d of %zu bytes)", label, what, transferred,
             PacketSize);
        return -1;
    }
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        board.usb.board_left = true;
    }
    print_usb_error(board, label, result);
    return -1;
}

// A transfer refused because the board has gone: reported once, when it went.
int refuse_after_departure(tovarin_board& board) {
    fail_silently(board, TOVARIN_E_BOARD_LEFT, "the board left the USB bus");
    return -1;
}

}  // namespace

// Replies carry no mark of the request they answer: one that comes after its read gave up
// would be taken by the next request, so it is read and dropped here.
void drain_late_replies(tovarin_board& board) {
    UsbConnection& usb = board.usb;
    usb.reply_overdue = false;
    Packet late;
    for (int i = 0; i < MaxLateReplies; ++i) {
        int transferred = 0;
        const int result = libusb_interrupt_transfer(usb.hdl, EndpointIn, wire_bytes(late),
                                                     PacketSize, &transferred, LateReplyTimeout);
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            usb.board_left = true;
        }
        if (result != 0) {
            return;
        }
    }
}

int tovarin_writedata(tovarin_board& board, const Packet& packet) {
    // Checked only here: every exchange begins with a send, so the one in progress completes.
    if (cancel_seen(board)) {
        return -1;
    }
    UsbConnection& usb = board.usb;
    if (usb.board_left) {
        return refuse_after_departure(board);
    }
    if (usb.reply_overdue) {
        drain_late_replies(board);
        if (usb.board_left) {
            print_usb_error(board, "tovarin_readdata", LIBUSB_ERROR_NO_DEVICE);
            return -1;
        }
    }
    int transferred = 0;
    const int result = libusb_interrupt_transfer(usb.hdl, EndpointOut, wire_bytes(packet),
                                                 PacketSize, &transferred, WriteTimeout);
    return judge_transfer(board, "tovarin_writedata", "short send", result, transferred);
}

int tovarin_readdata(tovarin_board& board, Packet& packet, unsigned int timeout_ms) {
    UsbConnection& usb = board.usb;
    if (usb.board_left) {
        return refuse_after_departure(board);
    }
    int transferred = 0;
    const int result = libusb_interrupt_transfer(usb.hdl, EndpointIn, wire_bytes(packet),
                                                 PacketSize, &transferred, timeout_ms);
    const int judged =
        judge_transfer(board, "tovarin_readdata", "short reply", result, transferred);
    // Not only a time-out: a read that failed with an error, or took a short transfer, may
    // have left the reply in place as well.
    if (judged < 0 && !usb.board_left) {
        usb.reply_overdue = true;
    }
    return judged;
}
