// The hex dump and the progress line on the console.
#include "cli/console_reports.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "cli/console.h"
#include "cli/progress_count.h"
#include "tovarin.h"

namespace {

constexpr std::uint32_t DumpLineBytes = 16;

// A space (0x20) becomes '.' like control bytes and everything from 0x7F up, so each byte fills
// one visible column.
char printable(std::uint8_t byte) {
    return byte >= 0x21 && byte <= 0x7E ? static_cast<char>(byte) : '.';
}

}  // namespace

void hexdump(Console& console, std::span<const std::uint8_t> data, std::int32_t length,
             std::uint32_t base) {
    // The signed 64-bit comparison makes a zero or negative `length` print nothing. A length of 20
    // gives lines at offsets 0 and 16.
    for (std::uint32_t offset = 0; static_cast<std::int64_t>(offset) < length;
         offset += DumpLineBytes) {
        // For length 20 the second line needs 32 bytes in `data`; with fewer, the dump ends after
        // the first line.
        if (data.size() < offset + DumpLineBytes) {
            return;  // never show bytes from beyond the caller's buffer
        }
        const std::uint8_t* b = data.data() + offset;
        // `base` shifts only the printed addresses; the bytes come from `data` at `offset`.
        console.say(
            "%08x: %02x %02x %02x %02x %02x %02x %02x %02x  %02x %02x %02x %02x %02x %02x %02x "
            "%02x  %c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c\n",
            base + offset, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
            b[12], b[13], b[14], b[15], printable(b[0]), printable(b[1]), printable(b[2]),
            printable(b[3]), printable(b[4]), printable(b[5]), printable(b[6]), printable(b[7]),
            printable(b[8]), printable(b[9]), printable(b[10]), printable(b[11]), printable(b[12]),
            printable(b[13]), printable(b[14]), printable(b[15]));
    }
}

void progress_print(void* user, int phase, std::uint32_t done, std::uint32_t total) {
    const ProgressCount count = progress_count(done, total);
    const std::uint32_t value = count.permille;
    const char* label = tovarin_phase_label(phase);
    std::array<char, 96> line{};  // the longest line, at the largest numbers, takes 66
    // Integer division and remainder give the tenths: 375 per mille prints as 37.5%. Only an erase
    // prints `total` too.
    const int written =
        phase == TOVARIN_PHASE_ERASING
            ? std::snprintf(line.data(), line.size(), "%s: %u.%u%% (%d of %u sectors).", label,
                            value / 10, value % 10, static_cast<int>(count.done), total)
            : std::snprintf(line.data(), line.size(), "%s: %u.%u%% (%d bytes).", label, value / 10,
                            value % 10, static_cast<int>(count.done));
    // snprintf returns the length it wanted, or a negative value on error. The clamp turns an
    // error into an empty line and a cut text into the 95 characters that fit before the
    // terminator.
    const std::size_t length =
        std::min(static_cast<std::size_t>(std::max(written, 0)), line.size() - 1);
    static_cast<Console*>(user)->draw_progress(phase, std::string_view(line.data(), length),
                                               count.whole);
}
