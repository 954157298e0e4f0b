// The user's request to stop the run (Ctrl-C, SIGTERM), honoured between exchanges.
#pragma once

#include <csignal>

// The signal that asked the run to stop, or 0. Written by the handler only; tests reset it.
extern volatile std::sig_atomic_t interrupt_signal;

// Catches the first SIGINT and SIGTERM; after one has arrived, the next ends the process as
// usual. Only the real program installs them: a library caller keeps its own handling.
void install_interrupt_handlers();

inline bool interrupt_requested() {
    return interrupt_signal != 0;
}
