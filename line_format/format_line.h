// A printf-style line as a string: what the library's messages and the tool's lines are made of.
#pragma once

#include <cstdarg>
#include <string>

namespace line_format {

// The line `format` makes of `args`, without a line end of its own. A format that makes
// nothing, or that the C library cannot expand, gives an empty line. `args` is used up.
std::string format_line(const char* format, std::va_list args);

}  // namespace line_format
