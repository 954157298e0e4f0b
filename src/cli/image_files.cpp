// Reading the files that become flash images: a raw file, or a core's bitstream and ROM.
#include "cli/image_files.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

#include "cli/files.h"
#include "flash/core_image.h"
#include "flash/geometry.h"
#include "link/console.h"

namespace {

// Reads the bitstream into the file buffer; its size, or -1 when it was refused or unreadable.
std::int64_t read_bitstream(DriverState& state, File& core, const CoreFiles& files) {
    // One byte more than a slot, to tell a bitstream that fills it from one that overflows it.
    const std::int64_t count =
        read_file(core, files.core, std::span(state.file_buffer).first(SlotSize + 1));
    if (count < 0) {
        return -1;
    }
    if (count > MaxBitstreamSize) {
        std::fprintf(
            stderr, "%.*s: '%s' holds %s%lld bytes; a slot takes at most %u bytes of bitstream\n",
            static_cast<int>(files.option.size()), files.option.data(), files.core,
            count > SlotSize ? "more than " : "",
            static_cast<long long>(std::min<std::int64_t>(count, SlotSize)), MaxBitstreamSize);
        return -1;
    }
    // Outside these sizes the slot header would not list the core, and the slot would show
    // as empty although its old core was erased.
    if (count < MinCoreLength - SlotHeaderSize || count > MaxCoreLength - SlotHeaderSize) {
        std::fprintf(stderr, "%.*s: '%s' holds %lld bytes; a core needs %u to %u bytes\n",
                     static_cast<int>(files.option.size()), files.option.data(), files.core,
                     static_cast<long long>(count), MinCoreLength - SlotHeaderSize,
                     MaxCoreLength - SlotHeaderSize);
        return -1;
    }
    return count;
}

// Reads the ROM into the slot image behind the core; its size, or -1 when it does not fit or
// cannot be read.
std::int64_t read_rom(DriverState& state, File& rom, const CoreFiles& files, std::uint32_t at) {
    const std::uint32_t room = SlotSize - at;
    const std::int64_t count =
        read_file(rom, files.rom, std::span(state.image_buffer).subspan(at, room + 1));
    if (count < 0) {
        return -1;
    }
    if (count > room) {
        const std::optional<std::int64_t> size = regular_file_size(rom);
        std::fprintf(stderr, "%.*s: '%s' holds %s%lld bytes; %u fit after the core\n",
                     static_cast<int>(files.option.size()), files.option.data(), files.rom,
                     size ? "" : "more than ", static_cast<long long>(size.value_or(room)), room);
        return -1;
    }
    return count;
}

}  // namespace

ActionResult read_raw_image(DriverState& state, std::string_view option, const char* name,
                            std::uint32_t capacity, std::uint32_t& count) {
    File file = open_for_reading(name);
    if (!file) {
        return file_failure(name);
    }
    // One byte more than fits tells a file that fills the capacity from one that overflows it.
    const auto area = std::span(state.file_buffer).first(capacity + 1);
    std::fill(area.begin(), area.end(), ErasedByte);
    const std::int64_t read = read_file(file, name, area);
    if (read < 0) {
        return ActionResult::failed;
    }
    if (read > capacity) {
        std::fprintf(stderr, "%.*s: '%s' holds more than %u bytes\n",
                     static_cast<int>(option.size()), option.data(), name, capacity);
        return ActionResult::failed;
    }
    count = static_cast<std::uint32_t>(read);
    return ActionResult::done;
}

ActionResult build_slot_image(DriverState& state, const CoreFiles& files, std::uint32_t& length) {
    File core = open_for_reading(files.core);
    if (!core) {
        return file_failure(files.core);
    }
    const std::int64_t count = read_bitstream(state, core, files);
    if (count < 0) {
        return ActionResult::failed;
    }
    const auto bitstream_size = static_cast<std::uint32_t>(count);
    if (files.announce) {
        say("flashing '%s' (%d bytes to %08x.)...\n", files.core, static_cast<int>(bitstream_size),
            files.address);
    }
    core.reset();

    const auto slot_image = std::span(state.image_buffer).first(SlotSize);
    std::fill(slot_image.begin(), slot_image.end(), ErasedByte);
    const std::uint32_t image_length = rbf_to_slot(slot_image, state.file_buffer, bitstream_size);
    length = image_length;
    if (files.rom == nullptr) {
        return ActionResult::done;
    }
    File rom = open_for_reading(files.rom);
    if (!rom) {
        return file_failure(files.rom);
    }
    const std::int64_t rom_size = read_rom(state, rom, files, image_length);
    if (rom_size < 0) {
        return ActionResult::failed;
    }
    if (files.announce) {
        say("flashing roms from '%s' (%d bytes to %08x.)...\n", files.rom,
            static_cast<int>(rom_size), files.address + image_length);
    }
    length = image_length + static_cast<std::uint32_t>(rom_size);
    return ActionResult::done;
}
