// Where the run's texts go: the people's stream for announcements, progress, results and
// dumps; the error stream for failures, each on a line of its own.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string_view>

// MinGW's "printf" is the system library's, which knows no %zu; the C library it links for the
// tool is the GNU one.
#ifdef __MINGW32__
#define TOVARCTL_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define TOVARCTL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

// The standard output by default. The error stream while the standard output carries a file's
// bytes, and nothing at all (null) while it carries a program's JSON, so that neither is
// mixed with text.
std::FILE* people_stream();
void set_people_stream(std::FILE* stream);

// printf, puts and putchar onto the people's stream; nothing when it is null. Write errors
// (a closed pipe) are not the run's concern: the actions go on.
void say(const char* format, ...) TOVARCTL_PRINTF(1, 2);
void say_line(const char* text);
void say_char(char c);
// Pushes out what the stream holds, so that a progress line shows before the next exchange.
void say_flush();

// The progress line is drawn over itself with '\r' and stays open until it reaches its end.
void progress_line_open(bool open);
// Ends an open progress line, so that what follows starts on a line of its own.
void progress_end_line();

// A line on the error stream (the line end is added), after ending an open progress line.
void complain(const char* format, ...) TOVARCTL_PRINTF(1, 2);
// The same, and the line is the running action's failure, of `kind`, unless it has one.
void complain_as(std::string_view kind, const char* format, ...) TOVARCTL_PRINTF(2, 3);

// The library's message callback: its errors and libusb's log on the error stream, the rest
// on the people's stream.
void board_message(void* user, int level, const char* line);

// The streams as a process start finds them.
void reset_console();
