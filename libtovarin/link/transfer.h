// Sending a packet and reading one on the interrupt endpoints.
#pragma once

#include "board/board.h"
#include "protocol/packet.h"

// How long a read waits for a reply nobody asked this run for. The endpoint answers the next
// poll, one frame on a full-speed board; ten frames leave room for a slow host. Every run
// pays it once at start-up.
constexpr unsigned int LateReplyTimeout = 10;
// A board that keeps sending is not drained for ever.
constexpr int MaxLateReplies = 8;

// Both fail at once, without a transfer, once the board has left the bus; a send also fails
// once the call has seen a cancel. After a read that failed, a send first reads and drops
// whatever late replies the board still delivers.
int tovarin_writedata(tovarin_board& board, const Packet& packet);
// Reads and drops whatever replies the board still holds for requests that are not this
// call's: after a failed read, and when a board is taken over or given up, since another
// program (or another run) may have left one there.
void drain_late_replies(tovarin_board& board);
int tovarin_readdata(tovarin_board& board, Packet& packet, unsigned int timeout_ms);
