// Test data that neither an erased flash (0xFF) nor zeroed RAM (0x00) can pass for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Repeats every 32 bytes, one packet's payload: for tests that do not care which unit is which.
inline std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(0x11 + (i * 7) % 0xE0);
    }
    return bytes;
}

// Without pattern()'s period, so that one unit cannot pass for another; `seed` tells two such
// blocks apart.
inline std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1'103'515'245U + 12'345U;
        byte = static_cast<std::uint8_t>(1 + (state >> 16) % 0xFE);
    }
    return bytes;
}

// As a real .rbf begins: a long run of 0xFF (300 bytes here) before the configuration data.
inline std::vector<std::uint8_t> rbf_like(std::size_t size, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> bytes = noise(size, seed);
    for (std::size_t i = 0; i < size && i < 300; ++i) {
        bytes[i] = 0xFF;
    }
    return bytes;
}
