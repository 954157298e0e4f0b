// Sending a packet and reading one on the interrupt endpoints.
#pragma once

#include "call/call.h"
#include "link/usb_connection.h"
#include "protocol/packet.h"

namespace tovarin::link {

// How long a read waits for a reply nobody asked this run for. The endpoint answers the next
// poll, one frame on a full-speed board; ten frames leave room for a slow host. Every run
// pays it once at start-up.
constexpr unsigned int LateReplyTimeout = 10;
// A board that keeps sending is not drained for ever.
constexpr int MaxLateReplies = 8;

// Both fail at once, without a transfer, once the board has left the bus; a send also fails
// once the call has seen a cancel. After a read that failed, a send first reads and drops
// whatever late replies the board still delivers. A failure is recorded on the call.
int tovarin_writedata(Connection& usb, call::Call& call, const Packet& packet);
int tovarin_readdata(Connection& usb, call::Call& call, Packet& packet, unsigned int timeout_ms);
// Reads and drops whatever replies the board still holds for requests that are not this
// call's: after a failed read, and when a board is taken over or given up, since another
// program (or another run) may have left one there. The call's trace shows each one.
void drain_late_replies(Connection& usb, call::Call& call);

}  // namespace tovarin::link
