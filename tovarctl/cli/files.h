// Opening, reading and writing the files named on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "cli/file_handle.h"
#include "cli/run_state.h"
#include "output_file.h"

// Null when the file cannot be used, with errno saying why; a directory counts as a file that
// cannot be opened. Any name of the standard input reads the tool's own.
File open_for_reading(const char* name);

// The input that the action's `argument` names: its bytes read before several boards were
// opened, the file opened for it before the board was opened, or else opened now (as
// open_for_reading).
Input open_input(RunState& run, const char* argument);

// The file-failure exit: names the file and the reason in errno, and ends the run; `failed`
// instead when the user's signal broke off the wait for the file.
ActionResult file_failure(RunState& run, const char* name);

// The size of a regular file; empty for what has none (a device, a pipe).
std::optional<std::int64_t> regular_file_size(const Input& input);

// One read call for the whole count. -1 after a read error (reported with the file's name) or
// when the user's signal broke off the wait for the bytes.
std::int64_t read_file(RunState& run, Input& input, const char* name, std::span<std::uint8_t> into);

// An output file of the run: what writing it says goes on the run's console in the tool's
// words, and its temporary file is the one a late signal removes.
fileio::OutputHooks output_hooks(RunState& run);
