// Reading and writing the board's memory in 32-byte chunks.
#include "device/memory_transfer.h"

#include <algorithm>

#include "call/texts.h"
#include "device/exchange.h"
#include "link/progress.h"
#include "protocol/commands.h"

namespace tovarin::device {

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
int read_chunk(link::Connection& usb, call::Call& call, std::uint32_t address, std::uint8_t* to,
               std::uint32_t n) {
    Packet packet = make_request(CMD_MEM_READ);
    put_le32(packet.payload, address);
    if (exchange(usb, call, packet, MemReadReplyTimeout) < 0) {
        call.report_failure(texts::MemoryReadTimeout);
        return -1;
    }
    copy_chunk(packet.payload.data(), to, n);
    return 0;
}

int write_chunk(link::Connection& usb, call::Call& call, const std::uint8_t* from,
                std::uint32_t n) {
    Packet packet = make_request(CMD_MEM_WRITE_DATA, static_cast<std::uint8_t>(n));
    copy_chunk(from, packet.payload.data(), n);
    if (exchange(usb, call, packet, MemWriteReplyTimeout) < 0) {
        call.report_failure(texts::MemoryWriteTimeout);
        return -1;
    }
    return 0;
}

}  // namespace

int readMemory(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
               std::span<std::uint8_t> dst, std::uint32_t size, std::uint32_t address) {
    call.count_transferred(0);
    if (size > dst.size()) {
        call.fail(TOVARIN_E_ARGUMENT, texts::MemoryReadNoRoom, size, dst.size());
        return -1;
    }
    call.tell(TOVARIN_LEVEL_VERBOSE, texts::ReadingMemory, size, address);
    meter.begin(size);
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t n = std::min(size - done, PacketPayloadSize);
        if (read_chunk(usb, call, address + done, dst.data() + done, n) < 0) {
            call.report_failure(texts::MemoryReadTimeout);
            return -1;
        }
        done += n;
        call.count_transferred(done);
        link::progress_update(meter, done, size);
    }
    return 0;
}

int writeMemory(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                std::span<const std::uint8_t> src, std::uint32_t size, std::uint32_t address) {
    call.count_transferred(0);
    if (size > src.size()) {
        call.fail(TOVARIN_E_ARGUMENT, texts::MemoryWriteTooShort, size, src.size());
        return -1;
    }
    call.tell(TOVARIN_LEVEL_VERBOSE, texts::WritingMemory, size, address);
    meter.begin(size);

    Packet begin = make_request(CMD_MEM_WRITE_BEGIN);
    put_le32(begin.payload, address);
    if (exchange(usb, call, begin, MemWriteReplyTimeout) < 0) {
        call.report_failure(texts::MemoryWriteTimeout);  // the begin exchange's report
        call.report_failure(texts::MemoryWriteTimeout);  // and the transfer's failure exit
        return -1;
    }
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t n = std::min(size - done, PacketPayloadSize);
        if (write_chunk(usb, call, src.data() + done, n) < 0) {
            return -1;
        }
        done += n;
        call.count_transferred(done);
        link::progress_update(meter, done, size);
    }
    Packet end = make_request(CMD_MEM_WRITE_END);
    if (exchange(usb, call, end, MemWriteReplyTimeout) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace tovarin::device
