// Reading the files that become flash images: a raw file, or a core's bitstream and ROM.
#include "cli/image_files.h"

#include <algorithm>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "cli/files.h"
#include "file_identity.h"

namespace {

constexpr std::uint8_t Erased = 0xFF;
constexpr std::uint32_t SlotHeaderSize = 3;
constexpr std::string_view Refused = "bad_argument";

// Reads the bitstream into the file buffer; its size, or -1 when it was refused or unreadable.
std::int64_t read_bitstream(RunState& run, Input& core, const CoreFiles& files) {
    // One byte more than a slot, to tell a bitstream that fills it from one that overflows it.
    const std::int64_t count =
        read_file(run, core, files.core, std::span(run.file_buffer).first(TOVARIN_SLOT_BYTES + 1));
    if (count < 0) {
        return -1;
    }
    // The one check of the tool's, before anything is announced or another file opened:
    // outside these sizes the slot header would not list the core, and the slot would show as
    // empty although its old core was erased; past them, it would not fit. tovarin_makeslot
    // holds to the same bounds.
    if (count < TOVARIN_MIN_BITSTREAM || count > TOVARIN_MAX_BITSTREAM) {
        run.console.complain_as(
            Refused, "%.*s: '%s' holds %s%lld bytes; a core needs %u to %u bytes",
            static_cast<int>(files.option.size()), files.option.data(), files.core,
            count > TOVARIN_SLOT_BYTES ? "more than " : "",
            static_cast<long long>(std::min<std::int64_t>(count, TOVARIN_SLOT_BYTES)),
            TOVARIN_MIN_BITSTREAM, TOVARIN_MAX_BITSTREAM);
        return -1;
    }
    return count;
}

// Reads the ROM into the file buffer behind the bitstream (`at`); its size, or -1 when it does
// not fit the `room` behind the core or cannot be read.
std::int64_t read_rom(RunState& run, Input& rom, const CoreFiles& files, std::uint32_t at,
                      std::uint32_t room) {
    const std::int64_t count =
        read_file(run, rom, files.rom, std::span(run.file_buffer).subspan(at, room + 1));
    if (count < 0) {
        return -1;
    }
    if (count > room) {
        const std::optional<std::int64_t> size = regular_file_size(rom);
        run.console.complain_as(Refused, "%.*s: '%s' holds %s%lld bytes; %u fit after the core",
                                static_cast<int>(files.option.size()), files.option.data(),
                                files.rom, size ? "" : "more than ",
                                static_cast<long long>(size.value_or(room)), room);
        return -1;
    }
    return count;
}

}  // namespace

ActionResult read_raw_image(RunState& run, std::string_view option, const char* name,
                            std::uint32_t capacity, std::uint32_t& count) {
    Input file = open_input(run, name);
    if (!file) {
        return file_failure(run, name);
    }
    // One byte more than fits tells a file that fills the capacity from one that overflows it.
    const auto area = std::span(run.file_buffer).first(capacity + 1);
    std::fill(area.begin(), area.end(), Erased);
    const std::int64_t read = read_file(run, file, name, area);
    if (read < 0) {
        return ActionResult::failed;
    }
    if (read > capacity) {
        run.console.complain_as(Refused, "%.*s: '%s' holds more than %u bytes",
                                static_cast<int>(option.size()), option.data(), name, capacity);
        return ActionResult::failed;
    }
    count = static_cast<std::uint32_t>(read);
    return ActionResult::done;
}

ActionResult refuse_empty_file(RunState& run, std::string_view option, const char* name) {
    run.console.complain_as(Refused, "%.*s: '%s' is empty", static_cast<int>(option.size()),
                            option.data(), name);
    return ActionResult::failed;
}

