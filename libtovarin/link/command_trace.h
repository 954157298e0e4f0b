// The command trace: a line for every command sent and every reply read, said at
// TOVARIN_LEVEL_COMMANDS. The transfers call it only when the handle traces, so that a call
// that does not pays nothing for it.
#pragma once

#include <cstdint>

#include "call/call.h"
#include "protocol/packet.h"

namespace tovarin::link {

// "send CMD_FLASH_ERASE_SECTOR sector=0x30", with " failed: ..." when libusb's `result` or
// the `moved` byte count says it did not go out whole.
void trace_sent(call::Call& call, const Packet& packet, int result, int moved);
// "reply CMD_FLASH_ERASE_SECTOR status=0x00" for the reply to a command of `opcode`, or
// "reply CMD_FLASH_READ none: ..." when none came whole.
void trace_reply(call::Call& call, std::uint8_t opcode, const Packet& reply, int result, int moved);
// "reply late, dropped data=...": a reply no request of this call asked for.
void trace_dropped_reply(call::Call& call, const Packet& reply);

}  // namespace tovarin::link
