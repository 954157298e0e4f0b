// Reading and writing the board's memory in 32-byte chunks.
#pragma once

#include <cstdint>
#include <span>

#include "board/board.h"

// Both return 0 or -1. The call's outcome counts the bytes that moved, so that a caller never
// mistakes stale buffer contents for device memory.
int readMemory(tovarin_board& board, std::span<std::uint8_t> dst, std::uint32_t size,
               std::uint32_t address);
int writeMemory(tovarin_board& board, std::span<const std::uint8_t> src, std::uint32_t size,
                std::uint32_t address);
