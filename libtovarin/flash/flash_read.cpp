// Reading the flash, and the core directory from the slot headers.
#include "flash/flash_read.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "board/messages.h"
#include "device/device_control.h"
#include "device/exchange.h"
#include "link/progress.h"
#include "link/transfer.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"

namespace {

// A read pointer that did not move would deliver another range's bytes as this one's.
int move_read_pointer(tovarin_board& board, std::uint32_t address) {
    if (cmd_set_readaddr(board, address) < 0) {
        report_failure(board, "Usb ERROR");
        return -1;
    }
    return 0;
}

// The walk of every range read: the meter reset, the flash access, the read pointer, then one
// exchange per 32 bytes. `unit(offset)` makes the exchange for the unit at `offset` and deals
// with its bytes; a negative result ends the walk.
template <typename Unit>
int read_range(tovarin_board& board, std::uint32_t size, std::uint32_t address, Unit&& unit) {
    progress_begin(board, size);
    cmd_flash_access(board);
    if (move_read_pointer(board, address) < 0) {
        return -1;
    }
    std::uint32_t done = 0;
    while (done < size) {
        if (unit(done) < 0) {
            return -1;
        }
        done += PacketPayloadSize;
        progress_update(board, done, size);
    }
    return 0;
}

// The byte that `expected` asks for at `offset`: erased behind its end.
std::uint8_t wanted_at(std::span<const std::uint8_t> expected, std::uint32_t offset) {
    return offset < expected.size() ? expected[offset] : ErasedByte;
}

}  // namespace

int cmd_set_readaddr(tovarin_board& board, std::uint32_t address) {
    Packet packet = make_request(CMD_FLASH_SET_READ_ADDR);
    put_le32(packet.payload, address);
    return tovarin_writedata(board, packet);
}

int cmd_read_flashdata(tovarin_board& board, std::span<std::uint8_t, PacketPayloadSize> dst) {
    Packet packet = make_request(CMD_FLASH_READ);
    if (exchange(board, packet, FlashReadReplyTimeout) < 0) {
        return -1;
    }
    std::copy(packet.payload.begin(), packet.payload.end(), dst.begin());
    return 0;
}

int tovarin_readflash(tovarin_board& board, std::span<std::uint8_t> dst, std::uint32_t size,
                      std::uint32_t address) {
    board.outcome.transferred = 0;
    if (size > dst.size()) {
        fail(board, TOVARIN_E_ARGUMENT,
             "tovarin_readflash: %u bytes do not fit the %zu-byte buffer", size, dst.size());
        return -1;
    }
    std::array<std::uint8_t, PacketPayloadSize> last_unit{};
    return read_range(board, size, address, [&](std::uint32_t offset) {
        const auto room = static_cast<std::uint32_t>(
            std::min<std::size_t>(PacketPayloadSize, dst.size() - offset));
        if (room == PacketPayloadSize) {
            if (cmd_read_flashdata(board, dst.subspan(offset).first<PacketPayloadSize>()) < 0) {
                return -1;
            }
        } else {
            // The board sends whole units; the caller's buffer ends before this one does.
            if (cmd_read_flashdata(board, last_unit) < 0) {
                return -1;
            }
            std::copy_n(last_unit.begin(), room, dst.begin() + offset);
        }
        board.outcome.transferred = offset + std::min(PacketPayloadSize, size - offset);
        return 0;
    });
}

int tovarin_compareflash(tovarin_board& board, std::span<const std::uint8_t> expected,
                         std::uint32_t size, std::uint32_t address, FlashComparison& comparison) {
    comparison = {};
    std::array<std::uint8_t, PacketPayloadSize> unit{};
    return read_range(board, size, address, [&](std::uint32_t offset) {
        if (cmd_read_flashdata(board, unit) < 0) {
            return -1;
        }
        const std::uint32_t count = std::min(PacketPayloadSize, size - offset);
        if (expected.size() >= std::size_t{offset} + count &&
            std::memcmp(unit.data(), expected.data() + offset, count) == 0) {
            return 0;  // the rule on a good flash: one comparison per unit
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t wanted = wanted_at(expected, offset + i);
            if (unit[i] != wanted && comparison.differing++ == 0) {
                comparison.first = address + offset + i;
                comparison.expected = wanted;
                comparison.found = unit[i];
            }
        }
        return 0;
    });
}

int tovarin_verifyflash(tovarin_board& board, std::span<const std::uint8_t> expected,
                        std::uint32_t size, std::uint32_t address) {
    FlashComparison comparison;
    if (tovarin_compareflash(board, expected, size, address, comparison) < 0) {
        return -1;
    }
    if (comparison.differing != 0) {
        board.outcome.has_difference = true;
        board.outcome.difference = {comparison.first, comparison.differing, comparison.expected,
                                    comparison.found};
        fail(board, TOVARIN_E_MISMATCH,
             "verify failed at %08x: wrote %02x, read %02x (%u bytes differ)", comparison.first,
             comparison.expected, comparison.found, comparison.differing);
        return -1;
    }
    say(board, TOVARIN_LEVEL_NORMAL, "verified %u bytes at %08x", size, address);
    return 0;
}

int tovarin_getcoreinfo(tovarin_board& board, std::uint32_t slot, tovarin_slot& info) {
    info = {};
    info.slot = slot;
    info.state = TOVARIN_SLOT_UNREADABLE;
    cmd_flash_access(board);
    if (move_read_pointer(board, slot_address(slot)) < 0) {
        return -1;
    }
    std::array<std::uint8_t, PacketPayloadSize> header{};
    if (cmd_read_flashdata(board, header) < 0) {
        report_failure(board, "Read from flash timeout");
        return -1;
    }
    const std::uint32_t length = get_be24(header);
    if (length < MinCoreLength || length > MaxCoreLength) {
        info.state = TOVARIN_SLOT_EMPTY;
        return 0;
    }
    info.state = TOVARIN_SLOT_CORE;
    info.size = length;
    return 0;
}

int tovarin_readslot(tovarin_board& board, std::span<std::uint8_t> dst, std::uint32_t slot) {
    return tovarin_readflash(board, dst, SlotSize, slot_address(slot));
}

int tovarin_readimage(tovarin_board& board, std::span<std::uint8_t> dst) {
    return tovarin_readflash(board, dst, FlashSize, 0);
}
