// What the actions that talk to the board share.
#include "cli/board_actions.h"

#include "cli/files.h"

ActionResult board_result(RunState& run, int result) {
    if (result < 0) {
        run.failure.note_board(run.board);
        return ActionResult::failed;
    }
    return ActionResult::done;
}

ActionResult read_into_file(RunState& run, const char* name, std::uint32_t size, BoardRead read) {
    run.report.field("file", name);
    fileio::OutputFile file(output_hooks(run));
    if (!file.open(name)) {
        return file_failure(run, name);
    }
    run.console.say("getting '%s' (%d bytes from %08x.)...\n", name, static_cast<int>(size),
                    run.address);
    const ActionResult result =
        board_result(run, read(run.board, run.file_buffer.data(), size, run.address));
    const bool read_ok = result == ActionResult::done;
    if (!read_ok) {
        run.console.end_progress_line();
    }
    const std::uint32_t received = tovarin_transferred(run.board);
    const bool written = file.finish(std::span(run.file_buffer).first(received), read_ok);
    run.length = static_cast<std::uint32_t>(file.written());
    run.report.read_fields(run.address, run.length, file.partial_name());
    return read_ok && written ? ActionResult::done : ActionResult::failed;
}
