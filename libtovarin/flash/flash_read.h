// Reading the flash, comparing it with the bytes it should hold, and the core directory.
#pragma once

#include <cstdint>
#include <span>

#include "call/call.h"
#include "device/device_control.h"
#include "link/progress.h"
#include "link/usb_connection.h"
#include "protocol/packet.h"

namespace tovarin::flash {

int cmd_set_readaddr(link::Connection& usb, call::Call& call, std::uint32_t address);
int cmd_read_flashdata(link::Connection& usb, call::Call& call,
                       std::span<std::uint8_t, PacketPayloadSize> dst);

// Reads `size` bytes from `address` into `dst`, which must hold them; the board's units are
// stored whole as far as `dst` reaches. The call counts the bytes of the range that arrived
// from the board.
int read_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
               device::FlashAccess& access, std::span<std::uint8_t> dst, std::uint32_t size,
               std::uint32_t address);
// Reads [address, address + size) and compares it with `expected`, erased bytes behind it
// where it is shorter, saying nothing: 0 with what it found in `difference` (a count of 0
// when the flash holds the bytes), -1 when a read fails.
int compare_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                  device::FlashAccess& access, std::span<const std::uint8_t> expected,
                  std::uint32_t size, std::uint32_t address, tovarin_difference& difference);
// The comparison after programming `expected` at `address`: 0 and "verified" when every byte
// matches; -1 with the first difference and the count of differing bytes, or -1 when a read
// fails.
int verify_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                 device::FlashAccess& access, std::span<const std::uint8_t> expected,
                 std::uint32_t size, std::uint32_t address);
// The slot's directory entry; -1 when its header could not be read (then "unreadable").
int read_core_info(link::Connection& usb, call::Call& call, device::FlashAccess& access,
                   std::uint32_t slot, tovarin_slot& info);

}  // namespace tovarin::flash
