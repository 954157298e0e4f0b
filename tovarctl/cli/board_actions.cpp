// What the actions that talk to the board share.
#include "cli/board_actions.h"

#include "cli/console.h"
#include "cli/console_reports.h"
#include "cli/failure.h"
#include "cli/files.h"
#include "cli/json_report.h"
#include "cli/output_file.h"

ActionResult board_result(const DriverState& state, int result) {
    if (result < 0) {
        failure_from(state.board);
        return ActionResult::failed;
    }
    return ActionResult::done;
}

ActionResult read_into_file(DriverState& state, const char* name, std::uint32_t size,
                            BoardRead read, const char* label) {
    json_field("file", name);
    OutputFile file;
    if (!open_output(name, file)) {
        return file_failure(name);
    }
    say("getting '%s' (%d bytes from %08x.)...\n", name, static_cast<int>(size), state.address);
    progress_label = label;
    const ActionResult result =
        board_result(state, read(state.board, state.file_buffer.data(), size, state.address));
    const bool read_ok = result == ActionResult::done;
    if (!read_ok) {
        progress_end_line();
    }
    const std::uint32_t received = tovarin_transferred(state.board);
    const bool written =
        finish_output(file, std::span(state.file_buffer).first(received), read_ok, state.length);
    json_read_fields(state.address, state.length, file.partial_name());
    return read_ok && written ? ActionResult::done : ActionResult::failed;
}
