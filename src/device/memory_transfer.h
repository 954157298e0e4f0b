// Reading and writing the board's memory in 32-byte chunks.
#pragma once

#include <cstdint>
#include <span>

// Both return 0 or -1. `received`, when given, counts the bytes that arrived from the
// board, so that a caller never mistakes stale buffer contents for device memory.
int readMemory(std::span<std::uint8_t> dst, std::uint32_t size, std::uint32_t address,
               std::uint32_t* received = nullptr);
int writeMemory(std::span<const std::uint8_t> src, std::uint32_t size, std::uint32_t address);
