// The hex dump and the progress line on the console.
#pragma once

#include <cstdint>
#include <span>

// Names the running transfer on the console's progress line; set by each action just before
// it. The library names its phases for programs; the console keeps the action's own words.
extern const char* progress_label;
void reset_console_reports();

// One 76-character line per 16 bytes; the last line shows whole 16 bytes from `data`,
// which must therefore hold `length` rounded up to 16.
void hexdump(std::span<const std::uint8_t> data, std::int32_t length, std::uint32_t base);

// The console's progress callback: "Flashing: 37.5% (147456 bytes)." over itself; an erase
// alone counts "sectors".
void progress_print(void* user, std::uint32_t done, std::uint32_t total, const char* label);
