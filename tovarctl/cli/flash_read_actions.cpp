// The actions that read the flash, and --info with the status snapshot.
#include <algorithm>
#include <string_view>

#include "cli/actions.h"
#include "cli/board_actions.h"
#include "cli/console.h"
#include "cli/console_reports.h"
#include "cli/failure.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/numbers.h"

namespace {

constexpr std::uint32_t DefaultDumpLength = 256;
constexpr char UnknownName[] = "n/a";

std::uint32_t slot_address(std::uint32_t slot) {
    return slot * TOVARIN_SLOT_BYTES;
}

// 0 when every header could be read; an empty slot is not a failure.
int print_info(const DriverState& state) {
    const DeviceStatus& status = state.status;
    if (status.read) {
        const tovarin_status& flags = status.flags;
        json_object_field("status", {{"spiactive", flags.spiactive},
                                     {"usbcap", flags.usbcap},
                                     {"bricked", flags.bricked},
                                     {"cfgdone", flags.cfgdone},
                                     {"nstatus", flags.nstatus}});
        say("spiactive: %d usbcap: %d bricked: %d cfgdone: %02x nstatus: %02x\n", flags.spiactive,
            flags.usbcap, flags.bricked, flags.cfgdone, flags.nstatus);
    } else {
        json_field("status", nullptr);
        say_line("status: unreadable");
    }
    int result = 0;
    for (std::uint32_t slot = 0; slot < TOVARIN_SLOT_COUNT; ++slot) {
        // A board that has gone, or a run the user stopped, has no more headers to give.
        if (tovarin_error_code(state.board) == TOVARIN_E_BOARD_LEFT || interrupt_requested()) {
            return -1;
        }
        tovarin_slot entry{};
        if (tovarin_getcoreinfo(state.board, slot, &entry) < 0) {
            failure_from(state.board);
        }
        switch (entry.state) {
            case TOVARIN_SLOT_CORE: {
                const bool named = entry.name[0] != '\0';
                say("core %2d: %32s %7d bytes\n", static_cast<int>(slot),
                    named ? entry.name : UnknownName, static_cast<int>(entry.size));
                json_list_item("slots",
                               {{"slot", slot},
                                {"state", "core"},
                                {"name", named ? JsonValue(entry.name) : JsonValue(nullptr)},
                                {"bytes", entry.size}});
                break;
            }
            case TOVARIN_SLOT_EMPTY:
                say("core %2d: empty\n", static_cast<int>(slot));
                json_list_item("slots", {{"slot", slot}, {"state", "empty"}});
                break;
            default:
                // Not "empty": nothing is known about a slot whose header never arrived.
                say("core %2d: unreadable\n", static_cast<int>(slot));
                json_list_item("slots", {{"slot", slot}, {"state", "unreadable"}});
                result = -1;
                break;
        }
    }
    return result;
}

}  // namespace

ActionResult action_readslot(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    state.address = slot_address(slot);
    json_field("slot", slot);
    return read_into_file(state, args.take(), TOVARIN_SLOT_BYTES, tovarin_readflash,
                          "Reading Flash");
}

ActionResult action_readimage(DriverState& state, Arguments& args) {
    return read_into_file(state, args.take(), TOVARIN_FLASH_BYTES, tovarin_readflash,
                          "Reading Flash");
}

ActionResult action_dumpflash(DriverState& state, Arguments& /*args*/) {
    if (state.length == 0) {
        state.length = DefaultDumpLength;
    }
    progress_label = "Reading Flash";
    // The board sends whole 32-byte units: the dump's last line shows what the last one held
    // past the length, as the board sent it.
    const ActionResult result = board_result(
        state, tovarin_readflash_units(state.board, state.file_buffer.data(),
                                       static_cast<std::uint32_t>(state.file_buffer.size()),
                                       state.length, state.address));
    const std::uint32_t received = std::min(tovarin_transferred(state.board), state.length);
    hexdump(state.file_buffer, static_cast<std::int32_t>(received), state.address);
    json_dump_fields(std::span(state.file_buffer).first(received), state.address);
    return result;
}

ActionResult action_info(DriverState& state, Arguments& /*args*/) {
    return print_info(state) < 0 ? ActionResult::failed : ActionResult::done;
}
