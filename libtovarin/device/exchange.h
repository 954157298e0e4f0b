// One request and its reply.
#pragma once

#include "call/call.h"
#include "link/usb_connection.h"
#include "protocol/packet.h"

namespace tovarin::device {

// Request and reply; -1 when either fails (the failure is recorded). The reply is read even
// after a failed send, unless the call has seen a cancel.
int exchange(link::Connection& usb, call::Call& call, Packet& packet, unsigned int reply_timeout_ms,
             unsigned int pause_ms = 0);

}  // namespace tovarin::device
