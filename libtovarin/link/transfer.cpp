// Sending and receiving packets.
#include "link/transfer.h"

#include "call/texts.h"
#include "link/command_trace.h"
#include "link/usb_results.h"
#include "protocol/commands.h"

namespace tovarin::link {

namespace {

unsigned char* wire_bytes(const Packet& packet) {
    // libusb takes a mutable pointer for both directions but never writes an OUT buffer.
    return reinterpret_cast<unsigned char*>(const_cast<Packet*>(&packet));
}

bool moved_whole_packet(int result, int transferred) {
    return result == 0 && transferred == static_cast<int>(PacketSize);
}

// The library's words for a send or a read that libusb failed: what became of the request,
// and libusb's name of the result.
std::string failure_message(bool sending, std::uint8_t opcode, int result) {
    const char* request = command_name(opcode);
    const char* name = usb_result(result).name;
    switch (result) {
        case LIBUSB_ERROR_TIMEOUT:
            return call::text(sending ? texts::SendTimedOut : texts::ReplyTimedOut, request, name);
        case LIBUSB_ERROR_NO_DEVICE:
            return call::text(sending ? texts::LeftBeforeSend : texts::LeftBeforeReply, request,
                              name);
        default:
            return call::text(sending ? texts::SendFailed : texts::ReplyFailed, request, name);
    }
}

// A transfer that did not move all 34 bytes. A short one counts as failed too: the board
// ignores a short command, and a short reply leaves the request's own bytes in the record.
// `opcode` is the request's, which a reply overwrites.
int send_failed(const Connection& usb, call::Call& call, std::uint8_t opcode, int result,
                int transferred) {
    if (result == 0) {
        call.fail_reported(
            TOVARIN_E_TRANSFER,
            call::text(texts::ShortSendMessage, transferred, PacketSize, command_name(opcode)),
            texts::ShortTransfer, texts::WriteDataLabel, texts::ShortSend, transferred, PacketSize);
    } else {
        report_usb_failure(usb, call, texts::WriteDataLabel, result,
                           failure_message(true, opcode, result));
    }
    return -1;
}

int read_failed(const Connection& usb, call::Call& call, std::uint8_t opcode, int result,
                int transferred) {
    if (result == 0) {
        call.fail_reported(
            TOVARIN_E_TRANSFER,
            call::text(texts::ShortReplyMessage, command_name(opcode), transferred, PacketSize),
            texts::ShortTransfer, texts::ReadDataLabel, texts::ShortReply, transferred, PacketSize);
    } else {
        report_usb_failure(usb, call, texts::ReadDataLabel, result,
                           failure_message(false, opcode, result));
    }
    return -1;
}

// A transfer refused because the board has gone: reported once, when it went.
int refuse_after_departure(call::Call& call) {
    call.fail_silently(TOVARIN_E_BOARD_LEFT, texts::BoardLeft);
    return -1;
}

// A read on a handle that traces, with its line: apart from the read itself, so that the
// common path keeps in its registers no more than the transfer needs.
[[gnu::noinline]] int traced_read(libusb_device_handle* hdl, call::Call& call, Packet& packet,
                                  unsigned int timeout_ms, int& transferred) {
    // The reply is read over the request: what it answers is known only before.
    const std::uint8_t request = packet.opcode;
    const int result = libusb_interrupt_transfer(hdl, EndpointIn, wire_bytes(packet), PacketSize,
                                                 &transferred, timeout_ms);
    trace_reply(call, request, packet, result, transferred);
    return result;
}

}  // namespace

// Replies carry no mark of the request they answer: one that comes after its read gave up
// would be taken by the next request, so it is read and dropped here.
void drain_late_replies(Connection& usb, call::Call& call) {
    usb.reply_overdue_ = false;
    Packet late;
    for (int i = 0; i < MaxLateReplies; ++i) {
        int transferred = 0;
        const int result = libusb_interrupt_transfer(usb.hdl_, EndpointIn, wire_bytes(late),
                                                     PacketSize, &transferred, LateReplyTimeout);
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            usb.board_left_ = true;
        }
        if (result != 0) {
            return;
        }
        if (call.traces()) {
            trace_dropped_reply(call, late);
        }
    }
}

int tovarin_writedata(Connection& usb, call::Call& call, const Packet& packet) {
    // Checked only here: every exchange begins with a send, so the one in progress completes.
    if (call.cancel_seen()) {
        return -1;
    }
    if (usb.board_left_) {
        return refuse_after_departure(call);
    }
    if (usb.reply_overdue_) {
        drain_late_replies(usb, call);
        if (usb.board_left_) {
            report_usb_failure(usb, call, texts::ReadDataLabel, LIBUSB_ERROR_NO_DEVICE,
                               failure_message(true, packet.opcode, LIBUSB_ERROR_NO_DEVICE));
            return -1;
        }
    }
    int transferred = 0;
    const int result = libusb_interrupt_transfer(usb.hdl_, EndpointOut, wire_bytes(packet),
                                                 PacketSize, &transferred, WriteTimeout);
    if (call.traces()) [[unlikely]] {
        trace_sent(call, packet, result, transferred);
    }
    if (moved_whole_packet(result, transferred)) {
        return 0;
    }
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        usb.board_left_ = true;
    }
    return send_failed(usb, call, packet.opcode, result, transferred);
}

int tovarin_readdata(Connection& usb, call::Call& call, Packet& packet, unsigned int timeout_ms) {
    if (usb.board_left_) {
        return refuse_after_departure(call);
    }
    // The reply overwrites the request, whose opcode a failure names.
    const std::uint8_t request = packet.opcode;
    int transferred = 0;
    const int result = call.traces()
                           ? traced_read(usb.hdl_, call, packet, timeout_ms, transferred)
                           : libusb_interrupt_transfer(usb.hdl_, EndpointIn, wire_bytes(packet),
                                                       PacketSize, &transferred, timeout_ms);
    if (moved_whole_packet(result, transferred)) {
        return 0;
    }
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        usb.board_left_ = true;
    } else {
        // Not only a time-out: a read that failed with an error, or took a short transfer,
        // may have left the reply in place as well.
        usb.reply_overdue_ = true;
    }
    return read_failed(usb, call, request, result, transferred);
}

}  // namespace tovarin::link
