// The user's request to stop the run (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT), honoured between
// exchanges, and what a second, later request still says before the process ends at once.
#pragma once

#include <csignal>
#include <cstdint>

#include "tovarin.h"

// The signal that asked the run to stop, or 0. Written by the handler only; tests reset it.
extern volatile std::sig_atomic_t interrupt_signal;

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT (whose core dump would leave the temporary
// file behind) and ignores SIGPIPE, so that a closed standard output only loses the texts
// sent to it. A signal within a second of the first is the same request
// (a terminal and a wrapper may both deliver one keystroke); a later one writes the prepared
// line, removes the registered temporary file and ends the process with 128 + its number.
// The handlers do not restart system calls: a wait for a FIFO's writer or a slow standard
// input ends with the first signal. Only the real program installs them.
void install_interrupt_handlers();

// A clock in milliseconds that only goes forward, which the rule above reads (null: the
// system's monotonic clock). Tests set one they move; it must be safe in a signal handler.
using MonotonicMs = std::uint64_t (*)();
void set_interrupt_clock(MonotonicMs clock);

inline bool interrupt_requested() {
    return interrupt_signal != 0;
}

// The board whose operation a first signal cancels (null: none), and which says whether a
// change of the flash is under way when a late second signal ends the process.
void set_interrupted_board(tovarin_board* board);
// What the first signal does besides setting the flag: the board's operation is cancelled.
void request_interrupt(int signal);

// The line that names a flash range an action may leave half-changed, formatted before the
// action begins so that a signal handler can write it. `format` takes the first and the last
// address ("%08x-%08x is only partly programmed; program it again"); the line end is added.
void prepare_unfinished_line(const char* format, std::uint32_t first, std::uint32_t last);
void forget_unfinished_line();

// The temporary file an output is being written to, removed if a late signal ends the
// process; an empty name or null forgets it.
void register_temporary_file(const char* name);
