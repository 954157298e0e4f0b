// Reading the flash, comparing it with the bytes it should hold, and the core directory.
#pragma once

#include <cstdint>
#include <span>

#include "board/board.h"
#include "protocol/packet.h"

// Reads `size` bytes from `address` into `dst`, which must hold them; the board's units are
// stored whole as far as `dst` reaches. The call's outcome counts the bytes of the range that
// arrived from the board.
int tovarin_readflash(tovarin_board& board, std::span<std::uint8_t> dst, std::uint32_t size,
                      std::uint32_t address);

// What a comparison of a flash range with the bytes it should hold found.
struct FlashComparison {
    std::uint32_t differing = 0;  // how many bytes differ
    std::uint32_t first = 0;      // the flash address of the first that differs
    std::uint8_t expected = 0;    // what that byte should be
    std::uint8_t found = 0;       // what the flash holds there
};

// Reads [address, address + size) and compares it with `expected`, erased bytes behind it
// where it is shorter, saying nothing: 0 with the outcome in `comparison`, -1 when a read
// fails.
int tovarin_compareflash(tovarin_board& board, std::span<const std::uint8_t> expected,
                         std::uint32_t size, std::uint32_t address, FlashComparison& comparison);
// The comparison after programming `expected` at `address`: 0 and "verified" when every byte
// matches; -1 with the first difference and the count of differing bytes, or -1 when a read
// fails.
int tovarin_verifyflash(tovarin_board& board, std::span<const std::uint8_t> expected,
                        std::uint32_t size, std::uint32_t address);
int cmd_set_readaddr(tovarin_board& board, std::uint32_t address);
int cmd_read_flashdata(tovarin_board& board, std::span<std::uint8_t, PacketPayloadSize> dst);
// The slot's directory entry; -1 when its header could not be read (then "unreadable").
int tovarin_getcoreinfo(tovarin_board& board, std::uint32_t slot, tovarin_slot& info);
int tovarin_readslot(tovarin_board& board, std::span<std::uint8_t> dst, std::uint32_t slot);
int tovarin_readimage(tovarin_board& board, std::span<std::uint8_t> dst);
