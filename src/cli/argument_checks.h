// Refusals of lengths that an action cannot take.
#pragma once

#include <cstdint>

// Prints one line naming the option and returns false when the length is refused.
bool length_fits_buffer(const char* option, std::uint32_t length);
