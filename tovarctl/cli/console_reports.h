// The hex dump and the progress line on the console.
#pragma once

#include <cstdint>
#include <span>

class Console;

// One 76-character line per 16 bytes; the last line shows whole 16 bytes from `data`,
// which must therefore hold `length` rounded up to 16.
void hexdump(Console& console, std::span<const std::uint8_t> data, std::int32_t length,
             std::uint32_t base);

// The console's progress callback (`user` is the run's Console): the phase's name and how far
// it has come, "Flashing: 37.5% (147456 bytes)." over itself; an erase counts its sectors,
// "Erasing: 50.0% (3 of 6 sectors).". It never shows more than 100.0% or more than the total,
// and only the whole phase ends the line.
void progress_print(void* user, int phase, std::uint32_t done, std::uint32_t total);
