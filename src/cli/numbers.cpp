// Reading the numbers of the command line.
#include "cli/numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

std::uint32_t parse_number(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text)) != 0) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // strtoull would take a second sign and negate in 64 bits; neither may happen here.
    if (*text == '+' || *text == '-' || std::isspace(static_cast<unsigned char>(*text)) != 0) {
        return 0;
    }
    errno = 0;
    const unsigned long long magnitude = std::strtoull(text, nullptr, 0);
    if (errno == ERANGE || magnitude > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0U - value : value;
}
