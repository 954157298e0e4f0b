// Erasing and programming whole sectors of the flash.
#include "flash/flash_write.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "call/texts.h"
#include "device/exchange.h"
#include "flash/runlength_encoder.h"
#include "link/transfer.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"

namespace tovarin::flash {

namespace {

// `operation` names the caller in the messages; `size` is the range in whole sectors.
int check_range(call::Call& call, const char* operation, std::uint32_t size,
                std::uint32_t address) {
    if ((address & (SectorSize - 1)) != 0) {
        call.fail(TOVARIN_E_ARGUMENT, texts::BadAddress, operation);
        return -1;
    }
    if ((size & (SectorSize - 1)) != 0 || size < SectorSize) {
        call.fail(TOVARIN_E_ARGUMENT, texts::BadLength, operation);
        return -1;
    }
    // The erase command names its sector in one byte; past the end it would wrap to sector 0.
    if (std::uint64_t{address} + size > FlashSize) {
        call.fail(TOVARIN_E_ARGUMENT, texts::BadRange, operation);
        return -1;
    }
    return 0;
}

// Counts sectors as the "Erasing" phase. `to_the_end`: a last report of the whole count, so
// that an erase alone reaches its end; programming's erase phase reports each sector's index
// as it is erased, and its programming phase follows at once.
int erase_sectors(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                  UnfinishedRange& unfinished, const char* operation, std::uint32_t address,
                  std::uint32_t size, bool to_the_end) {
    const std::uint32_t first_sector = sector_of(address);
    const std::uint32_t sector_count = sector_of(size);
    if (sector_count > 1) {
        call.tell(TOVARIN_LEVEL_VERBOSE, texts::ErasingSectors, first_sector,
                  first_sector + sector_count - 1);
    } else {
        call.tell(TOVARIN_LEVEL_VERBOSE, texts::ErasingSector, first_sector);
    }
    meter.enter_phase(TOVARIN_PHASE_ERASING);
    meter.begin(sector_count);
    for (std::uint32_t i = 0; i < sector_count; ++i) {
        // A send that fails may still have reached the board: the range counts as touched
        // once the first erase is on its way, unless the call stopped before it could go.
        if (i == 0 && !call.cancel_seen() && !usb.board_left()) {
            unfinished.begin(address, address + size - 1);
        }
        Packet packet = make_request(CMD_FLASH_ERASE_SECTOR);
        packet.payload[0] = static_cast<std::uint8_t>(first_sector + i);
        if (device::exchange(usb, call, packet, EraseReplyTimeout, ErasePause) < 0) {
            return -1;
        }
        if (packet.payload[0] == EraseFailed) {
            call.fail(TOVARIN_E_ERASE, texts::EraseFailed, operation, first_sector + i);
            return -1;
        }
        link::progress_update(meter, i, sector_count);
    }
    if (to_the_end) {
        link::progress_update(meter, sector_count, sector_count);
    }
    return 0;
}

// A write pointer that did not move would put every following chunk at the wrong address.
int move_write_pointer(link::Connection& usb, call::Call& call, std::uint32_t address) {
    if (cmd_set_writeaddr(usb, call, address) < 0) {
        call.report_failure(texts::UsbError);
        return -1;
    }
    return 0;
}

// A slot's header is in its first chunk: while that chunk is erased, the slot lists as empty.
// Held back until every other chunk of the slot in the range is programmed, it keeps a slot
// half-programmed from listing as a core, however the run stops.
struct HeldHeader {
    std::uint32_t address = 0;
    std::uint32_t release = NoneHeld;  // where the range is done to when it goes out
    std::uint32_t caller_bytes = 0;    // the caller's among its 32, not yet on the flash
    std::array<std::uint8_t, PacketPayloadSize> bytes{};

    static constexpr std::uint32_t NoneHeld = UINT32_MAX;
};

// The programming phase: what the encoder sends goes out in its order, but for the chunks that
// begin a slot, each of which follows the rest of its slot. The device's write pointer is
// moved where a skip or a held-back chunk leaves it behind the next chunk. `length`: the
// caller's bytes, which the call counts as they reach the flash. Run once per chunk: what it
// checks there is kept to a comparison or two.
class Programmer {
  public:
    Programmer(link::Connection& usb, call::Call& call, std::uint32_t address, std::uint32_t size,
               std::uint32_t length)
        : usb_(usb),
          call_(call),
          pointer_(address),
          start_(address),
          end_(address + size),
          length_(length) {}

    // A skip of erased bytes: the board's pointer is moved past them at once.
    int pass_over(std::uint32_t from, std::uint32_t size) {
        if (move_write_pointer(usb_, call_, from + size) < 0) {
            return -1;
        }
        pointer_ = from + size;
        return 0;
    }

    int program_chunk(std::uint32_t at, std::span<const std::uint8_t, PacketPayloadSize> chunk) {
        if ((at & (SlotSize - 1)) != 0) [[likely]] {
            return write_chunk(at, chunk);
        }
        header_.address = at;
        header_.release = std::min(at + SlotSize, end_);
        header_.caller_bytes =
            std::min(length_ - std::min(at - start_, length_), PacketPayloadSize);
        std::copy(chunk.begin(), chunk.end(), header_.bytes.begin());
        return 0;
    }

