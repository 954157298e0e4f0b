// The encoder that passes over runs of erased bytes while programming.
#include "flash/runlength_encoder.h"

#include <algorithm>

#include "protocol/flash_layout.h"

namespace tovarin::flash {

const std::uint8_t* RunlengthEncoder::bytes_at(std::uint32_t count) {
    // Checking the offset first keeps the unsigned subtraction from wrapping once the offset has
    // passed the source.
    if (offset_ <= source_.size() && source_.size() - offset_ >= count) {
        return source_.data() + offset_;
    }
    const std::uint32_t present =
        offset_ < source_.size() ? static_cast<std::uint32_t>(source_.size()) - offset_ : 0;
    if (present > 0) {
        std::copy_n(source_.data() + offset_, present, window_.begin());
    }
    // Also overwrites what an earlier call left in the window. With 100 source bytes, offset 96
    // and count 512, 4 bytes are copied and 508 filled.
    std::fill(window_.begin() + present, window_.begin() + count, ErasedByte);
    return window_.data();
}

void runlength_start(RunlengthEncoder& rle, std::span<const std::uint8_t> source,
                     std::uint32_t size) {
    rle.source_ = source.first(std::min<std::size_t>(source.size(), size));
    rle.size_ = size;
    rle.offset_ = 0;
}

int runlength_next(RunlengthEncoder& rle, std::span<std::uint8_t, PacketPayloadSize> chunk) {
    if (rle.offset_ > rle.size_ || rle.size_ - rle.offset_ < chunk.size()) {
        return -1;
    }
    // The cap keeps bytes_at() within its window.
    const std::uint32_t limit = std::min(rle.size_ - rle.offset_, MaxRunLength);
    const std::uint8_t* here = rle.bytes_at(limit);
    const auto run = static_cast<std::uint32_t>(
        std::find_if(here, here + limit, [v = *here](std::uint8_t b) { return b != v; }) - here);

    std::copy_n(here, chunk.size(), chunk.begin());
    // An erased run of exactly one chunk is still returned as data.
    if (*here == ErasedByte && run > PacketPayloadSize) {
        // Rounding down keeps the offset on a chunk boundary: with 32-byte chunks, a run of 100
        // skips 96, and its last 4 bytes begin the next chunk.
        const std::uint32_t skipped = run - run % PacketPayloadSize;
        rle.offset_ += skipped;
        return static_cast<int>(skipped);
    }
    rle.offset_ += PacketPayloadSize;
    return 0;
}

}  // namespace tovarin::flash
