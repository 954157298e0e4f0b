// The actions that erase and program the flash: --flashslot, --flashimage, --flashrbf,
// --eraseslot.
#include <algorithm>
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

// The line that names a range an action leaves half-changed, prepared before the action so
// that even a late second signal can write it; forgotten when the action ends, however it ends.
class UnfinishedLine {
  public:
    UnfinishedLine(const char* format, const char* json_key, std::uint32_t address,
                   std::uint32_t size)
        : format_(format), key_(json_key) {
        prepare_unfinished_line(format, address, address + size - 1);
    }
    ~UnfinishedLine() { forget_unfinished_line(); }
    UnfinishedLine(const UnfinishedLine&) = delete;
    UnfinishedLine& operator=(const UnfinishedLine&) = delete;

    // After a failure: the line, when the board's change had begun.
    void report_if_due(tovarin_board* board) const {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        if (tovarin_unfinished_range(board, &first, &last) != 0) {
            complain(format_, first, last);
            json_numbers_field(key_, {first, last});
        }
    }

  private:
    const char* format_;
    const char* key_;
};

constexpr char PartlyProgrammed[] = "%08x-%08x is only partly programmed; program it again";
constexpr char PartlyErased[] = "%08x-%08x is only partly erased; erase it again";

// After programming or erasing: `expected` read back over `size` bytes, when asked for.
ActionResult verify(const DriverState& state, const std::uint8_t* expected, std::uint32_t size,
                    std::uint32_t address) {
    if (!state.verify) {
        return ActionResult::done;
    }
    progress_label = "Verifying";
    const int result = tovarin_verifyflash(state.board, expected, size, address);
    // A verify the user stopped found nothing either way.
    if (result == 0 || tovarin_error_code(state.board) != TOVARIN_E_CANCELLED) {
        json_field("verified", result == 0);
    }
    return board_result(state, result);
}

// Erases and programs the image's first `length` bytes rounded up to whole sectors, then,
// when asked for, reads the whole erased range back.
ActionResult program(const DriverState& state, std::span<const std::uint8_t> image,
                     std::uint32_t length, std::uint32_t address) {
    if (interrupt_requested()) {
        return ActionResult::failed;  // stopped before anything was erased
    }
    progress_label = "Flashing";
    const std::uint32_t size = round_up_to_sectors(length);
    json_field("address", address);
    json_field("bytes", size);
    {
        // A refused range (a length of 0 among them) is refused before any erase: no line.
        const UnfinishedLine unfinished(PartlyProgrammed, "partly_programmed", address, size);
        const int written =
            tovarin_writeflash(state.board, image.data(), length, address, /*verify=*/0);
        if (written < 0) {
            failure_from(state.board);
            // Once the first erase went out, the range may hold a header and a core that is
            // not all there, however the action stopped.
            unfinished.report_if_due(state.board);
            return ActionResult::failed;
        }
    }
    return verify(state, image.data(), size, address);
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
    // Nothing to program: refused before anything is announced or erased.
    if (count == 0) {
        return refuse_empty_file(option, name);
    }
    say("flashing '%s' (%d bytes to %08x.)...\n", name, static_cast<int>(state.length), address);
    return program(state, state.file_buffer, state.length, address);
}

}  // namespace

ActionResult action_flashslot(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    json_field("slot", slot);
    state.address = slot * TOVARIN_SLOT_BYTES;
    return program_file(state, option_word(action_flashslot), args.take(), TOVARIN_SLOT_BYTES,
                        state.address);
}

ActionResult action_flashimage(DriverState& state, Arguments& args) {
    return program_file(state, option_word(action_flashimage), args.take(), TOVARIN_FLASH_BYTES, 0);
}

ActionResult action_flashrbf(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    state.address = slot * TOVARIN_SLOT_BYTES;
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
    if (const ActionResult built = build_slot_image(state, files, state.length);
        built != ActionResult::done) {
        return built;
    }
    return program(state, state.image_buffer, state.length, state.address);
}

ActionResult action_eraseslot(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    state.address = slot * TOVARIN_SLOT_BYTES;
    const std::uint32_t last = state.address + TOVARIN_SLOT_BYTES - 1;
    json_field("slot", slot);
    json_field("address", state.address);
    json_field("bytes", TOVARIN_SLOT_BYTES);
    if (interrupt_requested()) {
        return ActionResult::failed;  // stopped before anything was erased
    }
    progress_label = "Erasing";
    {
        const UnfinishedLine unfinished(PartlyErased, "partly_erased", state.address,
                                        TOVARIN_SLOT_BYTES);
        if (tovarin_eraseflash(state.board, TOVARIN_SLOT_BYTES, state.address) < 0) {
            failure_from(state.board);
            // Any sector of it may be erased or not, and its header may still list the old core.
            unfinished.report_if_due(state.board);
            return ActionResult::failed;
        }
    }
    progress_end_line();
    say("erased slot %d (%08x-%08x)\n", static_cast<int>(slot), state.address, last);
    if (!state.verify) {
        return ActionResult::done;
    }
    const auto erased = std::span(state.file_buffer).first(TOVARIN_SLOT_BYTES);
    std::fill(erased.begin(), erased.end(), std::uint8_t{0xFF});
    return verify(state, erased.data(), TOVARIN_SLOT_BYTES, state.address);
}
