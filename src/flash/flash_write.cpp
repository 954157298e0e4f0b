// Erasing and programming whole sectors of the flash.
#include "flash/flash_write.h"

#include <array>
#include <cstdio>

#include "device/commands.h"
#include "device/device_control.h"
#include "flash/geometry.h"
#include "flash/runlength_encoder.h"
#include "link/console.h"
#include "link/progress.h"
#include "link/verbosity.h"

namespace {

// Programs the flash by erasing whole sectors and then sending the data in 32-byte chunks.
// tovarin_writeflash checks the range, starts the run-length encoder, moves the write pointer,
// erases and then programs. Runs of erased bytes are not sent; the write pointer jumps over them,
// which is right only because the erase came first. A failure ends the work with -1 and leaves the
// sectors handled so far as they are.
constexpr std::uint8_t EraseFailed = 0xFF;

int check_range(std::span<const std::uint8_t> data, std::uint32_t size, std::uint32_t address) {
    // SectorSize is a power of two, so the mask keeps the offset within a sector: 0x18000 leaves
    // 0x8000 and is refused.
    if ((address & (SectorSize - 1)) != 0) {
        std::fputs("tovarin_writeflash: bad address\n", stderr);
        return -1;
    }
    // A size of 0 passes the mask, so the lower bound is what refuses it.
    if ((size & (SectorSize - 1)) != 0 || size < SectorSize || size > data.size()) {
        std::fputs("tovarin_writeflash: bad length\n", stderr);
        return -1;
    }
    // The erase command names its sector in one byte; past the end it would wrap to sector 0.
    if (std::uint64_t{address} + size > FlashSize) {
        std::fputs("tovarin_writeflash: bad range\n", stderr);
        return -1;
    }
    return 0;
}

int erase_sectors(std::uint32_t first_sector, std::uint32_t sector_count) {
    if (verbose()) {
        if (sector_count > 1) {
            say("Erasing Sectors 0x%04x-0x%04x...\n", first_sector,
                first_sector + sector_count - 1);
        } else {
            say("Erasing Sector 0x%04x...\n", first_sector);
        }
    }
    progress_update(0, 0);
    for (std::uint32_t i = 0; i < sector_count; ++i) {
        Packet packet = make_request(CMD_FLASH_ERASE_SECTOR);
        packet.payload[0] = static_cast<std::uint8_t>(first_sector + i);
        if (exchange(packet, EraseReplyTimeout, ErasePause) < 0) {
            return -1;
        }
        // A completed exchange does not yet mean an erased sector; the first byte of the reply
        // tells.
        if (packet.payload[0] == EraseFailed) {
            progress_end_line();
            std::fprintf(stderr, "tovarin_writeflash: erase of sector 0x%04x failed\n",
                         first_sector + i);
            return -1;
        }
        progress_update(i, sector_count);
    }
    return 0;
}

// A write pointer that did not move would put every following chunk at the wrong address.
int move_write_pointer(std::uint32_t address) {
    if (cmd_set_writeaddr(address) < 0) {
        report_failure("Usb ERROR\n");
        return -1;
    }
    return 0;
}

// `write_address` stays equal to `address + done`, as both advance by the same step. The size is a
// multiple of 32 and the encoder covers the same bytes, so the loop and the encoder run out
// together.
int program(RunlengthEncoder& rle, std::uint32_t size, std::uint32_t address) {
    progress_update(0, 0);
    std::uint32_t write_address = address;
    std::uint32_t done = 0;
    std::array<std::uint8_t, PacketPayloadSize> chunk{};
    while (done < size) {
        const int step = runlength_next(rle, chunk);
        if (step < 0) {
            std::fputs("Runlength Encoder ERROR", stderr);
            return -1;
        }
        if (step > 0) {
            const auto skipped = static_cast<std::uint32_t>(step);
            write_address += skipped;
            // Nothing was sent for the skipped bytes, so the pointer has to be moved by command.
            // After a run of 512 at 0x100000 it goes to 0x100200. Written chunks need no such
            // move: the next one is sent straight after.
            if (move_write_pointer(write_address) < 0) {
                return -1;
            }
            done += skipped;
        } else {
            Packet packet = make_request(CMD_FLASH_WRITE);
            packet.payload = chunk;
            if (exchange(packet, FlashWriteReplyTimeout) < 0) {
                report_failure("Usb ERROR\n");
                return -1;
            }
            write_address += PacketPayloadSize;
            done += PacketPayloadSize;
        }
        progress_update(done, size);
    }
    return 0;
}

}  // namespace

int cmd_set_writeaddr(std::uint32_t address) {
    Packet packet = make_request(CMD_FLASH_SET_WRITE_ADDR);
    put_le32(packet.payload, address);
    return tovarin_writedata(packet);
}

// Callers pass a sector-aligned address and a whole number of sectors. The data beyond `size` is
// ignored.
int tovarin_writeflash(std::span<const std::uint8_t> data, std::uint32_t size,
                       std::uint32_t address) {
    if (check_range(data, size, address) < 0) {
        return -1;
    }
    RunlengthEncoder rle;
    // Has to follow check_range: first(size) requires that `data` holds at least `size` bytes.
    runlength_start(rle, data.first(size));
    cmd_flash_access();
    // program() sets no pointer at its start, so a first chunk that is sent lands where this move
    // points.
    if (move_write_pointer(address) < 0) {
        return -1;
    }
    // Shifting the size gives the sector count, exact because it is a multiple of SectorSize: slot
    // 1 starts at sector 16, and 0x100000 bytes make 16 sectors.
    if (erase_sectors(sector_of(address), sector_of(size)) < 0) {
        return -1;
    }
    if (verbose()) {
        say_line("Erasing complete");
        say("Flashing data (addr:%08x size:%08x)...\n", address, size);
    }
    if (program(rle, size, address) < 0) {
        return -1;
    }
    if (verbose()) {
        say_line("Flashing complete");
    }
    return 0;
}

// Needs a full SlotSize of data, so a shorter image must be padded first. Slot 16 gives address
// 0x1000000 and fails the range check.
int tovarin_flashslot(std::span<const std::uint8_t> data, std::uint32_t slot) {
    return tovarin_writeflash(data, SlotSize, slot_address(slot));
}

int tovarin_flashimage(std::span<const std::uint8_t> data) {
    return tovarin_writeflash(data, FlashSize, 0);
}
