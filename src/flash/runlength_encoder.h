#pragma once

#include <cstdint>
#include <span>

// Finds the runs of erased bytes (0xFF) that programming can pass over instead of sending.
constexpr std::uint32_t ChunkSize = 32;  // bytes carried by one flash write command
constexpr std::uint32_t MaxRunLength = 512;

struct RunlengthEncoder {
    const std::uint8_t* source = nullptr;
    std::uint32_t source_size = 0;
    std::uint32_t chunk_size = ChunkSize;
    std::uint32_t offset = 0;
};

extern RunlengthEncoder runlength_encoder;

void runlength_start(std::span<const std::uint8_t> source);

// -1: no source (or no whole chunk left); 0: the next chunk was copied into `chunk`;
// n > 0: the next n bytes are 0xFF and were passed over.
int runlength_next(std::span<std::uint8_t, ChunkSize> chunk);
