// The encoder that passes over runs of erased bytes while programming.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "protocol/packet.h"

// Finds the runs of erased bytes that programming can pass over instead of sending.
constexpr std::uint32_t MaxRunLength = 512;

struct RunlengthEncoder {
    std::span<const std::uint8_t> source;  // the caller's bytes; erased bytes behind them
    std::uint32_t size = 0;                // the whole range: the source and its padding
    std::uint32_t chunk_size = PacketPayloadSize;
    std::uint32_t offset = 0;
    // The bytes near the source's end, padded: a run that reaches past it stays one run.
    std::array<std::uint8_t, MaxRunLength> window{};
};

// `size` at least the source's; what lies past the source reads as erased.
void runlength_start(RunlengthEncoder& rle, std::span<const std::uint8_t> source,
                     std::uint32_t size);

// -1: no whole chunk left; 0: the next chunk was copied into `chunk`; n > 0: the next n bytes
// are erased and were passed over.
int runlength_next(RunlengthEncoder& rle, std::span<std::uint8_t, PacketPayloadSize> chunk);
