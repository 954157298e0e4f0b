// The actions that erase and program the flash: --flashslot, --flashimage, --flashrbf,
// --eraseslot.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/actions.h"
#include "cli/console_reports.h"
#include "cli/image_files.h"
#include "cli/json_report.h"
#include "cli/numbers.h"
#include "cli/option_table.h"
#include "flash/flash_read.h"
#include "flash/flash_write.h"
#include "flash/geometry.h"
#include "link/console.h"
#include "link/interrupt.h"
#include "link/progress.h"

namespace {

// The line that names a range an action leaves half-changed, prepared before the action so
// that even a late second signal can write it; forgotten when the action ends, however it ends.
struct UnfinishedLine {
    UnfinishedLine(const char* format, const char* json_key, std::uint32_t address,
                   std::uint32_t size)
        : key(json_key), first(address), last(address + size - 1) {
        prepare_unfinished_line(format, first, last);
    }
    ~UnfinishedLine() { forget_unfinished_line(); }
    UnfinishedLine(const UnfinishedLine&) = delete;
    UnfinishedLine& operator=(const UnfinishedLine&) = delete;

    // After a failure: the line, when the first change had gone out.
    void report_if_due() const {
        if (unfinished_change_pending()) {
            progress_end_line();
            report_unfinished_change();
            json_numbers_field(key, {first, last});
        }
    }

    const char* key;
    std::uint32_t first;
    std::uint32_t last;
};

// Erases and programs the image's first `length` bytes rounded up to whole sectors, then,
// when asked for, reads the whole erased range back.
ActionResult program(const DriverState& state, std::span<const std::uint8_t> image,
                     std::uint32_t length, std::uint32_t address) {
    if (interrupt_requested()) {
        return ActionResult::failed;  // stopped before anything was erased
    }
    progress_label = "Flashing";
    const std::uint32_t size = round_up(length, SectorSize);
    json_field("address", address);
    json_field("bytes", size);
    // A refused range (a length of 0 among them) is refused before any erase: no line then.
    const UnfinishedLine unfinished("%08x-%08x is only partly programmed; program it again\n",
                                    "partly_programmed", address, size);
    if (tovarin_writeflash(image, size, address) < 0) {
        // Once the first erase went out, the range may hold a header and a core that is
        // not all there, however the action stopped.
        unfinished.report_if_due();
        return ActionResult::failed;
    }
    if (!state.verify) {
        return ActionResult::done;
    }
    progress_label = "Verifying";
    const bool verified = tovarin_verifyflash(image.first(size), address) == 0;
    json_field("verified", verified);
    return verified ? ActionResult::done : ActionResult::failed;
}

// A raw file into the flash at `address`; a file larger than `capacity` is refused whole.
ActionResult program_file(DriverState& state, std::string_view option, const char* name,
                          std::uint32_t capacity, std::uint32_t address) {
    json_field("file", name);
    std::uint32_t count = 0;
    if (const ActionResult read = read_raw_image(state, option, name, capacity, count);
        read != ActionResult::done) {
        return read;
    }
    state.length = count;
    say("flashing '%s' (%d bytes to %08x.)...\n", name, static_cast<int>(state.length), address);
    return program(state, state.file_buffer, state.length, address);
}

}  // namespace

ActionResult action_flashslot(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    json_field("slot", slot);
    state.address = slot_address(slot);
    return program_file(state, option_word(action_flashslot), args.take(), SlotSize, state.address);
}

ActionResult action_flashimage(DriverState& state, Arguments& args) {
    return program_file(state, option_word(action_flashimage), args.take(), FlashSize, 0);
}

ActionResult action_flashrbf(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    state.address = slot_address(slot);
    const char* core_name = args.take();
    const char* rom_name = takes_optional_argument(args.peek()) ? args.take() : nullptr;
    json_field("file", core_name);
    if (rom_name != nullptr) {
        json_field("rom", rom_name);
    }
    json_field("slot", slot);
    const CoreFiles files{.option = option_word(action_flashrbf),
                          .core = core_name,
                          .rom = rom_name,
                          .announce = true,
                          .address = state.address};
    const ActionResult built = build_slot_image(state, files, state.length);
    if (built != ActionResult::done) {
        return built;
    }
    return program(state, state.image_buffer, state.length, state.address);
}

ActionResult action_eraseslot(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    state.address = slot_address(slot);
    const std::uint32_t last = state.address + SlotSize - 1;
    json_field("slot", slot);
    json_field("address", state.address);
    json_field("bytes", SlotSize);
    if (interrupt_requested()) {
        return ActionResult::failed;  // stopped before anything was erased
    }
    progress_label = "Erasing";
    {
        const UnfinishedLine unfinished("%08x-%08x is only partly erased; erase it again\n",
                                        "partly_erased", state.address, SlotSize);
        if (tovarin_eraseflash(SlotSize, state.address) < 0) {
            // Any sector of it may be erased or not, and its header may still list the old core.
            unfinished.report_if_due();
            return ActionResult::failed;
        }
    }
    say("erased slot %d (%08x-%08x)\n", static_cast<int>(slot), state.address, last);
    if (!state.verify) {
        return ActionResult::done;
    }
    const auto erased = std::span(state.file_buffer).first(SlotSize);
    std::fill(erased.begin(), erased.end(), ErasedByte);
    progress_label = "Verifying";
    const bool verified = tovarin_verifyflash(erased, state.address) == 0;
    json_field("verified", verified);
    return verified ? ActionResult::done : ActionResult::failed;
}
