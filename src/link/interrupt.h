// The user's request to stop the run (Ctrl-C, SIGTERM, SIGHUP), honoured between exchanges,
// and what a second, later request still says before the process ends at once.
#pragma once

#include <csignal>
#include <cstdint>

// The signal that asked the run to stop, or 0. Written by the handler only; tests reset it.
extern volatile std::sig_atomic_t interrupt_signal;

// Catches SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE, so that a closed standard output
// only loses the texts sent to it. A signal within a second of the first is the same request
// (a terminal and a wrapper may both deliver one keystroke); a later one writes the prepared
// line, removes the registered temporary file and ends the process with 128 + its number.
// The handlers do not restart system calls: a wait for a FIFO's writer or a slow standard
// input ends with the first signal. Only the real program installs them.
void install_interrupt_handlers();

inline bool interrupt_requested() {
    return interrupt_signal != 0;
}

// The line that names a flash range an action left half-changed, formatted before the action
// begins so that a signal handler can write it. `format` takes the first and the last address
// ("%08x-%08x is only partly programmed; program it again\n").
void prepare_unfinished_line(const char* format, std::uint32_t first, std::uint32_t last);
// The first command that changes the range is about to go out (the board may take it even if
// its send fails): from now on, any stop leaves the range half-changed.
void unfinished_change_begun();
// The last change went out: nothing is left half-done.
void unfinished_change_completed();
// True between the two: the prepared line is due if the action stops now.
bool unfinished_change_pending();
// Writes the prepared line on the error stream when it is due; forgets it either way.
void report_unfinished_change();
void forget_unfinished_line();

// The temporary file an output is being written to, removed if a late signal ends the
// process; an empty name or null forgets it.
void register_temporary_file(const char* name);
