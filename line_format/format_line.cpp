// A printf-style line as a string.
#include "format_line.h"

#include <cstdio>

namespace line_format {

std::string format_line(const char* format, std::va_list args) {
    std::va_list counting;
    // Measuring uses up the list it is given, so it works on a copy and leaves `args` for the real
    // expansion.
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (length <= 0) {
        return {};
    }
    std::string line(static_cast<std::size_t>(length), '\0');
    // "abc" gives length 3, size 4.
    std::vsnprintf(line.data(), line.size() + 1, format, args);
    return line;
}

}  // namespace line_format
