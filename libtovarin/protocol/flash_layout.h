// The flash's layout: sectors, slots, and the slot header that lists a core.
#pragma once

#include <cstdint>

#include "tovarin.h"

constexpr std::uint32_t SectorSize = TOVARIN_SECTOR_BYTES;
constexpr std::uint32_t SlotSize = TOVARIN_SLOT_BYTES;
constexpr std::uint32_t FlashSize = TOVARIN_FLASH_BYTES;
constexpr std::uint32_t SlotCount = TOVARIN_SLOT_COUNT;
// What an erased flash byte reads as; images are padded with it.
constexpr std::uint8_t ErasedByte = 0xFF;

// A slot begins with its image's length, 24 bits big-endian, counting these three bytes.
constexpr std::uint32_t SlotHeaderSize = 3;
// Slot lengths outside this range mean "no core here": too short to hold a bitstream, or erased.
constexpr std::uint32_t MinCoreLength = 42;
constexpr std::uint32_t MaxCoreLength = 0xFFFFF;
// Header and bitstream have to fit the slot; a ROM may take what is left.
constexpr std::uint32_t MaxBitstreamSize = SlotSize - SlotHeaderSize;
// The bitstream sizes whose image the header lists as a core.
constexpr std::uint32_t MinListedBitstream = MinCoreLength - SlotHeaderSize;
constexpr std::uint32_t MaxListedBitstream = MaxCoreLength - SlotHeaderSize;
static_assert(MinListedBitstream == TOVARIN_MIN_BITSTREAM);
static_assert(MaxListedBitstream == TOVARIN_MAX_BITSTREAM);

// 32-bit arithmetic on purpose: callers that accept a slot from the user bound it first.
constexpr std::uint32_t slot_address(std::uint32_t slot) {
    return slot << 20;
}
constexpr std::uint32_t sector_of(std::uint32_t address) {
    return address >> 16;
}

constexpr std::uint32_t round_up(std::uint32_t value, std::uint32_t unit) {
    return (value + unit - 1) / unit * unit;
}
