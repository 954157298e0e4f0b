// The SIGINT and SIGTERM handlers and the flag they set.
#include "link/interrupt.h"

volatile std::sig_atomic_t interrupt_signal = 0;

namespace {

void on_interrupt(int signal) {
    if (interrupt_signal == 0) {
        interrupt_signal = signal;
    }
    // The one library call a handler may make; a second Ctrl-C must not wait for the board.
    std::signal(signal, SIG_DFL);
}

}  // namespace

void install_interrupt_handlers() {
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
}
