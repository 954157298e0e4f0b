// The people's stream, the error lines, and the progress line between them.
#include "cli/console.h"

#include <string>

#include "cli/failure.h"
#include "tovarin.h"

namespace {

std::FILE* stream = stdout;
bool line_open = false;

std::string format_line(const char* format, std::va_list args) {
    std::va_list counting;
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (length <= 0) {
        return {};
    }
    std::string line(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, args);
    return line;
}

// Whatever the people's stream holds goes out first: on a terminal the lines keep their order.
void error_line(std::string_view line) {
    progress_end_line();
    say_flush();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

std::FILE* people_stream() {
    return stream;
}

void set_people_stream(std::FILE* to) {
    stream = to;
}

void say(const char* format, ...) {
    if (stream == nullptr) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

void say_line(const char* text) {
    if (stream != nullptr) {
        std::fputs(text, stream);
        std::fputc('\n', stream);
    }
}

void say_char(char c) {
    if (stream != nullptr) {
        std::fputc(c, stream);
    }
}

void say_flush() {
    if (stream != nullptr) {
        std::fflush(stream);
    }
}

void progress_line_open(bool open) {
    line_open = open;
}

void progress_end_line() {
    if (line_open) {
        line_open = false;
        say_char('\n');
        say_flush();
    }
}

void complain(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string line = format_line(format, args);
    va_end(args);
    error_line(line);
}

void complain_as(std::string_view kind, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string line = format_line(format, args);
    va_end(args);
    failure_note(kind, line);
    error_line(line);
}

void board_message(void* /*user*/, int level, const char* line) {
    switch (level) {
        case TOVARIN_LEVEL_ERROR:
            error_line(line);
            break;
        case TOVARIN_LEVEL_USB:
            std::fputs(line, stderr);
            std::fputc('\n', stderr);
            break;
        case TOVARIN_LEVEL_VERBOSE:
        case TOVARIN_LEVEL_DEBUG:
            // Under --json the standard output carries only JSON: the steps go where the
            // errors go, as they do when it carries a file's bytes.
            if (people_stream() == nullptr) {
                std::fputs(line, stderr);
                std::fputc('\n', stderr);
            } else {
                say_line(line);
            }
            break;
        default:
            say_line(line);
            break;
    }
}

void reset_console() {
    stream = stdout;
    line_open = false;
}
