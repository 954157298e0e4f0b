// Refusals of lengths that an action cannot take.
#pragma once

#include <cstdint>

// Both print one line naming the option and return false when the value is refused.
bool length_fits_buffer(const char* option, std::uint32_t length);
bool slot_exists(const char* option, std::uint32_t slot);
