// The board model and the fake library as the input sets them up.
#include "board_setup.h"

#include <algorithm>
#include <span>

#include "fake_libusb.h"

namespace tool_fuzz {

// Turns a decoded plan into the starting state of a run: the board model's faults, status and
// flash, and the failures of the fake USB library. The bits of the one byte bus_faults are split
// between the board's faults and the library's script. Flash contents take two steps: the slot
// heads are built as plain arrays, then copied into the board.
tovarin_emu::Faults board_faults(const Plan& plan) {
    tovarin_emu::Faults faults;
    for (const ReplyFault& fault : plan.withhold) {
        faults.withhold.push_back({ReplyOpcodes[fault.opcode], fault.nth});
    }
    for (const ReplyFault& fault : plan.short_replies) {
        faults.short_replies.push_back({ReplyOpcodes[fault.opcode], fault.nth, fault.length});
    }
    for (const ReplyFault& fault : plan.late_replies) {
        faults.late_replies.push_back({ReplyOpcodes[fault.opcode], fault.nth});
    }
    faults.failing_erase = plan.failing_erase;
    faults.corrupt_write = plan.corrupt_write;
    faults.disconnect_after = plan.disconnect_after;
    faults.absent = (plan.bus_faults & bus_absent) != 0;
    faults.refuse_claim = (plan.bus_faults & bus_refuse_claim) != 0;
    faults.kernel_driver_bound = (plan.bus_faults & bus_kernel_driver) != 0;
    faults.deny_access = (plan.bus_faults & bus_deny_access) != 0;
    return faults;
}

// The plan's bytes are XORed into the default status, so zeros leave it as it is and each set bit
// flips one.
tovarin_emu::BoardConfig board_config(const Plan& plan) {
    tovarin_emu::BoardConfig config;
    for (std::size_t i = 0; i < plan.status_xor.size(); ++i) {
        config.status[i] ^= plan.status_xor[i];
    }
    return config;
}

// Works on the script shared through fake_usb::script(). Result codes are written only when their
// bit is set and otherwise keep their value; get_device_null is assigned either way.
void script_library_faults(std::uint8_t bus_faults) {
    fake_usb::Script& script = fake_usb::script();
    if ((bus_faults & bus_init_fails) != 0) {
        script.init_result = LIBUSB_ERROR_OTHER;
    }
    script.get_device_null = (bus_faults & bus_no_device) != 0;
    if ((bus_faults & bus_descriptor_fails) != 0) {
        script.descriptor_result = LIBUSB_ERROR_IO;
    }
    if ((bus_faults & bus_release_fails) != 0) {
        script.release_result = LIBUSB_ERROR_NO_DEVICE;
    }
}

SlotHeads slot_heads(const Plan& plan) {
    SlotHeads heads;
    for (auto& head : heads) {
        // Erased flash reads as 0xFF, so a slot without a seed looks erased.
        head.fill(0xFF);
    }
    for (const SlotSeed& seed : plan.seeds) {
        // Seeds are applied in order. If 8 bytes and then 3 go to the same slot, bytes 0 to 2 come
        // from the second seed and bytes 3 to 7 from the first.
        std::copy(seed.bytes.begin(), seed.bytes.end(), heads[seed.slot % Slots].begin());
    }
    return heads;
}

void seed_flash(tovarin_emu::Board& board, const SlotHeads& heads) {
    const std::span<std::uint8_t> flash = board.flash();
    for (std::uint32_t slot = 0; slot < Slots; ++slot) {
        std::copy(heads[slot].begin(), heads[slot].end(),
                  flash.begin() + slot * tovarin_emu::SlotBytes);
    }
}

}  // namespace tool_fuzz
