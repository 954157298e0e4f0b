// The current address and length, and the actions on the board's memory.
#include <algorithm>

#include "cli/actions.h"
#include "cli/board_actions.h"
#include "cli/console.h"
#include "cli/console_reports.h"
#include "cli/files.h"
#include "cli/json_report.h"
#include "cli/numbers.h"

namespace {

constexpr std::uint32_t DefaultReadLength = 256;
constexpr std::size_t DumpLineBytes = 16;

}  // namespace

ActionResult action_addr(DriverState& state, Arguments& args) {
    state.address = accepted_number(args.take());
    return ActionResult::done;
}

ActionResult action_len(DriverState& state, Arguments& args) {
    state.length = accepted_number(args.take());
    return ActionResult::done;
}

ActionResult action_writemem(DriverState& state, Arguments& args) {
    const char* name = args.take();
    json_field("file", name);
    File file = open_for_reading(name);
    if (!file) {
        return file_failure(name);
    }
    // The length changes only once the file has been read: a failed read leaves it as it was.
    // Without a length, one byte more than the buffer tells a file that fills it from one
    // that overflows it; the slack behind the buffer takes that byte.
    const std::uint32_t wanted = state.length == 0 ? TransferBufferSize + 1 : state.length;
    const std::int64_t count = read_file(file, name, std::span(state.file_buffer).first(wanted));
    if (count < 0) {
        return ActionResult::failed;
    }
    if (count > static_cast<std::int64_t>(TransferBufferSize)) {
        complain_as("bad_argument", "--writemem: '%s' holds more than %zu bytes", name,
                    TransferBufferSize);
        return ActionResult::failed;
    }
    state.length = static_cast<std::uint32_t>(count);
    say("sending '%s' (%d bytes to %08x.)...\n", name, static_cast<int>(state.length),
        state.address);
    json_field("address", state.address);
    json_field("bytes", state.length);
    file.reset();
    progress_label = "Writing";
    return board_result(state, tovarin_writemem(state.board, state.file_buffer.data(), state.length,
                                                state.address));
}

ActionResult action_readmem(DriverState& state, Arguments& args) {
    const char* name = args.take();
    if (state.length == 0) {
        state.length = DefaultReadLength;
    }
    return read_into_file(state, name, state.length, tovarin_readmem, "Reading");
}

ActionResult action_dumpmem(DriverState& state, Arguments& /*args*/) {
    if (state.length == 0) {
        state.length = DefaultReadLength;
    }
    // The dump's last line is whole; its places past the length show zeros, not what an
    // earlier action left in the buffer.
    const auto tail = std::span(state.file_buffer).subspan(state.length);
    std::fill_n(tail.begin(), std::min<std::size_t>(tail.size(), DumpLineBytes), 0);
    progress_label = "Reading";
    const ActionResult result = board_result(
        state, tovarin_readmem(state.board, state.file_buffer.data(), state.length, state.address));
    const std::uint32_t received = tovarin_transferred(state.board);
    hexdump(state.file_buffer, static_cast<std::int32_t>(received), state.address);
    json_dump_fields(std::span(state.file_buffer).first(received), state.address);
    return result;
}
