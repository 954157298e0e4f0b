// The actions that steer the board: --start, --jtagslot, --bootloader.
#include "cli/actions.h"
#include "cli/json_report.h"
#include "cli/numbers.h"
#include "device/device_control.h"

namespace {

// Only a negative result counts as a failure; zero and positive ones are done.
ActionResult result_of(int operation_result) {
    return operation_result < 0 ? ActionResult::failed : ActionResult::done;
}

int slot_argument(Arguments& args) {
    // check_command_line has already parsed this word and refused slots from SlotCount up, so no
    // range test is repeated here.
    const auto slot = static_cast<int>(accepted_number(args.take()));
    json_field("slot", slot);
    return slot;
}

}  // namespace

ActionResult action_start(DriverState& /*state*/, Arguments& args) {
    std::uint32_t core_bytes = 0;
    // The slot is taken and reported before the start is tried, so a failed start still names it,
    // while core_bytes follows only on success.
    const ActionResult result = result_of(tovarin_startcore(slot_argument(args), &core_bytes));
    if (result == ActionResult::done) {
        json_field("core_bytes", core_bytes);
    }
    return result;
}

ActionResult action_jtagslot(DriverState& /*state*/, Arguments& args) {
    return result_of(tovarin_setjtagslot(slot_argument(args)));
}

ActionResult action_bootloader(DriverState& /*state*/, Arguments& /*args*/) {
    return result_of(cmd_start_bootloader());
}
