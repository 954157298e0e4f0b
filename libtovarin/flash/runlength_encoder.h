// The encoder that passes over runs of erased bytes while programming.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "protocol/packet.h"

namespace tovarin::flash {

// Finds the runs of erased bytes that programming can pass over instead of sending.
constexpr std::uint32_t MaxRunLength = 512;

class RunlengthEncoder;

// `size` at least the source's; what lies past the source reads as erased.
void runlength_start(RunlengthEncoder& rle, std::span<const std::uint8_t> source,
                     std::uint32_t size);
// -1: no whole chunk left; 0: the next chunk was copied into `chunk`; n > 0: the next n bytes
// are erased and were passed over.
int runlength_next(RunlengthEncoder& rle, std::span<std::uint8_t, PacketPayloadSize> chunk);

// The encoder's record, for one programming of a range. Without runlength_start() it has no
// source and no range: runlength_next() gives -1 at once.
class RunlengthEncoder {
  private:
    friend void runlength_start(RunlengthEncoder&, std::span<const std::uint8_t>, std::uint32_t);
    friend int runlength_next(RunlengthEncoder&, std::span<std::uint8_t, PacketPayloadSize>);

    // The next `count` bytes from the offset on: straight from the source while it lasts,
    // else from the window with the padding filled in.
    const std::uint8_t* bytes_at(std::uint32_t count);

    std::span<const std::uint8_t> source_;  // the caller's bytes; erased bytes behind them
    std::uint32_t size_ = 0;                // the whole range: the source and its padding
    std::uint32_t offset_ = 0;
    // The bytes near the source's end, padded: a run that reaches past it stays one run.
    std::array<std::uint8_t, MaxRunLength> window_{};
};

}  // namespace tovarin::flash
