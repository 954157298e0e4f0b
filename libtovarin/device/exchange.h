// One request and its reply.
#pragma once

#include "board/board.h"
#include "protocol/packet.h"

// Request and reply; -1 when either fails (the failure is recorded). The reply is read even
// after a failed send, unless the call has seen a cancel.
int exchange(tovarin_board& board, Packet& packet, unsigned int reply_timeout_ms,
             unsigned int pause_ms = 0);
