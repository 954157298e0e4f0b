// The encoder that passes over runs of erased bytes while programming.
#include "flash/runlength_encoder.h"

#include <algorithm>

#include "flash/geometry.h"

// Walks a buffer in 32-byte chunks, handing out each chunk to send or the length of an erased run
// to skip. The encoder keeps only a pointer, so the source bytes must outlive it. Each successful
// step moves the offset by a multiple of 32.
void runlength_start(RunlengthEncoder& rle, std::span<const std::uint8_t> source) {
    rle.source = source.data();
    rle.source_size = static_cast<std::uint32_t>(source.size());
    rle.chunk_size = PacketPayloadSize;
    rle.offset = 0;
}

int runlength_next(RunlengthEncoder& rle, std::span<std::uint8_t, PacketPayloadSize> chunk) {
    if (rle.source == nullptr || rle.offset > rle.source_size ||
        rle.source_size - rle.offset < chunk.size()) {
        return -1;
    }
    const std::uint8_t* here = rle.source + rle.offset;
    const std::uint32_t limit = std::min(rle.source_size - rle.offset, MaxRunLength);
    const auto run = static_cast<std::uint32_t>(
        std::find_if(here, here + limit, [v = *here](std::uint8_t b) { return b != v; }) - here);

    std::copy_n(here, chunk.size(), chunk.begin());
    if (*here == ErasedByte && run > rle.chunk_size) {
        // Only whole chunks are skipped: a run of 70 skips 64 and leaves 6 for the next chunk.
        const std::uint32_t skipped = run - run % rle.chunk_size;
        rle.offset += skipped;
        return static_cast<int>(skipped);
    }
    rle.offset += rle.chunk_size;
    return 0;
}
