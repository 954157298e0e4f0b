// Turning a bitstream into a slot image.
#pragma once

#include <cstdint>
#include <span>

#include "flash/geometry.h"

constexpr std::uint32_t SlotHeaderSize = 3;
// Header and bitstream have to fit the slot; a ROM may take what is left.
constexpr std::uint32_t MaxBitstreamSize = SlotSize - SlotHeaderSize;

std::uint8_t reverse_bits(std::uint8_t byte);

// Writes the length header and the bit-reversed bitstream into image[0, N + 3) and returns
// that length; `image` must hold at least N + 3 bytes.
std::uint32_t rbf_to_slot(std::span<std::uint8_t> image, std::span<const std::uint8_t> bitstream,
                          std::uint32_t size);
