// The current address and length, and the actions on the board's memory.
#include <algorithm>
#include <cstdio>

#include "cli/actions.h"
#include "cli/console_reports.h"
#include "cli/files.h"
#include "cli/json_report.h"
#include "cli/numbers.h"
#include "cli/output_file.h"
#include "device/memory_transfer.h"
#include "link/console.h"
#include "link/progress.h"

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
        std::fprintf(stderr, "--writemem: '%s' holds more than %zu bytes\n", name,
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
    return writeMemory(state.file_buffer, state.length, state.address) < 0 ? ActionResult::failed
                                                                           : ActionResult::done;
}

ActionResult action_readmem(DriverState& state, Arguments& args) {
    const char* name = args.take();
    json_field("file", name);
    OutputFile file;
    if (!open_output(name, file)) {
        return file_failure(name);
    }
    if (state.length == 0) {
        state.length = DefaultReadLength;
    }
    say("getting '%s' (%d bytes from %08x.)...\n", name, static_cast<int>(state.length),
        state.address);
    progress_label = "Reading";
    std::uint32_t received = 0;
    const bool read_ok = readMemory(state.file_buffer, state.length, state.address, &received) == 0;
    if (!read_ok) {
        progress_end_line();
    }
    // Only what came from the board goes into the file: a short file, never stale bytes.
    const bool written =
        finish_output(file, std::span(state.file_buffer).first(received), read_ok, state.length);
    json_read_fields(state.address, state.length, file.partial_name());
    return read_ok && written ? ActionResult::done : ActionResult::failed;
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
    std::uint32_t received = 0;
    const bool read_ok = readMemory(state.file_buffer, state.length, state.address, &received) == 0;
    hexdump(state.file_buffer, static_cast<std::int32_t>(received), state.address);
    json_dump_fields(std::span(state.file_buffer).first(received), state.address);
    return read_ok ? ActionResult::done : ActionResult::failed;
}
