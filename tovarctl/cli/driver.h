// The tool's entry point.
#pragma once

#include "cli/run_state.h"
#include "standard_streams.h"

struct ToolEnd {
    // 0; 1 when a device operation failed along the way or the board left the bus; -1 for the
    // immediate exits (usage, refusals, connection, files); 128 + the signal's number after an
    // interrupt.
    int status = 0;
    // The board an immediate exit left open, as the end of the process would leave it; null
    // when there is none. The caller ends the process, or closes it.
    tovarin_board* left_open = nullptr;
};

// One run of the tool on `argv`, in the two transfer buffers the caller lends, zero-filled,
// with the standard streams that were `closed` when the process started.
ToolEnd tovarctl_main(int argc, char** argv, TransferBuffer file_buffer,
                      TransferBuffer image_buffer, fileio::ClosedStreams closed);
