// The actions that program the flash: --flashslot, --flashimage, --flashrbf.
#include <algorithm>
#include <cstdio>

#include "cli/actions.h"
#include "cli/argument_checks.h"
#include "cli/console_reports.h"
#include "cli/files.h"
#include "cli/numbers.h"
#include "flash/core_image.h"
#include "flash/flash_write.h"
#include "flash/geometry.h"
#include "link/interrupt.h"
#include "link/progress.h"

namespace {

// Fills `area` with erased bytes, then reads the file over it; the count read, or -1.
std::int64_t read_over_erased(File& file, const char* name, std::span<std::uint8_t> area) {
    std::fill(area.begin(), area.end(), ErasedByte);
    return read_file(file, name, area);
}

ActionResult program(std::span<const std::uint8_t> image, std::uint32_t length,
                     std::uint32_t address) {
    if (interrupt_requested()) {
        return ActionResult::failed;  // stopped before anything was erased
    }
    progress_label = "Flashing";
    const std::uint32_t size = round_up(length, SectorSize);
    if (tovarin_writeflash(image, size, address) == 0) {
        return ActionResult::done;
    }
    // Stopped half-way, the slot may hold a header and a core that is not all there.
    if (interrupt_requested() && size != 0) {
        progress_end_line();
        std::fprintf(stderr, "%08x-%08x is only partly programmed; program it again\n", address,
                     address + size - 1);
    }
    return ActionResult::failed;
}

// The ROM name is optional: the next word is taken when it cannot be an option.
const char* take_rom_name(Arguments& args) {
    const char* next = args.peek();
    return next != nullptr && next[0] != '-' ? args.take() : nullptr;
}

}  // namespace

ActionResult action_flashslot(DriverState& state, Arguments& args) {
    const std::uint32_t slot = parse_number(args.take());
    const char* name = args.take();
    if (!slot_exists("--flashslot", slot)) {
        return ActionResult::failed;
    }
    state.address = slot_address(slot);
    File file = open_for_reading(name);
    if (!file) {
        return file_failure(name);
    }
    const std::int64_t count =
        read_over_erased(file, name, std::span(state.file_buffer).first(SlotSize));
    if (count < 0) {
        return ActionResult::failed;
    }
    state.length = static_cast<std::uint32_t>(count);
    std::printf("flashing '%s' (%d bytes to %08x.)...\n", name, static_cast<int>(state.length),
                state.address);
    file.reset();
    return program(state.file_buffer, state.length, state.address);
}

ActionResult action_flashimage(DriverState& state, Arguments& args) {
    const char* name = args.take();
    File file = open_for_reading(name);
    if (!file) {
        return file_failure(name);
    }
    const std::int64_t count =
        read_over_erased(file, name, std::span(state.file_buffer).first(FlashSize));
    if (count < 0) {
        return ActionResult::failed;
    }
    state.length = static_cast<std::uint32_t>(count);
    std::printf("flashing '%s' (%d bytes to %08x.)...\n", name, static_cast<int>(state.length), 0U);
    file.reset();
    return program(state.file_buffer, state.length, 0);
}

ActionResult action_flashrbf(DriverState& state, Arguments& args) {
    const std::uint32_t slot = parse_number(args.take());
    const char* core_name = args.take();
    const char* rom_name = take_rom_name(args);
    if (!slot_exists("--flashrbf", slot)) {
        return ActionResult::failed;
    }
    state.address = slot_address(slot);

    File core = open_for_reading(core_name);
    if (!core) {
        return file_failure(core_name);
    }
    // One byte more than a slot, to tell a bitstream that fills it from one that overflows it.
    const std::int64_t count =
        read_file(core, core_name, std::span(state.file_buffer).first(SlotSize + 1));
    if (count < 0) {
        return ActionResult::failed;
    }
    if (count > MaxBitstreamSize) {
        std::fprintf(stderr,
                     "--flashrbf: '%s' holds %s%lld bytes; a slot takes at most %u bytes of "
                     "bitstream\n",
                     core_name, count > SlotSize ? "more than " : "",
                     static_cast<long long>(std::min<std::int64_t>(count, SlotSize)),
                     MaxBitstreamSize);
        return ActionResult::failed;
    }
    const auto bitstream_size = static_cast<std::uint32_t>(count);
    std::printf("flashing '%s' (%d bytes to %08x.)...\n", core_name,
                static_cast<int>(bitstream_size), state.address);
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
        // ROM bytes beyond the slot's end are left out.
        const std::int64_t rom_size = read_file(rom, rom_name, slot_image.subspan(image_length));
        if (rom_size < 0) {
            return ActionResult::failed;
        }
        std::printf("flashing roms from '%s' (%d bytes to %08x.)...\n", rom_name,
                    static_cast<int>(rom_size), state.address + image_length);
        state.length = image_length + static_cast<std::uint32_t>(rom_size);
    }
    return program(state.image_buffer, state.length, state.address);
}
