// --makeslot: the slot image that --flashrbf would program, written to a file; no board.
#include <optional>

#include "cli/actions.h"
#include "cli/files.h"
#include "cli/image_files.h"
#include "file_identity.h"

ActionResult action_makeslot(RunState& run, const PlannedAction& action) {
    const char* name = action.output;
    run.report.field("file", name);
    run.report.field("core", action.core);
    if (action.rom != nullptr) {
        run.report.field("rom", action.rom);
    }
    const CoreFiles files{
        .option = action.word, .core = action.core, .rom = action.rom, .output = name};
    // Only an earlier slot image may be replaced: with the names in another order (the output
    // last, as cp has it) the first would be a bitstream, lost to the image built over it.
    if (const std::optional<std::int64_t> size = fileio::regular_file_size(name);
        size && (*size == 0 || *size % TOVARIN_SECTOR_BYTES != 0 || *size > TOVARIN_SLOT_BYTES)) {
        run.console.complain_as("bad_argument",
                                "%.*s: '%s' exists and is not a slot image; choose another name",
                                static_cast<int>(files.option.size()), files.option.data(), name);
        return ActionResult::failed;
    }
    if (const ActionResult shared = refuse_shared_files(run, files); shared != ActionResult::done) {
        return shared;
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
