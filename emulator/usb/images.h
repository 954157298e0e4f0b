// The files that keep a virtual board's flash and RAM from one run to the next.

#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tovarin_emu {

// Fills `store` from the image file at `path` and makes sure that the image can be written
// back there at the end. A missing or empty file leaves `store` as it is. False, with a
// message naming `what` ("flash", "RAM"), when the file is not a regular file, cannot be read,
// holds neither 0 nor exactly `store.size()` bytes (it is then left as it is), or when its
// folder does not let a new image be put in its place.
bool load_image(const std::string& path, const char* what, std::span<std::uint8_t> store,
                std::string& error);

// Replaces the file at `path` with `store`, through a temporary file beside it so that a
// failed write leaves the old image intact.
bool save_image(const std::string& path, std::span<const std::uint8_t> store, std::string& error);

}  // namespace tovarin_emu
