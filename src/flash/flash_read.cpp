// Reading the flash, and the core directory from the slot headers.
#include "flash/flash_read.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "device/commands.h"
#include "device/device_control.h"
#include "flash/geometry.h"
#include "link/console.h"
#include "link/progress.h"

namespace {

// A read pointer that did not move would deliver another range's bytes as this one's.
int move_read_pointer(std::uint32_t address) {
    if (cmd_set_readaddr(address) < 0) {
        report_failure("Usb ERROR\n");
        return -1;
    }
    return 0;
}

// The walk of every range read: the meter reset, the flash access, the read pointer, then one
// exchange per 32 bytes. `unit(offset)` makes the exchange for the unit at `offset` and deals
// with its bytes; a negative result ends the walk.
template <typename Unit>
int read_range(std::uint32_t size, std::uint32_t address, Unit&& unit) {
    progress_update(0, 0);
    cmd_flash_access();
    if (move_read_pointer(address) < 0) {
        return -1;
    }
    std::uint32_t done = 0;
    // The walk goes in whole units, so `done` can pass `size`: for 40 bytes it makes two exchanges
    // and ends at 64. A size of 0 makes no exchange and succeeds.
    while (done < size) {
        if (unit(done) < 0) {
            return -1;
        }
        done += PacketPayloadSize;
        progress_update(done, size);
    }
    return 0;
}

}  // namespace

// Sends the address little-endian at the start of the payload. The result goes back unreported;
// move_read_pointer adds the message.
int cmd_set_readaddr(std::uint32_t address) {
    Packet packet = make_request(CMD_FLASH_SET_READ_ADDR);
    put_le32(packet.payload, address);
    return tovarin_writedata(packet);
}

// The request carries no address: the bytes come from wherever the read pointer stands. read_range
// sets the pointer once and relies on each call delivering the next 32 bytes, so an extra call in
// between would shift all later units.
int cmd_read_flashdata(std::span<std::uint8_t, PacketPayloadSize> dst) {
    Packet packet = make_request(CMD_FLASH_READ);
    if (exchange(packet, FlashReadReplyTimeout) < 0) {
        return -1;
    }
    // The reply arrives in the packet that carried the request, so `dst` is written only after the
    // exchange succeeded.
    std::copy(packet.payload.begin(), packet.payload.end(), dst.begin());
    return 0;
}

int tovarin_readflash(std::span<std::uint8_t> dst, std::uint32_t size, std::uint32_t address,
                      std::uint32_t* received) {
    // Cleared before the first check, so that each early return leaves a count of 0.
    if (received != nullptr) {
        *received = 0;
    }
    // Rounds up to whole units, 33 bytes to 64, because each exchange fills 32 bytes of `dst`. In
    // 32 bits the sum would wrap for a size near the maximum and pass the check below.
    const std::uint64_t units_bytes =
        (std::uint64_t{size} + PacketPayloadSize - 1) / PacketPayloadSize * PacketPayloadSize;
    if (units_bytes > dst.size()) {
        std::fprintf(stderr, "tovarin_readflash: %u bytes do not fit the %zu-byte buffer\n", size,
                     dst.size());
        return -1;
    }
    return read_range(size, address, [&](std::uint32_t offset) {
        if (cmd_read_flashdata(dst.subspan(offset).first<PacketPayloadSize>()) < 0) {
            return -1;
        }
        // Counts after each unit, so a failed walk leaves what arrived before it. The minimum
        // leaves out the padding of the last unit: for 40 bytes the count goes 32, then 40.
        if (received != nullptr) {
            *received = std::min(offset + PacketPayloadSize, size);
        }
        return 0;
    });
}

int tovarin_compareflash(std::span<const std::uint8_t> expected, std::uint32_t address,
                         FlashComparison& comparison) {
    const auto size = static_cast<std::uint32_t>(expected.size());
    comparison = {};
    // Each unit is read here first, so `expected` may have a length that is no multiple of 32.
    std::array<std::uint8_t, PacketPayloadSize> unit{};
    return read_range(size, address, [&](std::uint32_t offset) {
        if (cmd_read_flashdata(unit) < 0) {
            return -1;
        }
        // The last unit may be partly outside the range: with 40 expected bytes, the unit at
        // offset 32 compares only 8.
        const std::uint32_t count = std::min(PacketPayloadSize, size - offset);
        const std::uint8_t* wanted = expected.data() + offset;
        if (std::memcmp(unit.data(), wanted, count) == 0) {
            return 0;  // the rule on a good flash: one comparison per unit
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (unit[i] != wanted[i]) {
                // The old count is 0 only at the first difference, so later ones raise the count
                // but leave the recorded address and bytes alone.
                if (comparison.differing++ == 0) {
                    comparison.first = address + offset + i;
                    comparison.expected = wanted[i];
                    comparison.found = unit[i];
                }
            }
        }
        return 0;
    });
}

int tovarin_verifyflash(std::span<const std::uint8_t> expected, std::uint32_t address) {
    FlashComparison comparison;
    if (tovarin_compareflash(expected, address, comparison) < 0) {
        return -1;
    }
    if (comparison.differing != 0) {
        std::fprintf(stderr, "verify failed at %08x: wrote %02x, read %02x (%u bytes differ)\n",
                     comparison.first, comparison.expected, comparison.found, comparison.differing);
        return -1;
    }
    say("verified %u bytes at %08x\n", static_cast<unsigned>(expected.size()), address);
    return 0;
}

// Reads only the first 32 bytes of the slot and judges by the length header whether a core is
// there. Both a failed read and a length out of bounds return -1.
int tovarin_getcoreinfo(std::uint32_t slot, std::uint32_t* size, std::span<char> name) {
    cmd_flash_access();
    if (move_read_pointer(slot_address(slot)) < 0) {
        return -1;
    }
    std::array<std::uint8_t, PacketPayloadSize> header{};
    if (cmd_read_flashdata(header) < 0) {
        report_failure("Read from flash timeout\n");
        return -1;
    }
    // The length is handed out before it is judged, so `size` is set even when the slot is then
    // refused. An erased header reads FF FF FF, which is 0xFFFFFF and above MaxCoreLength.
    const std::uint32_t length = get_be24(header);
    if (size != nullptr) {
        *size = length;
    }
    if (length < MinCoreLength || length > MaxCoreLength) {
        return -1;
    }
    constexpr char UnknownName[] = "n/a";
    // Needs room for four characters with the terminator; a shorter or empty `name` is left
    // untouched and the call still succeeds.
    if (name.size() >= sizeof UnknownName) {
        std::memcpy(name.data(), UnknownName, sizeof UnknownName);
    }
    return 0;
}

// `dst` must hold the full SlotSize, whatever length the slot's header gives.
int tovarin_readslot(std::span<std::uint8_t> dst, std::uint32_t slot) {
    return tovarin_readflash(dst, SlotSize, slot_address(slot));
}

int tovarin_readimage(std::span<std::uint8_t> dst) {
    return tovarin_readflash(dst, FlashSize, 0);
}
