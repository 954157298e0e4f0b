// The people's stream, the error lines, and the progress line between them.
#include "cli/console.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdarg>
#include <string>

#include "cli/board_lines.h"
#include "format_line.h"

using line_format::format_line;

void Console::make_room_on(std::FILE* stream) {
    if (stream == progress_) {
        end_progress_line();
    }
}

void Console::share(BoardLines& lines, std::string prefix) {
    shared_ = &lines;
    prefix_ = std::move(prefix);
}

void Console::pass_people(std::string_view text) {
    if (people_ == nullptr) {
        return;
    }
    pending_ += text;
    std::size_t from = 0;
    for (std::size_t end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n', from)) {
        shared_->line(people_, prefix_, std::string_view(pending_).substr(from, end - from));
        from = end + 1;
    }
    pending_.erase(0, from);
}

void Console::end_shared_lines() {
    if (shared_ != nullptr && !pending_.empty()) {
        pass_people("\n");
    }
}

void Console::say(const char* format, ...) {
    if (people_ == nullptr) {
        return;
    }
    if (shared_ != nullptr) {
        std::va_list args;
        va_start(args, format);
        const std::string text = format_line(format, args);
        va_end(args);
        pass_people(text);
        return;
    }
    make_room_on(people_);
    forget_drawn_phase();
    std::va_list args;
    va_start(args, format);
    std::vfprintf(people_, format, args);
    va_end(args);
}

void Console::say_line(const char* text) {
    if (shared_ != nullptr) {
        pass_people(text);
        pass_people("\n");
    } else if (people_ != nullptr) {
        make_room_on(people_);
        forget_drawn_phase();
        std::fputs(text, people_);
        std::fputc('\n', people_);
    }
}

void Console::say_char(char c) {
    if (shared_ != nullptr) {
        pass_people(std::string_view(&c, 1));
    } else if (people_ != nullptr) {
        make_room_on(people_);
        forget_drawn_phase();
        std::fputc(c, people_);
    }
}

void Console::flush() {
    if (people_ != nullptr && shared_ == nullptr) {
        std::fflush(people_);
    }
}

void Console::draw_progress(int phase, std::string_view line, bool whole) {
    if (progress_ == nullptr || shared_ != nullptr) {
        return;
    }
    if (drawn_phase_ != TOVARIN_PHASE_NONE && drawn_phase_ != phase) {
        end_progress_line();
    }
    std::fputc('\r', progress_);
    std::fwrite(line.data(), 1, line.size(), progress_);
    if (whole) {
        std::fputc('\n', progress_);
    }
    line_open_ = !whole;
    drawn_phase_ = whole ? TOVARIN_PHASE_NONE : phase;
    std::fflush(progress_);
}

void Console::end_progress_line() {
    forget_drawn_phase();
    if (line_open_ && shared_ == nullptr) {
        line_open_ = false;
        std::fputc('\n', progress_);
        std::fflush(progress_);
    }
}

void Console::complain(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string line = format_line(format, args);
    va_end(args);
    error_line(line);
}

void Console::complain_as(std::string_view kind, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string line = format_line(format, args);
    va_end(args);
    failure_.note(kind, line);
    error_line(line);
}

// Whatever the people's stream holds goes out first: on a terminal the lines keep their order.
void Console::error_line(std::string_view line) {
    if (shared_ != nullptr) {
        shared_->line(stderr, prefix_, line);
        return;
    }
    end_progress_line();
    flush();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void Console::log_line(std::string_view line) {
    if (shared_ != nullptr) {
        shared_->line(stderr, prefix_, line);
        return;
    }
    make_room_on(stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

bool Console::shows(int level) const {
    switch (level) {
        case TOVARIN_LEVEL_VERBOSE:
        case TOVARIN_LEVEL_USB:
            return verbosity_ >= 1;
        case TOVARIN_LEVEL_DEBUG:
            return verbosity_ >= 2;
        default:
            return true;
    }
}

void board_message(void* user, int level, const char* line) {
    Console& console = *static_cast<Console*>(user);
    if (!console.shows(level)) {
        return;
    }
    switch (level) {
        case TOVARIN_LEVEL_COMMANDS:
            // The trace goes where libusb's log goes: never between a file's bytes or the JSON.
            console.log_line(line);
            break;
        case TOVARIN_LEVEL_ERROR:
            console.error_line(line);
            break;
        case TOVARIN_LEVEL_USB:
            console.log_line(line);
            break;
        case TOVARIN_LEVEL_VERBOSE:
        case TOVARIN_LEVEL_DEBUG:
            // Under --json the standard output carries only JSON: the steps go where the
            // errors go, as they do when it carries a file's bytes.
            if (console.people_stream() == nullptr) {
                console.log_line(line);
            } else {
                console.say_line(line);
            }
            break;
        default:
            console.say_line(line);
            break;
    }
}

bool error_stream_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool stream_is_terminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}
