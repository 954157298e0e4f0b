// Reading the numbers of the command line.
#pragma once

#include <cstdint>

// Reads a number as C's strtoul with base 0 does on a 32-bit machine: never an error,
// 0 without digits, 0xFFFFFFFF when too large, "-" negating modulo 2^32.
std::uint32_t parse_number(const char* text);
