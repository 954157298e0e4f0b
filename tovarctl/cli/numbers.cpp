// Reading the numbers of the command line.
#include "cli/numbers.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

// The digit's value, or a value no base reaches.
unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? static_cast<unsigned>(lower - 'a' + 10) : 16;
}

enum class Reading { number, not_a_number, too_large };

struct Parsed {
    Reading reading = Reading::not_a_number;
    std::uint32_t value = 0;
};

Parsed read_number(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text)) != 0) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    if (*text == '\0') {
        return {};  // no digit at all, or "0x" without one
    }
    std::uint64_t magnitude = 0;
    bool too_large = false;
    for (; *text != '\0'; ++text) {
        const unsigned digit = digit_value(*text);
        if (digit >= base) {
            return {};
        }
        // Capped, so that a long run of digits is still read to its end.
        magnitude = std::min<std::uint64_t>(magnitude * base + digit, 1ULL << 33);
        too_large = too_large || magnitude > std::numeric_limits<std::uint32_t>::max();
    }
    if (too_large) {
        return {Reading::too_large};
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    return {Reading::number, negative ? 0U - value : value};
}

}  // namespace

std::optional<std::uint32_t> parse_number(const char* text) {
    const Parsed parsed = read_number(text);
    if (parsed.reading != Reading::number) {
        return std::nullopt;
    }
    return parsed.value;
}

bool number_too_large(const char* text) {
    return read_number(text).reading == Reading::too_large;
}
