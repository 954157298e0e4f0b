// One request and its reply.
#include "device/exchange.h"

#include "link/sleep.h"
#include "link/transfer.h"

int exchange(tovarin_board& board, Packet& packet, unsigned int reply_timeout_ms,
             unsigned int pause_ms) {
    const bool sent = tovarin_writedata(board, packet) == 0;
    if (!sent && board.stopping) {
        return -1;  // nothing went out, so no reply can come
    }
    if (pause_ms != 0) {
        tovarin_sleep_ms(pause_ms);
    }
    // A send can fail after the board took the request: its reply is read all the same, or the
    // next exchange would take it for its own.
    const bool replied = tovarin_readdata(board, packet, reply_timeout_ms) == 0;
    return sent && replied ? 0 : -1;
}
