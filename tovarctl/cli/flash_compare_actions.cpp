// The actions that compare a slot with what programming a file or a core would leave there:
// --compareslot, --comparerbf. Nothing is written.
#include <span>
#include <string_view>

#include "cli/actions.h"
#include "cli/board_actions.h"
#include "cli/console.h"
#include "cli/console_reports.h"
#include "cli/failure.h"
#include "cli/image_files.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/numbers.h"
#include "cli/option_table.h"

namespace {

// Compares the whole sectors that programming the image's first `length` bytes would erase.
ActionResult compare_slot(const DriverState& state, std::span<const std::uint8_t> image,
                          std::uint32_t length, std::uint32_t slot, const char* name) {
    if (interrupt_requested()) {
        return ActionResult::failed;
    }
    progress_label = "Comparing";
    const std::uint32_t size = round_up_to_sectors(length);
    json_field("address", state.address);
    json_field("bytes", size);
    const int compared =
        tovarin_compareflash(state.board, image.data(), size, state.address, nullptr);
    tovarin_difference difference{};
    if (compared < 0 && tovarin_last_difference(state.board, &difference) == 0) {
        return board_result(state, compared);  // the flash could not be read
    }
    json_field("matches", compared == 0);
    if (compared < 0) {
        json_field("first_difference", difference.address);
        json_field("differing", difference.count);
        complain_as("mismatch",
                    "slot %d differs from '%s' at %08x: file %02x, flash %02x (%u bytes differ)",
                    static_cast<int>(slot), name, difference.address, difference.expected,
                    difference.found, difference.count);
        return ActionResult::failed;
    }
    progress_end_line();
    say("slot %d matches '%s' (%u bytes)\n", static_cast<int>(slot), name, size);
    return ActionResult::done;
}

}  // namespace

ActionResult action_compareslot(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    const char* name = args.take();
    state.address = slot * TOVARIN_SLOT_BYTES;
    json_field("slot", slot);
    json_field("file", name);
    std::uint32_t count = 0;
    if (const ActionResult read =
            read_raw_image(state, option_word(action_compareslot), name, TOVARIN_SLOT_BYTES, count);
        read != ActionResult::done) {
        return read;
    }
    state.length = count;
    if (count == 0) {
        return refuse_empty_file(option_word(action_compareslot), name);
    }
    return compare_slot(state, state.file_buffer, count, slot, name);
}

ActionResult action_comparerbf(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    const char* core_name = args.take();
    const char* rom_name = takes_optional_argument(args.peek()) ? args.take() : nullptr;
    state.address = slot * TOVARIN_SLOT_BYTES;
    json_field("slot", slot);
    json_field("file", core_name);
    if (rom_name != nullptr) {
        json_field("rom", rom_name);
    }
    const CoreFiles files{
        .option = option_word(action_comparerbf), .core = core_name, .rom = rom_name};
    if (const ActionResult built = build_slot_image(state, files, state.length);
        built != ActionResult::done) {
        return built;
    }
    return compare_slot(state, state.image_buffer, state.length, slot, core_name);
}
