// One request and its reply.
#pragma once

#include "call/call.h"
#include "link/sleep.h"
#include "link/transfer.h"
#include "link/usb_connection.h"
#include "protocol/packet.h"

namespace tovarin::device {

// Request and reply; -1 when either fails (the failure is recorded). The reply is read even
// after a failed send, unless the call has seen a cancel. Inline: it runs once per exchange,
// and a call of its own would cost as much as the rest of the host's work around it.
inline int exchange(link::Connection& usb, call::Call& call, Packet& packet,
                    unsigned int reply_timeout_ms, unsigned int pause_ms = 0) {
    const bool sent = link::tovarin_writedata(usb, call, packet) == 0;
    if (!sent && call.stopping()) {
        return -1;  // nothing went out, so no reply can come
    }
    if (pause_ms != 0) {
        link::sleep_ms(pause_ms);
    }
    // A send can fail after the board took the request: its reply is read all the same, or the
    // next exchange would take it for its own.
    const bool replied = link::tovarin_readdata(usb, call, packet, reply_timeout_ms) == 0;
    return sent && replied ? 0 : -1;
}

}  // namespace tovarin::device
