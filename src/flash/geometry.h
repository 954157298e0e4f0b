// The flash's layout: sectors, slots, the slot header's bounds.
#pragma once

#include <cstdint>

constexpr std::uint32_t SectorSize = 0x10000;
constexpr std::uint32_t SlotSize = 0x100000;
constexpr std::uint32_t FlashSize = 0x1000000;
constexpr std::uint32_t SlotCount = 16;
// What an erased flash byte reads as; images are padded with it.
constexpr std::uint8_t ErasedByte = 0xFF;

// Slot lengths outside this range mean "no core here": too short to hold a bitstream, or erased.
constexpr std::uint32_t MinCoreLength = 42;
constexpr std::uint32_t MaxCoreLength = 0xFFFFF;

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
