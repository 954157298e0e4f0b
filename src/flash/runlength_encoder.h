// The encoder that passes over runs of erased bytes while programming.
#pragma once

#include <cstdint>
#include <span>

#include "link/packet.h"

// Finds the runs of erased bytes that programming can pass over instead of sending.
constexpr std::uint32_t MaxRunLength = 512;

struct RunlengthEncoder {
    const std::uint8_t* source = nullptr;
    std::uint32_t source_size = 0;
    std::uint32_t chunk_size = PacketPayloadSize;
    std::uint32_t offset = 0;
};

void runlength_start(RunlengthEncoder& rle, std::span<const std::uint8_t> source);

// -1: no source (or no whole chunk left); 0: the next chunk was copied into `chunk`;
// n > 0: the next n bytes are erased and were passed over.
int runlength_next(RunlengthEncoder& rle, std::span<std::uint8_t, PacketPayloadSize> chunk);
