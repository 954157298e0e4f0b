// The people's stream and the calls that write to it.
#include "link/console.h"

namespace {

// Holds the one stream that all the say functions share, standard output until set_people_stream
// changes it. Each of them checks for null first, so callers need not. The stream is borrowed:
// nothing here closes it.
std::FILE* stream = stdout;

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
