// Reading and writing the board's memory in 32-byte chunks.
#pragma once

#include <cstdint>
#include <span>

#include "call/call.h"
#include "link/progress.h"
#include "link/usb_connection.h"

namespace tovarin::device {

// Both return 0 or -1 and drive the meter. The call counts the bytes that moved, so that a
// caller never mistakes stale buffer contents for device memory.
int readMemory(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
               std::span<std::uint8_t> dst, std::uint32_t size, std::uint32_t address);
int writeMemory(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                std::span<const std::uint8_t> src, std::uint32_t size, std::uint32_t address);

}  // namespace tovarin::device
