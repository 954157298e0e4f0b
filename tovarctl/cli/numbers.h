// Reading the numbers of the command line.
#pragma once

#include <cstdint>
#include <optional>

// A word that is wholly a 32-bit number: leading white space, an optional sign ("-" negates
// modulo 2^32), then digits: 0x for hexadecimal, a leading 0 for octal, decimal otherwise.
// Empty for a word without a digit, with anything after the number, or too large for 32 bits.
std::optional<std::uint32_t> parse_number(const char* text);

// A word that parse_number() refuses only because its value does not fit 32 bits.
bool number_too_large(const char* text);
