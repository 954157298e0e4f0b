// The actions of the second pass, one function per option.
#pragma once

#include "cli/plan.h"
#include "cli/run_state.h"

// The options of the second pass; each takes its arguments from its planned action.
using Action = ActionResult (*)(RunState& run, const PlannedAction& action);

// Each function here has the exact signature of Action, so a pointer to it fits that type; a
// change to the parameters has to be made in the alias and in all declarations together.
ActionResult action_addr(RunState& run, const PlannedAction& action);
ActionResult action_len(RunState& run, const PlannedAction& action);

ActionResult action_writemem(RunState& run, const PlannedAction& action);
ActionResult action_readmem(RunState& run, const PlannedAction& action);
ActionResult action_dumpmem(RunState& run, const PlannedAction& action);

ActionResult action_flashrbf(RunState& run, const PlannedAction& action);
ActionResult action_flashslot(RunState& run, const PlannedAction& action);
ActionResult action_flashimage(RunState& run, const PlannedAction& action);
ActionResult action_eraseslot(RunState& run, const PlannedAction& action);

ActionResult action_compareslot(RunState& run, const PlannedAction& action);
ActionResult action_comparerbf(RunState& run, const PlannedAction& action);
ActionResult action_makeslot(RunState& run, const PlannedAction& action);

// The file from a slot holds the whole slot, with 0xFF behind a shorter core.
ActionResult action_readslot(RunState& run, const PlannedAction& action);
ActionResult action_readimage(RunState& run, const PlannedAction& action);
ActionResult action_dumpflash(RunState& run, const PlannedAction& action);
ActionResult action_info(RunState& run, const PlannedAction& action);

// A core start ends the flash access, so a flash action later in the same run needs it to be
// requested again.
ActionResult action_start(RunState& run, const PlannedAction& action);
ActionResult action_jtagslot(RunState& run, const PlannedAction& action);
// The board leaves the bus for its bootloader, so actions planned behind this one no longer reach
// it over the same connection.
ActionResult action_bootloader(RunState& run, const PlannedAction& action);
