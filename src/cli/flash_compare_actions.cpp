// The actions that compare a slot with what programming a file or a core would leave there:
// --compareslot, --comparerbf. Nothing is written.
#include <cstdio>
#include <span>
#include <string_view>

#include "cli/actions.h"
#include "cli/console_reports.h"
#include "cli/image_files.h"
#include "cli/json_report.h"
#include "cli/numbers.h"
#include "cli/option_table.h"
#include "flash/flash_read.h"
#include "flash/geometry.h"
#include "link/console.h"
#include "link/interrupt.h"
#include "link/progress.h"

namespace {

// Compares the whole sectors that programming the image's first `length` bytes would erase.
ActionResult compare_slot(std::span<const std::uint8_t> image, std::uint32_t length,
                          std::uint32_t slot, std::uint32_t address, const char* name) {
    if (interrupt_requested()) {
        // A signal that came while the files were being read ends the action here, before any
        // flash is read and before "address" and "bytes" reach the report.
        return ActionResult::failed;
    }
    progress_label = "Comparing";
    // The buffer was filled with ErasedByte before the file went in, so everything between
    // `length` and `size` is 0xFF and the flash must be erased there too for a match. A length of
    // 1 compares one whole sector.
    const std::uint32_t size = round_up(length, SectorSize);
    json_field("address", address);
    json_field("bytes", size);
    FlashComparison comparison;
    // A negative result means there is no verdict, so "matches" stays out of the report. A mere
    // difference is not an error at this point; it shows in `comparison.differing`.
    if (tovarin_compareflash(image.first(size), address, comparison) < 0) {
        return ActionResult::failed;
    }
    json_field("matches", comparison.differing == 0);
    if (comparison.differing != 0) {
        json_field("first_difference", comparison.first);
        json_field("differing", comparison.differing);
        std::fprintf(stderr,
                     "slot %d differs from '%s' at %08x: file %02x, flash %02x (%u bytes differ)\n",
                     static_cast<int>(slot), name, comparison.first, comparison.expected,
                     comparison.found, comparison.differing);
        return ActionResult::failed;
    }
    say("slot %d matches '%s' (%u bytes)\n", static_cast<int>(slot), name, size);
    return ActionResult::done;
}

}  // namespace

ActionResult action_compareslot(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    const char* name = args.take();
    state.address = slot_address(slot);
    json_field("slot", slot);
    json_field("file", name);
    std::uint32_t count = 0;
    if (const ActionResult read =
            read_raw_image(state, option_word(action_compareslot), name, SlotSize, count);
        read != ActionResult::done) {
        return read;
    }
    state.length = count;
    if (count == 0) {
        // --flashslot programs nothing from an empty file: there is nothing to compare.
        const std::string_view option = option_word(action_compareslot);
        std::fprintf(stderr, "%.*s: '%s' is empty\n", static_cast<int>(option.size()),
                     option.data(), name);
        return ActionResult::failed;
    }
    return compare_slot(state.file_buffer, count, slot, state.address, name);
}

ActionResult action_comparerbf(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    const char* core_name = args.take();
    // Peeking first leaves the next word in place when it is no ROM name, so that it can still be
    // taken as the following option.
    const char* rom_name = takes_optional_argument(args.peek()) ? args.take() : nullptr;
    state.address = slot_address(slot);
    json_field("slot", slot);
    json_field("file", core_name);
    if (rom_name != nullptr) {
        json_field("rom", rom_name);
    }
    // `announce` stays false, which keeps the "flashing" lines of build_slot_image quiet and
    // leaves `address` unused.
    const CoreFiles files{
        .option = option_word(action_comparerbf), .core = core_name, .rom = rom_name};
    // The length comes back unrounded. When the ROM is refused after the core was built,
    // `state.length` still holds the length of header and bitstream alone.
    if (const ActionResult built = build_slot_image(state, files, state.length);
        built != ActionResult::done) {
        return built;
    }
    // The assembled slot is in the image buffer; the file buffer holds just the raw bitstream,
    // without header or ROM.
    return compare_slot(state.image_buffer, state.length, slot, state.address, core_name);
}
