// The actions that steer the board: --start, --jtagslot, --bootloader.
#include "cli/actions.h"
#include "cli/board_actions.h"

// The slot is reported before the board is asked, so a failed start still names it.
ActionResult action_start(RunState& run, const PlannedAction& action) {
    run.report.field("slot", action.slot);
    std::uint32_t core_bytes = 0;
    const ActionResult result =
        board_result(run, tovarin_startcore(run.board, action.slot, &core_bytes));
    // `core_bytes` is reported only after success; otherwise its initial 0 could pass for a real
    // size.
    if (result == ActionResult::done) {
        run.report.field("core_bytes", core_bytes);
    }
    return result;
}

ActionResult action_jtagslot(RunState& run, const PlannedAction& action) {
    run.report.field("slot", action.slot);
    return board_result(run, tovarin_setjtagslot(run.board, action.slot));
}

// The action's word carries nothing needed here, so the parameter stays unnamed.
ActionResult action_bootloader(RunState& run, const PlannedAction& /*action*/) {
    return board_result(run, tovarin_bootloader(run.board));
}
