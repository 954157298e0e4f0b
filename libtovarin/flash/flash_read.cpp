// Reading the flash, and the core directory from the slot headers.
#include "flash/flash_read.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "call/texts.h"
#include "device/exchange.h"
#include "link/transfer.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"

namespace tovarin::flash {

namespace {

// A read pointer that did not move would deliver another range's bytes as this one's.
int move_read_pointer(link::Connection& usb, call::Call& call, std::uint32_t address) {
    // The request has no reply, so only a failed send is noticed here.
    if (cmd_set_readaddr(usb, call, address) < 0) {
        call.report_failure(texts::UsbError);
        return -1;
    }
    return 0;
}

// The walk of every range read: the meter reset, the flash access, the read pointer, then one
// exchange per 32 bytes. `unit(offset)` makes the exchange for the unit at `offset` and deals
// with its bytes; a negative result ends the walk.
template <typename Unit>
int read_range(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
               device::FlashAccess& access, std::uint32_t size, std::uint32_t address,
               Unit&& unit) {
    meter.begin(size);
    // Must precede the pointer request: without the access the board ignores flash commands.
    if (device::cmd_flash_access(usb, call, access) < 0) {
        return -1;
    }
    // The address is sent once; the reads after it rely on the board moving its pointer on by a
    // unit each time.
    if (move_read_pointer(usb, call, address) < 0) {
        return -1;
    }
    std::uint32_t done = 0;
    while (done < size) {
        if (unit(done) < 0) {
            return -1;
        }
        // Advances by whole units even at the end: for a size of 40 the offsets are 0 and 32, and
        // `done` finishes at 64.
        done += PacketPayloadSize;
        link::progress_update(meter, done, size);
    }
    return 0;
}

// The byte that `expected` asks for at `offset`: erased behind its end.
std::uint8_t wanted_at(std::span<const std::uint8_t> expected, std::uint32_t offset) {
    return offset < expected.size() ? expected[offset] : ErasedByte;
}

}  // namespace

// Sends the address little-endian, so 0x00012000 goes out as 00 20 01 00, and returns the send's
// own result without waiting for a reply.
int cmd_set_readaddr(link::Connection& usb, call::Call& call, std::uint32_t address) {
    Packet packet = make_request(CMD_FLASH_SET_READ_ADDR);
    put_le32(packet.payload, address);
    return link::tovarin_writedata(usb, call, packet);
}

// Fetches the unit at the board's current read pointer, so the pointer must have been set first.
// On failure `dst` is left as it was.
int cmd_read_flashdata(link::Connection& usb, call::Call& call,
                       std::span<std::uint8_t, PacketPayloadSize> dst) {
    Packet packet = make_request(CMD_FLASH_READ);
    if (device::exchange(usb, call, packet, FlashReadReplyTimeout) < 0) {
        return -1;
    }
    std::copy(packet.payload.begin(), packet.payload.end(), dst.begin());
    return 0;
}

int read_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
               device::FlashAccess& access, std::span<std::uint8_t> dst, std::uint32_t size,
               std::uint32_t address) {
    // Cleared before the argument check, so that a refused read does not show an earlier count.
    call.count_transferred(0);
    if (size > dst.size()) {
        call.fail(TOVARIN_E_ARGUMENT, texts::FlashReadNoRoom, size, dst.size());
        return -1;
    }
    std::array<std::uint8_t, PacketPayloadSize> last_unit{};
    return read_range(usb, call, meter, access, size, address, [&](std::uint32_t offset) {
        // The subtraction cannot wrap: `offset` stays below `size`, which is at most dst.size().
        // The room depends on the buffer, not on `size`: reading 40 bytes into a 64-byte buffer
        // fills all 64, while a 40-byte buffer has room for 8 in the second unit.
        const auto room = static_cast<std::uint32_t>(
            std::min<std::size_t>(PacketPayloadSize, dst.size() - offset));
        if (room == PacketPayloadSize) {
            if (cmd_read_flashdata(usb, call, dst.subspan(offset).first<PacketPayloadSize>()) < 0) {
                return -1;
            }
        } else {
            // The board sends whole units; the caller's buffer ends before this one does.
            if (cmd_read_flashdata(usb, call, last_unit) < 0) {
                return -1;
            }
            std::copy_n(last_unit.begin(), room, dst.begin() + offset);
        }
        // Counts only bytes inside the range: for a size of 40 the second unit brings the count to
        // 32 + 8 = 40, even when more were stored.
        call.count_transferred(offset + std::min(PacketPayloadSize, size - offset));
        return 0;
    });
}