bool is_earlier_slot_image(std::span<const std::uint8_t> file) {
    constexpr std::uint32_t ErasedHeader = 0xFFFFFF;
    constexpr std::uint32_t ShortestCore = TOVARIN_MIN_BITSTREAM + SlotHeaderSize;
    constexpr std::uint32_t LongestCore = TOVARIN_MAX_BITSTREAM + SlotHeaderSize;
    if (file.empty() || file.size() % TOVARIN_SECTOR_BYTES != 0 ||
        file.size() > TOVARIN_SLOT_BYTES) {
        return false;
    }
    const std::uint32_t header =
        std::uint32_t{file[0]} << 16 | std::uint32_t{file[1]} << 8 | file[2];
    if (header == ErasedHeader) {
        return std::all_of(file.begin(), file.end(), [](std::uint8_t b) { return b == Erased; });
    }
    return header >= ShortestCore && header <= LongestCore && header <= file.size();
}

ActionResult refuse_shared_files(RunState& run, const CoreFiles& files) {
    const auto option = static_cast<int>(files.option.size());
    // "-" is a file too: the one the standard input or output is.
    const auto core = fileio::identity_read_by(files.core);
    const auto rom = files.rom != nullptr ? fileio::identity_read_by(files.rom) : std::nullopt;
    if (core && core == rom) {
        run.console.complain_as(Refused,
                                "%.*s: the bitstream '%s' and the ROM '%s' are the same file",
                                option, files.option.data(), files.core, files.rom);
        return ActionResult::failed;
    }
    const auto output =
        files.output != nullptr ? fileio::identity_written_by(files.output) : std::nullopt;
    for (const auto& [what, name, read] :
         {std::tuple{"bitstream", files.core, core}, std::tuple{"ROM", files.rom, rom}}) {
        if (output && read == output) {
            run.console.complain_as(
                Refused, "%.*s: the %s '%s' is the output file '%s'; choose another name", option,
                files.option.data(), what, name, files.output);
            return ActionResult::failed;
        }
    }
    return ActionResult::done;
}

ActionResult build_slot_image(RunState& run, const CoreFiles& files, std::uint32_t& length,
                              std::uint32_t& padded) {
    if (const ActionResult shared = refuse_shared_files(run, files); shared != ActionResult::done) {
        return shared;
    }
    Input core = open_input(run, files.core);
    if (!core) {
        return file_failure(run, files.core);
    }
    const std::int64_t count = read_bitstream(run, core, files);
    if (count < 0) {
        return ActionResult::failed;
    }
    const auto bitstream_size = static_cast<std::uint32_t>(count);
    if (files.announce) {
        run.console.say("flashing '%s' (%d bytes to %08x.)...\n", files.core,
                        static_cast<int>(bitstream_size), files.address);
    }
    core.reset();

    const std::uint32_t core_length = bitstream_size + SlotHeaderSize;
    length = core_length;
    std::uint32_t rom_size = 0;
    if (files.rom != nullptr) {
        Input rom = open_input(run, files.rom);
        if (!rom) {
            return file_failure(run, files.rom);
        }
        const std::int64_t read =
            read_rom(run, rom, files, bitstream_size, TOVARIN_SLOT_BYTES - core_length);
        if (read < 0) {
            return ActionResult::failed;
        }
        rom_size = static_cast<std::uint32_t>(read);
        if (files.announce) {
            run.console.say("flashing roms from '%s' (%d bytes to %08x.)...\n", files.rom,
                            static_cast<int>(rom_size), files.address + core_length);
        }
    }
    const std::uint8_t* rom_bytes = run.file_buffer.data() + bitstream_size;
    if (tovarin_makeslot(run.file_buffer.data(), bitstream_size, rom_bytes, rom_size,
                         run.image_buffer.data(), TOVARIN_SLOT_BYTES, &padded) < 0) {
        run.console.complain_as(Refused, "%.*s: '%s' makes no slot image",
                                static_cast<int>(files.option.size()), files.option.data(),
                                files.core);
        return ActionResult::failed;
    }
    length = core_length + rom_size;
    return ActionResult::done;
}
