// Erasing and programming whole sectors of the flash.
#include "flash/flash_write.h"

#include <array>

#include "board/messages.h"
#include "device/device_control.h"
#include "device/exchange.h"
#include "flash/runlength_encoder.h"
#include "link/progress.h"
#include "link/transfer.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"

namespace {

// `operation` names the caller in the messages; `size` is the range in whole sectors.
int check_range(tovarin_board& board, const char* operation, std::uint32_t size,
                std::uint32_t address) {
    if ((address & (SectorSize - 1)) != 0) {
        fail(board, TOVARIN_E_ARGUMENT, "%s: bad address", operation);
        return -1;
    }
    if ((size & (SectorSize - 1)) != 0 || size < SectorSize) {
        fail(board, TOVARIN_E_ARGUMENT, "%s: bad length", operation);
        return -1;
    }
    // The erase command names its sector in one byte; past the end it would wrap to sector 0.
    if (std::uint64_t{address} + size > FlashSize) {
        fail(board, TOVARIN_E_ARGUMENT, "%s: bad range", operation);
        return -1;
    }
    return 0;
}

// From the first erase on, a stop leaves the range half-changed.
void change_begun(tovarin_board& board, std::uint32_t address, std::uint32_t size) {
    board.unfinished.first.store(address);
    board.unfinished.last.store(address + size - 1);
    board.unfinished.begun.store(1);
}

void change_completed(tovarin_board& board) {
    board.unfinished.begun.store(0);
}

// Counts sectors as the "Erasing" phase. `to_the_end`: a last report of the whole count, so
// that an erase alone reaches its end; programming's erase phase reports each sector's index
// as it is erased, and its programming phase follows at once.
int erase_sectors(tovarin_board& board, const char* operation, std::uint32_t address,
                  std::uint32_t size, bool to_the_end) {
    const std::uint32_t first_sector = sector_of(address);
    const std::uint32_t sector_count = sector_of(size);
    if (sector_count > 1) {
        say(board, TOVARIN_LEVEL_VERBOSE, "Erasing Sectors 0x%04x-0x%04x...", first_sector,
            first_sector + sector_count - 1);
    } else {
        say(board, TOVARIN_LEVEL_VERBOSE, "Erasing Sector 0x%04x...", first_sector);
    }
    progress_phase(board, TOVARIN_PHASE_ERASING);
    progress_begin(board, sector_count);
    for (std::uint32_t i = 0; i < sector_count; ++i) {
        // A send that fails may still have reached the board: the range counts as touched
        // once the first erase is on its way, unless the call stopped before it could go.
        if (i == 0 && !cancel_seen(board) && !board.usb.board_left) {
            change_begun(board, address, size);
        }
        Packet packet = make_request(CMD_FLASH_ERASE_SECTOR);
        packet.payload[0] = static_cast<std::uint8_t>(first_sector + i);
        if (exchange(board, packet, EraseReplyTimeout, ErasePause) < 0) {
            return -1;
        }
        if (packet.payload[0] == EraseFailed) {
            fail(board, TOVARIN_E_ERASE, "%s: erase of sector 0x%04x failed", operation,
                 first_sector + i);
            return -1;
        }
        progress_update(board, i, sector_count);
    }
    if (to_the_end) {
        progress_update(board, sector_count, sector_count);
    }
    return 0;
}

// A write pointer that did not move would put every following chunk at the wrong address.
int move_write_pointer(tovarin_board& board, std::uint32_t address) {
    if (cmd_set_writeaddr(board, address) < 0) {
        report_failure(board, "Usb ERROR");
        return -1;
    }
    return 0;
}

int program(tovarin_board& board, RunlengthEncoder& rle, std::uint32_t size,
            std::uint32_t address) {
    progress_phase(board, TOVARIN_PHASE_PROGRAMMING);
    progress_begin(board, size);
    std::uint32_t write_address = address;
    std::uint32_t done = 0;
    std::array<std::uint8_t, PacketPayloadSize> chunk{};
    while (done < size) {
        const int step = runlength_next(rle, chunk);
        if (step < 0) {
            fail(board, TOVARIN_E_ARGUMENT, "Runlength Encoder ERROR");
            return -1;
        }
        if (step > 0) {
            const auto skipped = static_cast<std::uint32_t>(step);
            write_address += skipped;
            if (move_write_pointer(board, write_address) < 0) {
                return -1;
            }
            done += skipped;
        } else {
            Packet packet = make_request(CMD_FLASH_WRITE);
            packet.payload = chunk;
            if (exchange(board, packet, FlashWriteReplyTimeout) < 0) {
                report_failure(board, "Usb ERROR");
                return -1;
            }
            write_address += PacketPayloadSize;
            done += PacketPayloadSize;
        }
        progress_update(board, done, size);
    }
    return 0;
}

}  // namespace

int cmd_set_writeaddr(tovarin_board& board, std::uint32_t address) {
    Packet packet = make_request(CMD_FLASH_SET_WRITE_ADDR);
    put_le32(packet.payload, address);
    return tovarin_writedata(board, packet);
}

int tovarin_writeflash(tovarin_board& board, std::span<const std::uint8_t> data,
                       std::uint32_t length, std::uint32_t address) {
    // A length of 0 has no sector to cover: it is refused as the empty range it is.
    const std::uint32_t size = length > FlashSize ? length : round_up(length, SectorSize);
    if (check_range(board, "tovarin_writeflash", size, address) < 0) {
        return -1;
    }
    if (length > data.size()) {
        fail(board, TOVARIN_E_ARGUMENT, "tovarin_writeflash: bad length");
        return -1;
    }
    RunlengthEncoder rle;
    runlength_start(rle, data.first(length), size);
    cmd_flash_access(board);
    if (move_write_pointer(board, address) < 0) {
        return -1;
    }
    if (erase_sectors(board, "tovarin_writeflash", address, size, false) < 0) {
        return -1;
    }
    say(board, TOVARIN_LEVEL_VERBOSE, "Erasing complete");
    say(board, TOVARIN_LEVEL_VERBOSE, "Flashing data (addr:%08x size:%08x)...", address, size);
    if (program(board, rle, size, address) < 0) {
        return -1;
    }
    change_completed(board);
    say(board, TOVARIN_LEVEL_VERBOSE, "Flashing complete");
    return 0;
}

int tovarin_eraseflash(tovarin_board& board, std::uint32_t size, std::uint32_t address) {
    if (check_range(board, "tovarin_eraseflash", size, address) < 0) {
        return -1;
    }
    cmd_flash_access(board);
    // The erase command names its own sector: the write pointer plays no part.
    if (erase_sectors(board, "tovarin_eraseflash", address, size, true) < 0) {
        return -1;
    }
    change_completed(board);
    say(board, TOVARIN_LEVEL_VERBOSE, "Erasing complete");
    return 0;
}

int tovarin_flashslot(tovarin_board& board, std::span<const std::uint8_t> data,
                      std::uint32_t slot) {
    return tovarin_writeflash(board, data, SlotSize, slot_address(slot));
}

int tovarin_flashimage(tovarin_board& board, std::span<const std::uint8_t> data) {
    return tovarin_writeflash(board, data, FlashSize, 0);
}
