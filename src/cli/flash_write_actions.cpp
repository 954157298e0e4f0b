// The actions that program the flash: --flashslot, --flashimage, --flashrbf.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/actions.h"
#include "cli/console_reports.h"
#include "cli/files.h"
#include "cli/json_report.h"
#include "cli/numbers.h"
#include "cli/option_table.h"
#include "flash/core_image.h"
#include "flash/flash_read.h"
#include "flash/flash_write.h"
#include "flash/geometry.h"
#include "link/console.h"
#include "link/interrupt.h"
#include "link/progress.h"

namespace {

// Fills `area` with erased bytes, then reads the file over it; the count read, or -1.
std::int64_t read_over_erased(File& file, const char* name, std::span<std::uint8_t> area) {
    std::fill(area.begin(), area.end(), ErasedByte);
    return read_file(file, name, area);
}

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
    if (tovarin_writeflash(image, size, address) < 0) {
        // Stopped half-way, the slot may hold a header and a core that is not all there.
        if (interrupt_requested() && size != 0) {
            progress_end_line();
            std::fprintf(stderr, "%08x-%08x is only partly programmed; program it again\n", address,
                         address + size - 1);
            json_numbers_field("partly_programmed", {address, address + size - 1});
        }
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
    File file = open_for_reading(name);
    if (!file) {
        return file_failure(name);
    }
    // One byte more than fits tells a file that fills the capacity from one that overflows it.
    const std::int64_t count =
        read_over_erased(file, name, std::span(state.file_buffer).first(capacity + 1));
    if (count < 0) {
        return ActionResult::failed;
    }
    if (count > capacity) {
        std::fprintf(stderr, "%.*s: '%s' holds more than %u bytes\n",
                     static_cast<int>(option.size()), option.data(), name, capacity);
        return ActionResult::failed;
    }
    state.length = static_cast<std::uint32_t>(count);
    say("flashing '%s' (%d bytes to %08x.)...\n", name, static_cast<int>(state.length), address);
    file.reset();
    return program(state, state.file_buffer, state.length, address);
}

// Reads the bitstream into the file buffer; its size, or -1 when it was refused or unreadable.
std::int64_t read_bitstream(DriverState& state, File& core, const char* name) {
    // One byte more than a slot, to tell a bitstream that fills it from one that overflows it.
    const std::int64_t count =
        read_file(core, name, std::span(state.file_buffer).first(SlotSize + 1));
    if (count < 0) {
        return -1;
    }
    const std::string_view option = option_word(action_flashrbf);
    if (count > MaxBitstreamSize) {
        std::fprintf(stderr,
                     "%.*s: '%s' holds %s%lld bytes; a slot takes at most %u bytes of "
                     "bitstream\n",
                     static_cast<int>(option.size()), option.data(), name,
                     count > SlotSize ? "more than " : "",
                     static_cast<long long>(std::min<std::int64_t>(count, SlotSize)),
                     MaxBitstreamSize);
        return -1;
    }
    // Outside these sizes the slot header would not list the core, and the slot would show
    // as empty although its old core was erased.
    if (count < MinCoreLength - SlotHeaderSize || count > MaxCoreLength - SlotHeaderSize) {
        std::fprintf(stderr, "%.*s: '%s' holds %lld bytes; a core needs %u to %u bytes\n",
                     static_cast<int>(option.size()), option.data(), name,
                     static_cast<long long>(count), MinCoreLength - SlotHeaderSize,
                     MaxCoreLength - SlotHeaderSize);
        return -1;
    }
    return count;
}

// Reads the ROM into the slot image behind the core; its size, or -1 when it does not fit or
// cannot be read.
std::int64_t read_rom(DriverState& state, File& rom, const char* name, std::uint32_t at) {
    const std::uint32_t room = SlotSize - at;
    const std::int64_t count =
        read_file(rom, name, std::span(state.image_buffer).subspan(at, room + 1));
    if (count < 0) {
        return -1;
    }
    if (count > room) {
        const std::optional<std::int64_t> size = regular_file_size(rom);
        const std::string_view option = option_word(action_flashrbf);
        std::fprintf(stderr, "%.*s: '%s' holds %s%lld bytes; %u fit after the core\n",
                     static_cast<int>(option.size()), option.data(), name, size ? "" : "more than ",
                     static_cast<long long>(size.value_or(room)), room);
        return -1;
    }
    return count;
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

    File core = open_for_reading(core_name);
    if (!core) {
        return file_failure(core_name);
    }
    const std::int64_t count = read_bitstream(state, core, core_name);
    if (count < 0) {
        return ActionResult::failed;
    }
    const auto bitstream_size = static_cast<std::uint32_t>(count);
    say("flashing '%s' (%d bytes to %08x.)...\n", core_name, static_cast<int>(bitstream_size),
        state.address);
    core.reset();

    const auto slot_image = std::span(state.image_buffer).first(SlotSize);
    std::fill(slot_image.begin(), slot_image.end(), ErasedByte);
    const std::uint32_t image_length = rbf_to_slot(slot_image, state.file_buffer, bitstream_size);
    state.length = image_length;

    if (rom_name != nullptr) {
        File rom = open_for_reading(rom_name);
        if (!rom) {
            return file_failure(rom_name);
        }
        const std::int64_t rom_size = read_rom(state, rom, rom_name, image_length);
        if (rom_size < 0) {
            return ActionResult::failed;
        }
        say("flashing roms from '%s' (%d bytes to %08x.)...\n", rom_name,
            static_cast<int>(rom_size), state.address + image_length);
        state.length = image_length + static_cast<std::uint32_t>(rom_size);
    }
    return program(state, state.image_buffer, state.length, state.address);
}
