// Sending a packet and reading one on the interrupt endpoints.
#pragma once

#include "board/board.h"
#include "protocol/packet.h"

// How long a read waits for a late reply that a failed exchange may still bring.
constexpr unsigned int LateReplyTimeout = 20;
// A board that keeps sending is not drained for ever.
constexpr int MaxLateReplies = 8;

// Both fail at once, without a transfer, once the board has left the bus; a send also fails
// once the call has seen a cancel. After a read that failed, a send first reads and drops
// whatever late replies the board still delivers.
int tovarin_writedata(tovarin_board& board, const Packet& packet);
int tovarin_readdata(tovarin_board& board, Packet& packet, unsigned int timeout_ms);
