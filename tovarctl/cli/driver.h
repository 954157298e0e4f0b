// The tool's entry point.
#pragma once

#include "cli/run_state.h"

// The tool's entry point: 0, 1 when a device operation failed along the way or the board
// left the bus, -1 for the immediate exits (usage, connection, files), 128 + the signal's
// number after an interrupt. The caller lends the two transfer buffers, zero-filled.
int tovarctl_main(int argc, char** argv, TransferBuffer file_buffer, TransferBuffer image_buffer);

// The board handle an immediate exit left open, as the process's end would leave it; null
// when there is none. Tests close it.
tovarin_board* board_left_open();

// The tool's process-wide records as a process start finds them, so that one process can run
// the entry point again and again; a board left open is closed.
void reset_for_tests();
