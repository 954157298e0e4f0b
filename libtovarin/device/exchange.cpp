// One request and its reply.
#include "device/exchange.h"

#include "link/sleep.h"
#include "link/transfer.h"

namespace tovarin::device {

int exchange(link::Connection& usb, call::Call& call, Packet& packet, unsigned int reply_timeout_ms,
             unsigned int pause_ms) {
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
