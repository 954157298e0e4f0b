// Turning a bitstream and a ROM into a slot image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/flash_layout.h"

namespace tovarin::flash {

std::uint8_t reverse_bits(std::uint8_t byte);

// Writes the length header and the bit-reversed bitstream into image[0, N + 3) and returns
// that length; `image` must hold at least N + 3 bytes.
std::uint32_t rbf_to_slot(std::span<std::uint8_t> image, std::span<const std::uint8_t> bitstream,
                          std::uint32_t size);

// The whole image: header, bit-reversed bitstream, ROM, then erased bytes to the next sector
// boundary; its padded length. Empty, with nothing written, when the bitstream would not list
// as a core, the ROM does not fit behind it, or `image` is too small.
std::optional<std::uint32_t> make_slot_image(std::span<const std::uint8_t> bitstream,
                                             std::span<const std::uint8_t> rom,
                                             std::span<std::uint8_t> image);

}  // namespace tovarin::flash
