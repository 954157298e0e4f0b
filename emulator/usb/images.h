#pragma once

// The files that keep a virtual board's flash and RAM from one run to the next.

#include <cstdint>
#include <span>
#include <string>

namespace tovarin_emu {

// Fills `store` from the start of the file at `path`; a missing file leaves `store` as it is,
// a shorter one leaves the rest. False, with a message, when the file exists but cannot be
// read.
bool load_image(const std::string& path, std::span<std::uint8_t> store, std::string& error);

// Replaces the file at `path` with `store`, through a temporary file beside it so that a
// failed write leaves the old image intact.
bool save_image(const std::string& path, std::span<const std::uint8_t> store, std::string& error);

}  // namespace tovarin_emu
