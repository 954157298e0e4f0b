// The actions that compare a slot with what programming a file or a core would leave there:
// --compareslot, --comparerbf. Nothing is written.
#include <span>
#include <string_view>

#include "cli/actions.h"
#include "cli/board_actions.h"
#include "cli/image_files.h"

namespace {

// Compares the `size` bytes of whole sectors that programming the image would erase.
ActionResult compare_slot(RunState& run, std::span<const std::uint8_t> image, std::uint32_t size,
                          std::uint32_t slot, const char* name) {
    if (run.interrupt.requested()) {
        return ActionResult::failed;
    }
    run.report.field("address", run.address);
    run.report.field("bytes", size);
    const int compared = tovarin_compareflash(run.board, image.data(), size, run.address, nullptr);
    tovarin_difference difference{};
    if (compared < 0 && tovarin_last_difference(run.board, &difference) == 0) {
        return board_result(run, compared);  // the flash could not be read
    }
    run.report.field("matches", compared == 0);
    if (compared < 0) {
        run.report.field("first_difference", difference.address);
        run.report.field("differing", difference.count);
        run.console.complain_as(
            "mismatch",
            "slot %d differs from '%s' at %08x: file %02x, flash %02x (%u bytes differ)",
            static_cast<int>(slot), name, difference.address, difference.expected, difference.found,
            difference.count);
        return ActionResult::failed;
    }
    run.console.end_progress_line();
    run.console.say("slot %d matches '%s' (%u bytes)\n", static_cast<int>(slot), name, size);
    return ActionResult::done;
}

}  // namespace

ActionResult action_compareslot(RunState& run, const PlannedAction& action) {
    const char* name = action.input;
    run.address = action.slot * TOVARIN_SLOT_BYTES;
    run.report.field("slot", action.slot);
    run.report.field("file", name);
    std::uint32_t count = 0;
    if (const ActionResult read = read_raw_image(run, action.word, name, TOVARIN_SLOT_BYTES, count);
        read != ActionResult::done) {
        return read;
    }
    run.length = count;
    if (count == 0) {
        return refuse_empty_file(run, action.word, name);
    }
    return compare_slot(run, run.file_buffer, round_up_to_sectors(count), action.slot, name);
}

ActionResult action_comparerbf(RunState& run, const PlannedAction& action) {
    run.address = action.slot * TOVARIN_SLOT_BYTES;
    run.report.field("slot", action.slot);
    run.report.field("file", action.core);
    if (action.rom != nullptr) {
        run.report.field("rom", action.rom);
    }
    const CoreFiles files{.option = action.word, .core = action.core, .rom = action.rom};
    std::uint32_t padded = 0;
    if (const ActionResult built = build_slot_image(run, files, run.length, padded);
        built != ActionResult::done) {
        return built;
    }
    return compare_slot(run, run.image_buffer, padded, action.slot, action.core);
}
