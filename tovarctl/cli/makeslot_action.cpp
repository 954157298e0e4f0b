// --makeslot: the slot image that --flashrbf would program, written to a file; no board.
#include <optional>

#include "cli/actions.h"
#include "cli/console.h"
#include "cli/files.h"
#include "cli/image_files.h"
#include "cli/json_report.h"
#include "cli/option_table.h"
#include "cli/output_file.h"

ActionResult action_makeslot(DriverState& state, Arguments& args) {
    const char* name = args.take();
    const char* core_name = args.take();
    const char* rom_name = takes_optional_argument(args.peek()) ? args.take() : nullptr;
    json_field("file", name);
    json_field("core", core_name);
    if (rom_name != nullptr) {
        json_field("rom", rom_name);
    }
    const CoreFiles files{
        .option = option_word(action_makeslot), .core = core_name, .rom = rom_name, .output = name};
    // Only an earlier slot image may be replaced: with the names in another order (the output
    // last, as cp has it) the first would be a bitstream, lost to the image built over it.
    if (const std::optional<std::int64_t> size = regular_file_size(name);
        size && (*size == 0 || *size % TOVARIN_SECTOR_BYTES != 0 || *size > TOVARIN_SLOT_BYTES)) {
        complain_as("bad_argument",
                    "%.*s: '%s' exists and is not a slot image; choose another name",
                    static_cast<int>(files.option.size()), files.option.data(), name);
        return ActionResult::failed;
    }
    if (const ActionResult shared = refuse_shared_files(files); shared != ActionResult::done) {
        return shared;
    }
    // The output is opened first so that a file that cannot be written costs no reading.
    OutputFile file;
    if (!open_output(name, file)) {
        return file_failure(name);
    }
    std::uint32_t length = 0;
    if (const ActionResult built = build_slot_image(state, files, length);
        built != ActionResult::done) {
        return built;
    }
    // The whole sectors that --flashrbf erases, the 0xFF behind the image included.
    const std::uint32_t size = round_up_to_sectors(length);
    std::uint32_t written = 0;
    const bool stored =
        finish_output(file, std::span(state.image_buffer).first(size), true, written);
    // Like a read into a file, the current length becomes what reached it.
    state.length = written;
    if (!stored) {
        return ActionResult::failed;
    }
    json_field("bytes", size);
    say("wrote the slot image of '%s' to '%s' (%u bytes)\n", core_name, name, size);
    return ActionResult::done;
}
