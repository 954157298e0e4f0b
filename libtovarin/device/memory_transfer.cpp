// Reading and writing the board's memory in 32-byte chunks.
#include "device/memory_transfer.h"

#include <algorithm>

#include "board/messages.h"
#include "device/exchange.h"
#include "link/progress.h"
#include "protocol/commands.h"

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
int read_chunk(tovarin_board& board, std::uint32_t address, std::uint8_t* to, std::uint32_t n) {
    Packet packet = make_request(CMD_MEM_READ);
    put_le32(packet.payload, address);
    if (exchange(board, packet, MemReadReplyTimeout) < 0) {
        report_failure(board, "readMemory timeout 1!");
        return -1;
    }
    copy_chunk(packet.payload.data(), to, n);
    return 0;
}

int write_chunk(tovarin_board& board, const std::uint8_t* from, std::uint32_t n) {
    Packet packet = make_request(CMD_MEM_WRITE_DATA, static_cast<std::uint8_t>(n));
    copy_chunk(from, packet.payload.data(), n);
    if (exchange(board, packet, MemWriteReplyTimeout) < 0) {
        report_failure(board, "Receive timeout");
        return -1;
    }
    return 0;
}

}  // namespace

int readMemory(tovarin_board& board, std::span<std::uint8_t> dst, std::uint32_t size,
               std::uint32_t address) {
    board.outcome.transferred = 0;
    if (size > dst.size()) {
        fail(board, TOVARIN_E_ARGUMENT, "readMemory: %u bytes do not fit the %zu-byte buffer", size,
             dst.size());
        return -1;
    }
    say(board, TOVARIN_LEVEL_VERBOSE, "reading %08x bytes from %08x...", size, address);
    progress_begin(board, size);
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t n = std::min(size - done, PacketPayloadSize);
        if (read_chunk(board, address + done, dst.data() + done, n) < 0) {
            report_failure(board, "readMemory timeout 1!");
            return -1;
        }
        done += n;
        board.outcome.transferred = done;
        progress_update(board, done, size);
    }
    return 0;
}

int writeMemory(tovarin_board& board, std::span<const std::uint8_t> src, std::uint32_t size,
                std::uint32_t address) {
    board.outcome.transferred = 0;
    if (size > src.size()) {
        fail(board, TOVARIN_E_ARGUMENT, "writeMemory: %u bytes exceed the %zu-byte buffer", size,
             src.size());
        return -1;
    }
    say(board, TOVARIN_LEVEL_VERBOSE, "writing %08x bytes to %08x...", size, address);
    progress_begin(board, size);

    Packet begin = make_request(CMD_MEM_WRITE_BEGIN);
    put_le32(begin.payload, address);
    if (exchange(board, begin, MemWriteReplyTimeout) < 0) {
        report_failure(board, "Receive timeout");  // the begin exchange's report
        report_failure(board, "Receive timeout");  // and the transfer's failure exit
        return -1;
    }
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t n = std::min(size - done, PacketPayloadSize);
        if (write_chunk(board, src.data() + done, n) < 0) {
            return -1;
        }
        done += n;
        board.outcome.transferred = done;
        progress_update(board, done, size);
    }
    Packet end = make_request(CMD_MEM_WRITE_END);
    if (exchange(board, end, MemWriteReplyTimeout) < 0) {
        return -1;
    }
    return 0;
}
