#include "device/memory_transfer.h"

#include <algorithm>
#include <cstdio>

#include "device/commands.h"
#include "link/progress.h"
#include "link/usb_connection.h"

namespace {

constexpr std::uint32_t ChunkSize = PacketPayloadSize;

int read_chunk(Packet& packet, std::uint32_t address) {
    packet = make_request(CMD_MEM_READ);
    put_le32(packet.payload, address);
    if (exchange(packet, MemReadReplyTimeout) < 0) {
        std::fputs("readMemory timeout 1!\n", stderr);
        return -1;
    }
    return 0;
}

int acknowledged(Packet& packet) {
    if (exchange(packet, MemWriteReplyTimeout) < 0) {
        std::fputs("Receive timeout\n", stderr);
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
        std::printf("reading %08x bytes from %08x...\n", size, address);
    }
    progress_update(0, 0);
    std::uint32_t done = 0;
    Packet packet;
    while (done < size) {
        const std::uint32_t n = std::min(size - done, ChunkSize);
        if (read_chunk(packet, address + done) < 0) {
            std::fputs("readMemory timeout 1!\n", stderr);
            return -1;
        }
        std::copy_n(packet.payload.begin(), n, dst.begin() + done);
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
        std::printf("writing %08x bytes to %08x...\n", size, address);
    }
    progress_update(0, 0);

    Packet packet = make_request(CMD_MEM_WRITE_BEGIN);
    put_le32(packet.payload, address);
    if (acknowledged(packet) < 0) {
        std::fputs("Receive timeout\n", stderr);
        return -1;
    }
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t n = std::min(size - done, ChunkSize);
        packet = make_request(CMD_MEM_WRITE_DATA, static_cast<std::uint8_t>(n));
        std::copy_n(src.begin() + done, n, packet.payload.begin());
        if (exchange(packet, MemWriteReplyTimeout) < 0) {
            std::fputs("Receive timeout\n", stderr);
            return -1;
        }
        done += n;
        progress_update(done, size);
    }
    packet = make_request(CMD_MEM_WRITE_END);
    return exchange(packet, MemWriteReplyTimeout) < 0 ? -1 : 0;
}
