// What the actions that talk to the board share: a library result as the action's, and a
// read from the board into an output file.
#pragma once

#include <cstdint>

#include "cli/run_state.h"

// `done` for a success; `failed`, with the board's failure as the action's, otherwise.
ActionResult board_result(RunState& run, int result);

// A read of the board's RAM or flash.
using BoardRead = int (*)(tovarin_board* board, std::uint8_t* buffer, std::uint32_t length,
                          std::uint32_t address);

// Reads `size` bytes from the current address into the file `name`, announcing it; only what
// came from the board goes into the file (a short file, never stale bytes), and the current
// length becomes what reached it.
ActionResult read_into_file(RunState& run, const char* name, std::uint32_t size, BoardRead read);
