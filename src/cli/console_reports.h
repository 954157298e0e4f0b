// The hex dump and the progress line on the console.
#pragma once

#include <cstdint>
#include <span>

// Names the running transfer on the progress line; set by each action just before it.
extern const char* progress_label;
void reset_console_reports();

// One 76-character line per 16 bytes; the last line shows whole 16 bytes from `data`,
// which must therefore hold `length` rounded up to 16.
void hexdump(std::span<const std::uint8_t> data, std::int32_t length, std::uint32_t base);

// The console's progress callback: `value` in per mille, `position` in bytes.
void progress_print(std::uint32_t value, std::uint32_t position);
