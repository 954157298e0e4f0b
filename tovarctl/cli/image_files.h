// Reading the files that become flash images: a raw file, or a core's bitstream and ROM.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cli/run_state.h"

// What programming `length` bytes of a raw file erases: whole 64 KiB sectors.
constexpr std::uint32_t round_up_to_sectors(std::uint32_t length) {
    return (length + TOVARIN_SECTOR_BYTES - 1) / TOVARIN_SECTOR_BYTES * TOVARIN_SECTOR_BYTES;
}

// Reads the raw file `name` into the file buffer over 0xFF, as --flashslot and --flashimage
// program it. `done` with its size in `count`; `file_failed` when it cannot be opened;
// `failed` when it holds more than `capacity` bytes (refused with `option`'s name) or cannot
// be read.
ActionResult read_raw_image(RunState& run, std::string_view option, const char* name,
                            std::uint32_t capacity, std::uint32_t& count);

// An empty file programs nothing and compares with nothing: `failed`, with the refusal.
ActionResult refuse_empty_file(RunState& run, std::string_view option, const char* name);

struct CoreFiles {
    std::string_view option;  // names the option in refusals
    const char* core = nullptr;
    const char* rom = nullptr;  // null: no ROM
    // The flash address the image is meant for, shown in the announcements; none for an
    // image that goes to a file.
    bool announce = false;
    std::uint32_t address = 0;
    const char* output = nullptr;  // the file the image goes to, if any
};

// Whether `file`, the whole of an existing file, is an earlier slot image that --makeslot may
// replace: 1 to 16 whole sectors, and a header that either is erased, in a file of nothing but
// 0xFF (a slot read back erased), or lists a core (42 to 1048575, as the board's directory
// counts it) no longer than the file. What follows the core cannot be checked further: the ROM
// behind it may hold any bytes, 0xFF at its end too, and a slot read back may hold an older
// core's bytes after the sectors of its image. A bitstream cannot pass: it begins with a run
// of 0xFF, an erased header, and holds more than 0xFF.
bool is_earlier_slot_image(std::span<const std::uint8_t> file);

// A bitstream that is also the ROM, or either that is also the output, would build an image
// from the wrong bytes or overwrite what it reads: `failed` with the refusal, `done` otherwise.
ActionResult refuse_shared_files(RunState& run, const CoreFiles& files);

// Reads the files, checks that they fit one slot, and builds the image in the first 1 MiB of
// the image buffer: header, bit-reversed bitstream, ROM, 0xFF behind it. `length` becomes the
// header's and the bitstream's length once the bitstream has been read, and the whole image's
// (the ROM too, not rounded) once it is built; `padded` then gets what tovarin_makeslot made
// of it, with the 0xFF up to the next sector: what programming erases. `done` when it is
// built; `file_failed` when a file cannot be opened; `failed` when one was refused or could
// not be read.
ActionResult build_slot_image(RunState& run, const CoreFiles& files, std::uint32_t& length,
                              std::uint32_t& padded);
