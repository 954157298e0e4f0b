// The actions of the second pass, one function per option.
#pragma once

#include "cli/run_state.h"

// The options of the second pass; each consumes its own words from `args`.
using Action = ActionResult (*)(DriverState& state, Arguments& args);

ActionResult action_addr(DriverState& state, Arguments& args);
ActionResult action_len(DriverState& state, Arguments& args);

ActionResult action_writemem(DriverState& state, Arguments& args);
ActionResult action_readmem(DriverState& state, Arguments& args);
ActionResult action_dumpmem(DriverState& state, Arguments& args);

ActionResult action_flashrbf(DriverState& state, Arguments& args);
ActionResult action_flashslot(DriverState& state, Arguments& args);
ActionResult action_flashimage(DriverState& state, Arguments& args);
ActionResult action_eraseslot(DriverState& state, Arguments& args);

ActionResult action_compareslot(DriverState& state, Arguments& args);
ActionResult action_comparerbf(DriverState& state, Arguments& args);
ActionResult action_makeslot(DriverState& state, Arguments& args);

ActionResult action_readslot(DriverState& state, Arguments& args);
ActionResult action_readimage(DriverState& state, Arguments& args);
ActionResult action_dumpflash(DriverState& state, Arguments& args);
ActionResult action_info(DriverState& state, Arguments& args);

ActionResult action_start(DriverState& state, Arguments& args);
ActionResult action_jtagslot(DriverState& state, Arguments& args);
ActionResult action_bootloader(DriverState& state, Arguments& args);
