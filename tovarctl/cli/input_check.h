// The input files of a plan, looked at before the board is opened, so that a name that cannot
// be read costs no earlier action.
#pragma once

#include "cli/input_files.h"
#include "cli/plan.h"

// What the look at the input files found.
struct InputCheck {
    const char* name = nullptr;  // the argument that cannot be read; null when all can
    int error = 0;               // why, as errno says it
};

// Opens, in the order of the command line, every input file of the plan that is a regular
// file, and keeps it in `files` for its action; checks that every other one can be read at
// all. Not opened early, and opened by their actions as before: the standard input (which an
// open would not check and a read would consume); FIFOs and devices (whose open may wait for a
// writer, or do something); a file that an earlier action of the plan writes (by its name, as
// the same file under another name, or the same name in the same folder: it may not exist yet,
// and its bytes are those the action wrote); and, when the process has no descriptor left for
// them, the rest. The first input that cannot be read ends the look.
InputCheck open_inputs(const Plan& plan, InputFiles& files);