    // The range is done to `done_to`: the caller's bytes before it are on the flash but for a
    // header held back, which goes out once the range's part of its slot is done.
    int step_done(std::uint32_t done_to) {
        count(done_to);
        if (done_to < header_.release) [[likely]] {
            return 0;
        }
        header_.release = HeldHeader::NoneHeld;
        if (write_chunk(header_.address, header_.bytes) < 0) {
            return -1;
        }
        header_.caller_bytes = 0;
        count(done_to);
        return 0;
    }

  private:
    int write_chunk(std::uint32_t at, std::span<const std::uint8_t, PacketPayloadSize> chunk) {
        if (pointer_ != at) [[unlikely]] {
            if (move_write_pointer(usb_, call_, at) < 0) {
                return -1;
            }
        }
        Packet packet = make_request(CMD_FLASH_WRITE);
        std::copy(chunk.begin(), chunk.end(), packet.payload.begin());
        if (device::exchange(usb_, call_, packet, FlashWriteReplyTimeout) < 0) {
            call_.report_failure(texts::UsbError);
            return -1;
        }
        pointer_ = at + PacketPayloadSize;
        return 0;
    }

    // The padding behind the caller's bytes is not counted, nor a header still held.
    void count(std::uint32_t done_to) {
        call_.count_transferred(std::min(done_to - start_, length_) - header_.caller_bytes);
    }

    link::Connection& usb_;
    call::Call& call_;
    std::uint32_t pointer_;  // where the board's write pointer stands
    std::uint32_t start_;
    std::uint32_t end_;
    std::uint32_t length_;
    HeldHeader header_;
};

int program(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
            RunlengthEncoder& rle, std::uint32_t size, std::uint32_t address,
            std::uint32_t length) {
    meter.enter_phase(TOVARIN_PHASE_PROGRAMMING);
    meter.begin(size);
    Programmer programmer(usb, call, address, size, length);
    std::uint32_t done = 0;
    std::array<std::uint8_t, PacketPayloadSize> chunk{};
    while (done < size) {
        const std::uint32_t at = address + done;
        const int step = runlength_next(rle, chunk);
        if (step < 0) {
            call.fail(TOVARIN_E_ARGUMENT, texts::EncoderFailed);
            return -1;
        }
        if (step > 0) {
            const auto skipped = static_cast<std::uint32_t>(step);
            if (programmer.pass_over(at, skipped) < 0) {
                return -1;
            }
            done += skipped;
        } else {
            if (programmer.program_chunk(at, chunk) < 0) {
                return -1;
            }
            done += PacketPayloadSize;
        }
        if (programmer.step_done(address + done) < 0) {
            return -1;
        }
        link::progress_update(meter, done, size);
    }
    return 0;
}

}  // namespace

int cmd_set_writeaddr(link::Connection& usb, call::Call& call, std::uint32_t address) {
    Packet packet = make_request(CMD_FLASH_SET_WRITE_ADDR);
    put_le32(packet.payload, address);
    return link::tovarin_writedata(usb, call, packet);
}

int write_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                device::FlashAccess& access, UnfinishedRange& unfinished,
                std::span<const std::uint8_t> data, std::uint32_t address) {
    const auto length = static_cast<std::uint32_t>(data.size());
    // A length of 0 has no sector to cover: it is refused as the empty range it is.
    const std::uint32_t size = length > FlashSize ? length : round_up(length, SectorSize);
    if (check_range(call, texts::WriteflashName, size, address) < 0) {
        return -1;
    }
    RunlengthEncoder rle;
    runlength_start(rle, data, size);
    if (device::cmd_flash_access(usb, call, access) < 0) {
        return -1;
    }
    if (move_write_pointer(usb, call, address) < 0) {
        return -1;
    }
    if (erase_sectors(usb, call, meter, unfinished, texts::WriteflashName, address, size, false) <
        0) {
        return -1;
    }
    call.tell(TOVARIN_LEVEL_VERBOSE, texts::ErasingComplete);
    call.tell(TOVARIN_LEVEL_VERBOSE, texts::FlashingData, address, size);
    if (program(usb, call, meter, rle, size, address, length) < 0) {
        return -1;
    }
    unfinished.clear();
    call.tell(TOVARIN_LEVEL_VERBOSE, texts::FlashingComplete);
    return 0;
}

int erase_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                device::FlashAccess& access, UnfinishedRange& unfinished, std::uint32_t size,
                std::uint32_t address) {
    if (check_range(call, texts::EraseflashName, size, address) < 0) {
        return -1;
    }
    if (device::cmd_flash_access(usb, call, access) < 0) {
        return -1;
    }
    // The erase command names its own sector: the write pointer plays no part.
    if (erase_sectors(usb, call, meter, unfinished, texts::EraseflashName, address, size, true) <
        0) {
        return -1;
    }
    unfinished.clear();
    call.tell(TOVARIN_LEVEL_VERBOSE, texts::ErasingComplete);
    return 0;
}

}  // namespace tovarin::flash
