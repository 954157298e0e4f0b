// The actions that erase and program the flash: --flashslot, --flashimage, --flashrbf,
// --eraseslot.
#include <algorithm>
#include <string_view>

#include "cli/actions.h"
#include "cli/board_actions.h"
#include "cli/image_files.h"

namespace {

// The line that names a range an action leaves half-changed, prepared before the action so
// that even a late second signal can write it; forgotten when the action ends, however it ends.
class UnfinishedLine {
  public:
    UnfinishedLine(RunState& run, const char* format, const char* json_key, std::uint32_t address,
                   std::uint32_t size, bool erase = false)
        : run_(run), format_(format), key_(json_key), erase_(erase) {
        run_.interrupt.prepare_unfinished_line(format, address, address + size - 1);
    }
    ~UnfinishedLine() { run_.interrupt.forget_unfinished_line(); }
    UnfinishedLine(const UnfinishedLine&) = delete;
    UnfinishedLine& operator=(const UnfinishedLine&) = delete;

    // After a failure: the line, when the board's change had begun.
    void report_if_due() const {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        if (tovarin_unfinished_range(run_.board, &first, &last) != 0) {
            run_.console.complain(format_, first, last);
            run_.report.numbers_field(key_, {first, last});
            FirstFailure& account = run_.first_failure;
            if (!account.left_range) {
                account.left_range = true;
                account.erased = erase_;
                account.first = first;
                account.last = last;
            }
        }
    }

  private:
    RunState& run_;
    const char* format_;
    const char* key_;
    bool erase_;
};

constexpr char PartlyProgrammed[] = "%08x-%08x is only partly programmed; program it again";
constexpr char PartlyErased[] = "%08x-%08x is only partly erased; erase it again";

// After programming or erasing: `expected` read back over `size` bytes, when asked for.
ActionResult verify(RunState& run, const std::uint8_t* expected, std::uint32_t size,
                    std::uint32_t address) {
    if (!run.verify) {
        return ActionResult::done;
    }
    const int result = tovarin_verifyflash(run.board, expected, size, address);
    // A verify the user stopped found nothing either way.
    if (result == 0 || tovarin_error_code(run.board) != TOVARIN_E_CANCELLED) {
        run.report.field("verified", result == 0);
    }
    return board_result(run, result);
}

// Erases and programs the image's first `length` bytes, `size` bytes with the 0xFF up to whole
// sectors, then, when asked for, reads the whole erased range back.
ActionResult program(RunState& run, std::span<const std::uint8_t> image, std::uint32_t length,
                     std::uint32_t size, std::uint32_t address) {
    if (run.interrupt.requested()) {
        return ActionResult::failed;  // stopped before anything was erased
    }
    run.report.field("address", address);
    run.report.field("bytes", size);
    {
        // A refused range (a length of 0 among them) is refused before any erase: no line.
        const UnfinishedLine unfinished(run, PartlyProgrammed, "partly_programmed", address, size);
        const int written =
            tovarin_writeflash(run.board, image.data(), length, address, /*verify=*/0);
        if (written < 0) {
            run.failure.note_board(run.board);
            // Once the first erase went out, the range may hold a header and a core that is
            // not all there, however the action stopped.
            unfinished.report_if_due();
            return ActionResult::failed;
        }
    }
    return verify(run, image.data(), size, address);
}

// A raw file into the flash at `address`; a file larger than `capacity` is refused whole.
ActionResult program_file(RunState& run, std::string_view option, const char* name,
                          std::uint32_t capacity, std::uint32_t address) {
    run.report.field("file", name);
    std::uint32_t count = 0;
    if (const ActionResult read = read_raw_image(run, option, name, capacity, count);
        read != ActionResult::done) {
        return read;
    }
    run.length = count;
    // Nothing to program: refused before anything is announced or erased.
    if (count == 0) {
        return refuse_empty_file(run, option, name);
    }
    run.console.say("flashing '%s' (%d bytes to %08x.)...\n", name, static_cast<int>(run.length),
                    address);
    return program(run, run.file_buffer, run.length, round_up_to_sectors(run.length), address);
}

}  // namespace

ActionResult action_flashslot(RunState& run, const PlannedAction& action) {
    run.report.field("slot", action.slot);
    run.address = action.slot * TOVARIN_SLOT_BYTES;
    return program_file(run, action.word, action.input, TOVARIN_SLOT_BYTES, run.address);
}

ActionResult action_flashimage(RunState& run, const PlannedAction& action) {
    return program_file(run, action.word, action.input, TOVARIN_FLASH_BYTES, 0);
}

ActionResult action_flashrbf(RunState& run, const PlannedAction& action) {
    run.address = action.slot * TOVARIN_SLOT_BYTES;
    run.report.field("file", action.core);
    if (action.rom != nullptr) {
        run.report.field("rom", action.rom);
    }
    run.report.field("slot", action.slot);
    const CoreFiles files{.option = action.word,
                          .core = action.core,
                          .rom = action.rom,
                          .announce = true,
                          .address = run.address};
    std::uint32_t padded = 0;
    if (const ActionResult built = build_slot_image(run, files, run.length, padded);
        built != ActionResult::done) {
        return built;
    }
    return program(run, run.image_buffer, run.length, padded, run.address);
}

ActionResult action_eraseslot(RunState& run, const PlannedAction& action) {
    run.address = action.slot * TOVARIN_SLOT_BYTES;
    const std::uint32_t last = run.address + TOVARIN_SLOT_BYTES - 1;
    run.report.field("slot", action.slot);
    run.report.field("address", run.address);
    run.report.field("bytes", TOVARIN_SLOT_BYTES);
    if (run.interrupt.requested()) {
        return ActionResult::failed;  // stopped before anything was erased
    }
    {
        const UnfinishedLine unfinished(run, PartlyErased, "partly_erased", run.address,
                                        TOVARIN_SLOT_BYTES, /*erase=*/true);
        if (tovarin_eraseflash(run.board, TOVARIN_SLOT_BYTES, run.address) < 0) {
            run.failure.note_board(run.board);
            // Any sector of it may be erased or not, and its header may still list the old core.
            unfinished.report_if_due();
            return ActionResult::failed;
        }
    }
    run.console.end_progress_line();
    run.console.say("erased slot %d (%08x-%08x)\n", static_cast<int>(action.slot), run.address,
                    last);
    if (!run.verify) {
        return ActionResult::done;
    }
    const auto erased = std::span(run.file_buffer).first(TOVARIN_SLOT_BYTES);
    std::fill(erased.begin(), erased.end(), std::uint8_t{0xFF});
    return verify(run, erased.data(), TOVARIN_SLOT_BYTES, run.address);
}