// Walks the whole range instead of stopping at the first mismatch, so the count covers every
// differing byte. When a read fails, `difference` may already hold what the earlier units showed.
int compare_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                  device::FlashAccess& access, std::span<const std::uint8_t> expected,
                  std::uint32_t size, std::uint32_t address, tovarin_difference& difference) {
    difference = {};
    std::array<std::uint8_t, PacketPayloadSize> unit{};
    return read_range(usb, call, meter, access, size, address, [&](std::uint32_t offset) {
        if (cmd_read_flashdata(usb, call, unit) < 0) {
            return -1;
        }
        // The last unit may reach past the range; its surplus bytes are not compared.
        const std::uint32_t count = std::min(PacketPayloadSize, size - offset);
        // The size test keeps memcmp from reading past the end of `expected`. With 40 expected
        // bytes and a size of 64, the second unit goes to the loop below: 8 bytes are compared
        // with `expected` and 24 with the erased value.
        if (expected.size() >= std::size_t{offset} + count &&
            std::memcmp(unit.data(), expected.data() + offset, count) == 0) {
            return 0;  // the rule on a good flash: one comparison per unit
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t wanted = wanted_at(expected, offset + i);
            // The count rises only on a mismatch, and its old value is 0 just once, so the address
            // and both bytes stay those of the first difference.
            if (unit[i] != wanted && difference.count++ == 0) {
                difference.address = address + offset + i;
                difference.expected = wanted;
                difference.found = unit[i];
            }
        }
        return 0;
    });
}

// Turns the silent comparison into a verdict. A failed read and a mismatch both return -1, but
// only a mismatch records a difference in the call.
int verify_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                 device::FlashAccess& access, std::span<const std::uint8_t> expected,
                 std::uint32_t size, std::uint32_t address) {
    tovarin_difference difference{};
    if (compare_flash(usb, call, meter, access, expected, size, address, difference) < 0) {
        return -1;
    }
    if (difference.count != 0) {
        call.record_difference(difference);
        call.fail(TOVARIN_E_MISMATCH, texts::VerifyFailed, difference.address, difference.expected,
                  difference.found, difference.count);
        return -1;
    }
    call.tell(TOVARIN_LEVEL_NORMAL, texts::Verified, size, address);
    return 0;
}

int read_core_info(link::Connection& usb, call::Call& call, device::FlashAccess& access,
                   std::uint32_t slot, tovarin_slot& info) {
    info = {};
    info.slot = slot;
    // Set before any exchange, so each early return below leaves the slot marked unreadable rather
    // than empty.
    info.state = TOVARIN_SLOT_UNREADABLE;
    if (device::cmd_flash_access(usb, call, access) < 0) {
        return -1;
    }
    if (move_read_pointer(usb, call, slot_address(slot)) < 0) {
        return -1;
    }
    std::array<std::uint8_t, PacketPayloadSize> header{};
    if (cmd_read_flashdata(usb, call, header) < 0) {
        call.report_failure(texts::ReadFromFlashTimeout);
        return -1;
    }
    // Reads back the big-endian length that rbf_to_slot writes, header included: 00 10 03 gives
    // 0x1003.
    const std::uint32_t length = get_be24(header);
    // A length outside the limits means no core is listed, which is still a successful read: the
    // result is 0 and `info.size` stays 0.
    if (length < MinCoreLength || length > MaxCoreLength) {
        info.state = TOVARIN_SLOT_EMPTY;
        return 0;
    }
    info.state = TOVARIN_SLOT_CORE;
    info.size = length;
    return 0;
}

}  // namespace tovarin::flash
