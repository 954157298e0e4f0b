// One request and its reply.
#include "device/commands.h"

#include "link/interrupt.h"
#include "link/sleep.h"

int exchange(Packet& packet, unsigned int reply_timeout_ms, unsigned int pause_ms) {
    const bool sent = tovarin_writedata(packet) == 0;
    if (!sent && interrupt_requested()) {
        return -1;  // nothing went out, so no reply can come
    }
    if (pause_ms != 0) {
        tovarin_sleep_ms(pause_ms);
    }
    // A send can fail after the board took the request: its reply is read all the same, or the
    // next exchange would take it for its own.
    const bool replied = tovarin_readdata(packet, reply_timeout_ms) == 0;
    return sent && replied ? 0 : -1;
}
