// The current address and length, and the actions on the board's memory.
#include <algorithm>

#include "cli/actions.h"
#include "cli/board_actions.h"
#include "cli/console_reports.h"
#include "cli/files.h"

namespace {

constexpr std::uint32_t DefaultReadLength = 256;
constexpr std::size_t DumpLineBytes = 16;

}  // namespace

ActionResult action_addr(RunState& run, const PlannedAction& action) {
    run.address = action.number;
    return ActionResult::done;
}

ActionResult action_len(RunState& run, const PlannedAction& action) {
    run.length = action.number;
    return ActionResult::done;
}

ActionResult action_writemem(RunState& run, const PlannedAction& action) {
    const char* name = action.input;
    run.report.field("file", name);
    Input file = open_input(run, name);
    if (!file) {
        return file_failure(run, name);
    }
    // The length changes only once the file has been read: a failed read leaves it as it was.
    // Without a length, one byte more than the buffer tells a file that fills it from one
    // that overflows it; the slack behind the buffer takes that byte.
    const std::uint32_t wanted = run.length == 0 ? TransferBufferSize + 1 : run.length;
    const std::int64_t count = read_file(run, file, name, std::span(run.file_buffer).first(wanted));
    if (count < 0) {
        return ActionResult::failed;
    }
    if (count > static_cast<std::int64_t>(TransferBufferSize)) {
        run.console.complain_as("bad_argument", "%.*s: '%s' holds more than %zu bytes",
                                static_cast<int>(action.word.size()), action.word.data(), name,
                                TransferBufferSize);
        return ActionResult::failed;
    }
    run.length = static_cast<std::uint32_t>(count);
    run.console.say("sending '%s' (%d bytes to %08x.)...\n", name, static_cast<int>(run.length),
                    run.address);
    run.report.field("address", run.address);
    run.report.field("bytes", run.length);
    file.reset();
    return board_result(
        run, tovarin_writemem(run.board, run.file_buffer.data(), run.length, run.address));
}

ActionResult action_readmem(RunState& run, const PlannedAction& action) {
    if (run.length == 0) {
        run.length = DefaultReadLength;
    }
    return read_into_file(run, action.output, run.length, tovarin_readmem);
}

ActionResult action_dumpmem(RunState& run, const PlannedAction& /*action*/) {
    if (run.length == 0) {
        run.length = DefaultReadLength;
    }
    // The dump's last line is whole; its places past the length show zeros, not what an
    // earlier action left in the buffer.
    const auto tail = std::span(run.file_buffer).subspan(run.length);
    std::fill_n(tail.begin(), std::min<std::size_t>(tail.size(), DumpLineBytes), 0);
    const ActionResult result = board_result(
        run, tovarin_readmem(run.board, run.file_buffer.data(), run.length, run.address));
    const std::uint32_t received = tovarin_transferred(run.board);
    hexdump(run.console, run.file_buffer, static_cast<std::int32_t>(received), run.address);
    run.report.dump_fields(std::span(run.file_buffer).first(received), run.address);
    return result;
}
