// The actions that read the flash, and --info with the status snapshot.
#include <algorithm>
#include <string_view>

#include "cli/actions.h"
#include "cli/board_actions.h"
#include "cli/console_reports.h"

namespace {

constexpr std::uint32_t DefaultDumpLength = 256;
constexpr char UnknownName[] = "n/a";

std::uint32_t slot_address(std::uint32_t slot) {
    return slot * TOVARIN_SLOT_BYTES;
}

// 0 when every header could be read; an empty slot is not a failure.
int print_info(RunState& run) {
    Console& console = run.console;
    JsonReport& report = run.report;
    const DeviceStatus& status = run.status;
    if (status.read) {
        const tovarin_status& flags = status.flags;
        report.object_field("status", {{"spiactive", flags.spiactive},
                                       {"usbcap", flags.usbcap},
                                       {"bricked", flags.bricked},
                                       {"cfgdone", flags.cfgdone},
                                       {"nstatus", flags.nstatus}});
        console.say("spiactive: %d usbcap: %d bricked: %d cfgdone: %02x nstatus: %02x\n",
                    flags.spiactive, flags.usbcap, flags.bricked, flags.cfgdone, flags.nstatus);
    } else {
        report.field("status", nullptr);
        console.say_line("status: unreadable");
    }
    int result = 0;
    for (std::uint32_t slot = 0; slot < TOVARIN_SLOT_COUNT; ++slot) {
        // A board that has gone, or a run the user stopped, has no more headers to give.
        if (tovarin_error_code(run.board) == TOVARIN_E_BOARD_LEFT || run.interrupt.requested()) {
            return -1;
        }
        tovarin_slot entry{};
        if (tovarin_getcoreinfo(run.board, slot, &entry) < 0) {
            run.failure.note_board(run.board);
        }
        switch (entry.state) {
            case TOVARIN_SLOT_CORE: {
                const bool named = entry.name[0] != '\0';
                console.say("core %2d: %32s %7d bytes\n", static_cast<int>(slot),
                            named ? entry.name : UnknownName, static_cast<int>(entry.size));
                report.list_item("slots",
                                 {{"slot", slot},
                                  {"state", "core"},
                                  {"name", named ? JsonValue(entry.name) : JsonValue(nullptr)},
                                  {"bytes", entry.size}});
                break;
            }
            case TOVARIN_SLOT_EMPTY:
                console.say("core %2d: empty\n", static_cast<int>(slot));
                report.list_item("slots", {{"slot", slot}, {"state", "empty"}});
                break;
            default:
                // Not "empty": nothing is known about a slot whose header never arrived.
                console.say("core %2d: unreadable\n", static_cast<int>(slot));
                report.list_item("slots", {{"slot", slot}, {"state", "unreadable"}});
                result = -1;
                break;
        }
    }
    return result;
}

}  // namespace

ActionResult action_readslot(RunState& run, const PlannedAction& action) {
    run.address = slot_address(action.slot);
    run.report.field("slot", action.slot);
    return read_into_file(run, action.output, TOVARIN_SLOT_BYTES, tovarin_readflash);
}

ActionResult action_readimage(RunState& run, const PlannedAction& action) {
    return read_into_file(run, action.output, TOVARIN_FLASH_BYTES, tovarin_readflash);
}

ActionResult action_dumpflash(RunState& run, const PlannedAction& /*action*/) {
    if (run.length == 0) {
        run.length = DefaultDumpLength;
    }
    // The board sends whole 32-byte units: the dump's last line shows what the last one held
    // past the length, as the board sent it.
    const ActionResult result = board_result(
        run, tovarin_readflash_units(run.board, run.file_buffer.data(),
                                     static_cast<std::uint32_t>(run.file_buffer.size()), run.length,
                                     run.address));
    const std::uint32_t received = std::min(tovarin_transferred(run.board), run.length);
    hexdump(run.console, run.file_buffer, static_cast<std::int32_t>(received), run.address);
    run.report.dump_fields(std::span(run.file_buffer).first(received), run.address);
    return result;
}

ActionResult action_info(RunState& run, const PlannedAction& /*action*/) {
    return print_info(run) < 0 ? ActionResult::failed : ActionResult::done;
}
