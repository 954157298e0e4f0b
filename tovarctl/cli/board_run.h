// What a run on one board is made of, for the driver and for each board of a run of several.
#pragma once

#include "cli/plan.h"
#include "cli/run_state.h"

// A handle that says what the library says on the run's console, as the leading options ask;
// null without memory.
tovarin_board* new_board(RunState& run, const LeadingOptions& leading);

// The actions in order, on the open board; the exit status.
int run_plan(RunState& run, const Plan& plan);
