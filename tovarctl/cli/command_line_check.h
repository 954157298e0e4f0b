// The check of the whole command line before the board is opened.
#pragma once

#include "cli/option_table.h"
#include "cli/run_state.h"

// Takes the leading run of first-pass options from `args` into `settings`, then checks every
// word after it against the option table without taking it, so that a command line that
// cannot be meant runs nothing. False when a word is refused (the problem has been printed).
// An option that ends the run (help, version) ends the check and leaves its ending in
// `settings`.
bool check_command_line(Arguments& args, StartupSettings& settings);
