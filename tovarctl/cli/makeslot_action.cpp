// --makeslot: the slot image that --flashrbf would program, written to a file; no board.
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "cli/actions.h"
#include "cli/files.h"
#include "cli/image_files.h"
#include "file_identity.h"
#include "standard_streams.h"

namespace {

// Only an earlier slot image may be replaced: with the names in another order (the output
// last, as cp has it) the first would be a bitstream, lost to the image built over it. The
// file is read whole into the image buffer, which the image is then built in. The standard
// output is written through, never replaced; a device or a FIFO is no file to keep.
ActionResult refuse_unless_earlier_image(RunState& run, std::string_view option, const char* name) {
    const std::optional<std::int64_t> size = fileio::regular_file_size(name);
    if (!size || fileio::names_standard_output(name)) {
        return ActionResult::done;
    }
    bool image = false;
    if (*size > 0 && *size <= TOVARIN_SLOT_BYTES) {
        // By its name alone: the standard input may be this file, and must not be consumed.
        Input file(File(std::fopen(name, "rb")));
        if (!file) {
            return file_failure(run, name);
        }
        const std::int64_t count =
            read_file(run, file, name, std::span(run.image_buffer).first(TOVARIN_SLOT_BYTES + 1));
        if (count < 0) {
            return ActionResult::failed;
        }
        image = is_earlier_slot_image(
            std::span(run.image_buffer).first(static_cast<std::size_t>(count)));
    }
    if (!image) {
        run.console.complain_as("bad_argument",
                                "%.*s: '%s' exists and is not a slot image; choose another name",
                                static_cast<int>(option.size()), option.data(), name);
        return ActionResult::failed;
    }
    return ActionResult::done;
}

}  // namespace

ActionResult action_makeslot(RunState& run, const PlannedAction& action) {
    const char* name = action.output;
    run.report.field("file", name);
    run.report.field("core", action.core);
    if (action.rom != nullptr) {
        run.report.field("rom", action.rom);
    }
    const CoreFiles files{
        .option = action.word, .core = action.core, .rom = action.rom, .output = name};
    if (const ActionResult shared = refuse_shared_files(run, files); shared != ActionResult::done) {
        return shared;
    }
    if (const ActionResult kept = refuse_unless_earlier_image(run, action.word, name);
        kept != ActionResult::done) {
        return kept;
    }
    // The output is opened first so that a file that cannot be written costs no reading.
    fileio::OutputFile file(output_hooks(run));
    if (!file.open(name)) {
        return file_failure(run, name);
    }
    std::uint32_t length = 0;
    std::uint32_t padded = 0;
    if (const ActionResult built = build_slot_image(run, files, length, padded);
        built != ActionResult::done) {
        return built;
    }
    // The whole sectors that --flashrbf erases, the 0xFF behind the image included.
    const bool stored = file.finish(std::span(run.image_buffer).first(padded), true);
    // Like a read into a file, the current length becomes what reached it.
    run.length = static_cast<std::uint32_t>(file.written());
    if (!stored) {
        return ActionResult::failed;
    }
    run.report.field("bytes", padded);
    run.console.say("wrote the slot image of '%s' to '%s' (%u bytes)\n", action.core, name, padded);
    return ActionResult::done;
}
