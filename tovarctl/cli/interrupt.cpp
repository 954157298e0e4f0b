// The stop handlers, the flag they set and what the last-resort ending writes and removes.
#include "cli/interrupt.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifndef _WIN32
#include <unistd.h>
#endif

volatile std::sig_atomic_t interrupt_signal = 0;

namespace {

// A handler reads these while the program may be changing them: a flag says when the text
// beside it is whole.
std::array<char, 160> unfinished_line{};
volatile std::sig_atomic_t unfinished_line_length = 0;

std::array<char, 4096> temporary_name{};
volatile std::sig_atomic_t temporary_registered = 0;

// Set before the handlers can run for it, and cleared only once the board is closed.
tovarin_board* volatile interrupted_board = nullptr;

#ifndef _WIN32
// Two deliveries of one keystroke arrive milliseconds apart; a person asking twice takes longer.
constexpr std::uint64_t SameRequestMs = 1000;

std::uint64_t system_monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000U +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000U;
}

MonotonicMs volatile clock_ms = system_monotonic_ms;
volatile std::uint64_t first_signal_ms = 0;

void on_interrupt(int signal) {
    const std::uint64_t now = clock_ms();
    if (interrupt_signal == 0) {
        first_signal_ms = now;
        request_interrupt(signal);
        return;
    }
    if (now - first_signal_ms <= SameRequestMs) {
        return;
    }
    // Only async-signal-safe calls from here on: the run may be anywhere.
    if (unfinished_line_length > 0 &&
        tovarin_unfinished_range(interrupted_board, nullptr, nullptr)) {
        const ssize_t ignored = write(STDERR_FILENO, unfinished_line.data(),
                                      static_cast<std::size_t>(unfinished_line_length));
        static_cast<void>(ignored);
    }
    if (temporary_registered != 0) {
        unlink(temporary_name.data());
    }
    _exit(128 + signal);
}

void catch_signal(int signal) {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked open or read gives way to the signal
    sigaction(signal, &action, nullptr);
}
#else
void on_interrupt(int signal) {
    if (interrupt_signal == 0) {
        request_interrupt(signal);
    }
    // Windows resets the handler before calling it; the next Ctrl-C ends the process.
    std::signal(signal, SIG_DFL);
}
#endif

}  // namespace

void install_interrupt_handlers() {
#ifndef _WIN32
    catch_signal(SIGINT);
    catch_signal(SIGTERM);
    catch_signal(SIGHUP);
    catch_signal(SIGQUIT);
    std::signal(SIGPIPE, SIG_IGN);
#else
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
#endif
}

void set_interrupt_clock(MonotonicMs clock) {
#ifndef _WIN32
    clock_ms = clock != nullptr ? clock : system_monotonic_ms;
#else
    static_cast<void>(clock);  // a second Ctrl-C ends the process there at once
#endif
}

void set_interrupted_board(tovarin_board* board) {
    interrupted_board = board;
}

void request_interrupt(int signal) {
    interrupt_signal = signal;
    // An atomic store in the library: safe here.
    tovarin_cancel(interrupted_board);
}

void prepare_unfinished_line(const char* format, std::uint32_t first, std::uint32_t last) {
    unfinished_line_length = 0;
    const int length =
        std::snprintf(unfinished_line.data(), unfinished_line.size(), format, first, last);
    if (length > 0 && static_cast<std::size_t>(length) + 1 < unfinished_line.size()) {
        unfinished_line[static_cast<std::size_t>(length)] = '\n';
        unfinished_line_length = length + 1;
    }
}

void forget_unfinished_line() {
    unfinished_line_length = 0;
}

void register_temporary_file(const char* name) {
    temporary_registered = 0;
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= temporary_name.size()) {
        return;
    }
    std::memcpy(temporary_name.data(), name, std::strlen(name) + 1);
    temporary_registered = 1;
}
