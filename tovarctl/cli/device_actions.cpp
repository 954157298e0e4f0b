// The actions that steer the board: --start, --jtagslot, --bootloader.
#include "cli/actions.h"
#include "cli/board_actions.h"
#include "cli/json_report.h"
#include "cli/numbers.h"

namespace {

std::uint32_t slot_argument(Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    json_field("slot", slot);
    return slot;
}

}  // namespace

ActionResult action_start(DriverState& state, Arguments& args) {
    std::uint32_t core_bytes = 0;
    const ActionResult result =
        board_result(state, tovarin_startcore(state.board, slot_argument(args), &core_bytes));
    if (result == ActionResult::done) {
        json_field("core_bytes", core_bytes);
    }
    return result;
}

ActionResult action_jtagslot(DriverState& state, Arguments& args) {
    return board_result(state, tovarin_setjtagslot(state.board, slot_argument(args)));
}

ActionResult action_bootloader(DriverState& state, Arguments& /*args*/) {
    return board_result(state, tovarin_bootloader(state.board));
}
