// The encoder that passes over runs of erased bytes while programming.
#include "flash/runlength_encoder.h"

#include <algorithm>

#include "protocol/flash_layout.h"

namespace {

// The next `count` bytes from the offset on: straight from the source while it lasts, else
// from the window with the padding filled in.
const std::uint8_t* bytes_at(RunlengthEncoder& rle, std::uint32_t count) {
    if (rle.offset <= rle.source.size() && rle.source.size() - rle.offset >= count) {
        return rle.source.data() + rle.offset;
    }
    const std::uint32_t present = rle.offset < rle.source.size()
                                      ? static_cast<std::uint32_t>(rle.source.size()) - rle.offset
                                      : 0;
    if (present > 0) {
        std::copy_n(rle.source.data() + rle.offset, present, rle.window.begin());
    }
    std::fill(rle.window.begin() + present, rle.window.begin() + count, ErasedByte);
    return rle.window.data();
}

}  // namespace

void runlength_start(RunlengthEncoder& rle, std::span<const std::uint8_t> source,
                     std::uint32_t size) {
    rle.source = source.first(std::min<std::size_t>(source.size(), size));
    rle.size = size;
    rle.chunk_size = PacketPayloadSize;
    rle.offset = 0;
}

int runlength_next(RunlengthEncoder& rle, std::span<std::uint8_t, PacketPayloadSize> chunk) {
    if (rle.offset > rle.size || rle.size - rle.offset < chunk.size()) {
        return -1;
    }
    const std::uint32_t limit = std::min(rle.size - rle.offset, MaxRunLength);
    const std::uint8_t* here = bytes_at(rle, limit);
    const auto run = static_cast<std::uint32_t>(
        std::find_if(here, here + limit, [v = *here](std::uint8_t b) { return b != v; }) - here);

    std::copy_n(here, chunk.size(), chunk.begin());
    if (*here == ErasedByte && run > rle.chunk_size) {
        const std::uint32_t skipped = run - run % rle.chunk_size;
        rle.offset += skipped;
        return static_cast<int>(skipped);
    }
    rle.offset += rle.chunk_size;
    return 0;
}
