// The actions that steer the board: --start, --jtagslot, --bootloader.
#include "cli/actions.h"
#include "cli/numbers.h"
#include "device/device_control.h"

namespace {

ActionResult result_of(int operation_result) {
    return operation_result < 0 ? ActionResult::failed : ActionResult::done;
}

int slot_argument(Arguments& args) {
    return static_cast<int>(accepted_number(args.take()));
}

}  // namespace

ActionResult action_start(DriverState& /*state*/, Arguments& args) {
    return result_of(tovarin_startcore(slot_argument(args)));
}

ActionResult action_jtagslot(DriverState& /*state*/, Arguments& args) {
    return result_of(tovarin_setjtagslot(slot_argument(args)));
}

ActionResult action_bootloader(DriverState& /*state*/, Arguments& /*args*/) {
    return result_of(cmd_start_bootloader());
}
