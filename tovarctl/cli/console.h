// Where the run's texts go: the people's stream for announcements, progress, results and
// dumps; the error stream for failures, each on a line of its own.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/failure.h"
#include "tovarin.h"

// MinGW's "printf" is the system library's, which knows no %zu; the C library it links for the
// tool is the GNU one.
#ifdef __MINGW32__
#define TOVARCTL_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define TOVARCTL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

// One run's console. Its error lines with a kind become the running action's failure.
class BoardLines;

class Console {
  public:
    explicit Console(ActionFailure& failure) : failure_(failure) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The standard output by default. The error stream while the standard output carries a
    // file's bytes, and nothing at all (null) while it carries a program's JSON, so that
    // neither is mixed with text. The progress line follows it.
    std::FILE* people_stream() const { return people_; }
    void set_people_stream(std::FILE* stream) { people_ = progress_ = stream; }
    // Where the progress line alone goes when it is not the people's stream: a terminal on
    // the error stream while the standard output carries JSON.
    void set_progress_stream(std::FILE* stream) { progress_ = stream; }

    // printf, puts and putchar onto the people's stream; nothing when it is null. A progress
    // line left open there is ended first, so that the text starts on a line of its own.
    // Write errors (a closed pipe) are not the run's concern: the actions go on.
    void say(const char* format, ...) TOVARCTL_PRINTF(2, 3);
    void say_line(const char* text);
    void say_char(char c);
    // Pushes out what the stream holds, so that a progress line shows before the next exchange.
    void flush();

    // Draws `line`, the progress line of the library's `phase`, over the one before with '\r';
    // `whole` ends it. The line stays open until it is whole or something else is printed. A
    // line that an earlier phase of the same action left open is ended first: the new line
    // may be shorter and would leave the old one's end on the screen.
    void draw_progress(int phase, std::string_view line, bool whole);
    // A new action begins: its first progress line is drawn over whatever line the last
    // action left open, as it always has been.
    void begin_action() { forget_drawn_phase(); }
    // Ends an open progress line, so that what follows starts on a line of its own.
    void end_progress_line();

    // A line on the error stream (the line end is added), after ending an open progress line.
    void complain(const char* format, ...) TOVARCTL_PRINTF(2, 3);
    // The same, and the line is the running action's failure, of `kind`, unless it has one.
    void complain_as(std::string_view kind, const char* format, ...) TOVARCTL_PRINTF(3, 4);
    // An error line as it comes, after whatever the people's stream holds.
    void error_line(std::string_view line);
    // A line of the library's log on the error stream, which ends a progress line only where
    // that is drawn on the error stream too.
    void log_line(std::string_view line);

    // The leading options' verbosity: which of the library's optional lines are shown, when
    // the library says more than it asks for (the command trace sets the library's level).
    void set_verbosity(int verbosity) { verbosity_ = verbosity; }
    // Whether a library line of `level` is shown at this verbosity.
    bool shows(int level) const;

    // A board's console in a run of several: from now on every line goes through `lines`
    // whole, begun with `prefix`, and no progress line is drawn here.
    void share(BoardLines& lines, std::string prefix);
    // Sends what the people's stream holds of an unfinished line, as a line of its own.
    void end_shared_lines();

  private:
    // In a run of several boards: appends to the people's text, passing on whole lines.
    void pass_people(std::string_view text);

    void forget_drawn_phase() { drawn_phase_ = TOVARIN_PHASE_NONE; }
    // Before text on `stream`: ends the progress line if it is open there.
    void make_room_on(std::FILE* stream);

    ActionFailure& failure_;
    std::FILE* people_ = stdout;
    std::FILE* progress_ = stdout;
    // A progress line is drawn and nothing has followed it yet.
    bool line_open_ = false;
    // The phase of the open progress line while it is the last thing on the people's stream
    // and the action that drew it runs.
    int drawn_phase_ = TOVARIN_PHASE_NONE;
    int verbosity_ = 2;
    BoardLines* shared_ = nullptr;  // set in a run of several boards
    std::string prefix_;
    std::string pending_;  // the people's unfinished line
};

// The library's message callback; `user` is the run's Console. Its errors and libusb's log go
// on the error stream, the rest on the people's stream.
void board_message(void* user, int level, const char* line);

// Whether the error stream is a terminal that a person watches.
bool error_stream_is_terminal();
// Whether `stream` is a terminal.
bool stream_is_terminal(std::FILE* stream);
