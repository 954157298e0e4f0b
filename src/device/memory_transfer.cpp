// Reading and writing the board's memory in 32-byte chunks.
#include "device/memory_transfer.h"

#include <algorithm>
#include <cstdio>

#include "device/commands.h"
#include "link/console.h"
#include "link/progress.h"
#include "link/verbosity.h"

namespace {

// Whole chunks are the rule; a copy of constant size compiles to a few moves instead of a
// library call, which would cost as much as the rest of the host's work per exchange.
void copy_chunk(const std::uint8_t* from, std::uint8_t* to, std::uint32_t n) {
    if (n == PacketPayloadSize) {
        std::copy_n(from, PacketPayloadSize, to);
    } else {
        std::copy_n(from, n, to);
    }
}

// Each request is a fresh local record: building it in place, rather than assigning a cleared
// one over the last reply, keeps the copies of its bytes cheap on the hot path.
int read_chunk(std::uint32_t address, std::uint8_t* to, std::uint32_t n) {
    Packet packet = make_request(CMD_MEM_READ);
    put_le32(packet.payload, address);
    if (exchange(packet, MemReadReplyTimeout) < 0) {
        report_failure("readMemory timeout 1!\n");
        return -1;
    }
    copy_chunk(packet.payload.data(), to, n);
    return 0;
}

int write_chunk(const std::uint8_t* from, std::uint32_t n) {
    Packet packet = make_request(CMD_MEM_WRITE_DATA, static_cast<std::uint8_t>(n));
    copy_chunk(from, packet.payload.data(), n);
    if (exchange(packet, MemWriteReplyTimeout) < 0) {
        report_failure("Receive timeout\n");
        return -1;
    }
    return 0;
}

}  // namespace

int readMemory(std::span<std::uint8_t> dst, std::uint32_t size, std::uint32_t address,
               std::uint32_t* received) {
    if (received != nullptr) {
        *received = 0;
    }
    if (size > dst.size()) {
        std::fprintf(stderr, "readMemory: %u bytes do not fit the %zu-byte buffer\n", size,
                     dst.size());
        return -1;
    }
    if (verbose()) {
        say("reading %08x bytes from %08x...\n", size, address);
    }
    progress_update(0, 0);
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t n = std::min(size - done, PacketPayloadSize);
        if (read_chunk(address + done, dst.data() + done, n) < 0) {
            report_failure("readMemory timeout 1!\n");
            return -1;
        }
        done += n;
        if (received != nullptr) {
            *received = done;
        }
        progress_update(done, size);
    }
    return 0;
}

int writeMemory(std::span<const std::uint8_t> src, std::uint32_t size, std::uint32_t address) {
    if (size > src.size()) {
        std::fprintf(stderr, "writeMemory: %u bytes exceed the %zu-byte buffer\n", size,
                     src.size());
        return -1;
    }
    if (verbose()) {
        say("writing %08x bytes to %08x...\n", size, address);
    }
    progress_update(0, 0);

    Packet begin = make_request(CMD_MEM_WRITE_BEGIN);
    put_le32(begin.payload, address);
    if (exchange(begin, MemWriteReplyTimeout) < 0) {
        report_failure("Receive timeout\n");  // the begin exchange's report
        report_failure("Receive timeout\n");  // and the transfer's failure exit
        return -1;
    }
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t n = std::min(size - done, PacketPayloadSize);
        if (write_chunk(src.data() + done, n) < 0) {
            return -1;
        }
        done += n;
        progress_update(done, size);
    }
    Packet end = make_request(CMD_MEM_WRITE_END);
    return exchange(end, MemWriteReplyTimeout) < 0 ? -1 : 0;
}
