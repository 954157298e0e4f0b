// Reading the flash, and the core directory from the slot headers.
#pragma once

#include <cstdint>
#include <span>

#include "link/packet.h"

// Reads whole 32-byte units, so `dst` needs room for `size` rounded up to 32.
// `received`, when given, counts the bytes of the range that arrived from the board.
int tovarin_readflash(std::span<std::uint8_t> dst, std::uint32_t size, std::uint32_t address,
                      std::uint32_t* received = nullptr);
// What a comparison of a flash range with the bytes it should hold found.
struct FlashComparison {
    std::uint32_t differing = 0;  // how many bytes differ
    std::uint32_t first = 0;      // the flash address of the first that differs
    std::uint8_t expected = 0;    // what that byte should be
    std::uint8_t found = 0;       // what the flash holds there
};

// Reads [address, address + expected.size()) and compares it with `expected`, printing
// nothing: 0 with the outcome in `comparison`, -1 with only the packet layer's report when a
// read fails.
int tovarin_compareflash(std::span<const std::uint8_t> expected, std::uint32_t address,
                         FlashComparison& comparison);
// The comparison after programming `expected` at `address`: 0 and "verified" when every byte
// matches; -1 with the first difference and the count of differing bytes, or -1 with only the
// packet layer's report when a read fails.
int tovarin_verifyflash(std::span<const std::uint8_t> expected, std::uint32_t address);
int cmd_set_readaddr(std::uint32_t address);
int cmd_read_flashdata(std::span<std::uint8_t, PacketPayloadSize> dst);
int tovarin_getcoreinfo(std::uint32_t slot, std::uint32_t* size, std::span<char> name);
int tovarin_readslot(std::span<std::uint8_t> dst, std::uint32_t slot);
int tovarin_readimage(std::span<std::uint8_t> dst);
