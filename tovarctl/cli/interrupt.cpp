// The stop handlers, and what they reach of the run.
#include "cli/interrupt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// The one thing of a run in static storage, since a signal handler can reach nothing else:
// the Interrupt of the run under way, or null between runs. tovarctl_main sets it as its run
// starts and clears it as the run ends (SignalsReach); it never changes while the run goes on.
std::atomic<Interrupt*> reached_run{nullptr};
static_assert(std::atomic<Interrupt*>::is_always_lock_free, "a signal handler reads it");
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler writes it");

#ifndef _WIN32
// Two deliveries of one keystroke arrive milliseconds apart; a person asking twice takes longer.
constexpr std::uint64_t SameRequestMs = 1000;

std::uint64_t system_monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000U +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000U;
}
#else
std::uint64_t system_monotonic_ms() {
    return 0;  // a second Ctrl-C ends the process there at once: no rule reads it
}
#endif

void on_interrupt(int signal) {
    Interrupt* const run = reached_run.load();
    if (run == nullptr) {
        std::_Exit(128 + signal);  // no run to stop
    }
    run->on_signal(signal);
}

#ifndef _WIN32
void catch_signal(int signal) {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked open or read gives way to the signal
    sigaction(signal, &action, nullptr);
}
#endif

}  // namespace

Interrupt::Interrupt(MonotonicMs clock) : clock_(clock != nullptr ? clock : system_monotonic_ms) {}

void Interrupt::prepare_unfinished_line(const char* format, std::uint32_t first,
                                        std::uint32_t last) {
    unfinished_line_length_ = 0;
    const std::size_t prefix = std::strlen(line_prefix_.data());
    std::memcpy(unfinished_line_.data(), line_prefix_.data(), prefix);
    const int length = std::snprintf(unfinished_line_.data() + prefix,
                                     unfinished_line_.size() - prefix, format, first, last);
    const std::size_t whole = prefix + static_cast<std::size_t>(std::max(length, 0));
    if (length > 0 && whole + 1 < unfinished_line_.size()) {
        unfinished_line_[whole] = '\n';
        unfinished_line_length_ = static_cast<int>(whole + 1);
    }
}

void Interrupt::set_line_prefix(const char* prefix) {
    line_prefix_.fill('\0');
    if (std::strlen(prefix) < line_prefix_.size()) {
        std::memcpy(line_prefix_.data(), prefix, std::strlen(prefix));
    }
}

bool Interrupt::add_follower(Interrupt& follower) {
    const std::size_t at = follower_count_.load();
    if (at >= followers_.size()) {
        return false;
    }
    followers_[at].store(&follower);
    follower_count_.store(at + 1);
    return true;
}

void Interrupt::drop_followers() {
    follower_count_.store(0);
}

void Interrupt::register_temporary_file(const char* name) {
    temporary_registered_ = 0;
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= temporary_name_.size()) {
        return;
    }
    std::memcpy(temporary_name_.data(), name, std::strlen(name) + 1);
    temporary_registered_ = 1;
}

void Interrupt::take_request(int signal) {
    int none = 0;
    signal_.compare_exchange_strong(none, signal);
    // An atomic store in the library: safe here.
    tovarin_cancel(board_.load());
}

void Interrupt::leave_now() {
#ifndef _WIN32
    if (unfinished_line_length_ > 0 && tovarin_unfinished_range(board_.load(), nullptr, nullptr)) {
        const ssize_t ignored = write(STDERR_FILENO, unfinished_line_.data(),
                                      static_cast<std::size_t>(unfinished_line_length_));
        static_cast<void>(ignored);
    }
    if (temporary_registered_ != 0) {
        unlink(temporary_name_.data());
    }
#endif
}

void Interrupt::on_signal(int signal) {
    const std::size_t followers = follower_count_.load();
    if (signal_ == 0) {
        first_signal_ms_ = clock_();
        take_request(signal);
        for (std::size_t i = 0; i < followers; ++i) {
            followers_[i].load()->take_request(signal);
        }
#ifdef _WIN32
        // Windows resets the handler before calling it; the next Ctrl-C ends the process.
        std::signal(signal, SIG_DFL);
#endif
        return;
    }
#ifndef _WIN32
    if (clock_() - first_signal_ms_ <= SameRequestMs) {
        return;
    }
    // Only async-signal-safe calls from here on: the run may be anywhere.
    leave_now();
    for (std::size_t i = 0; i < followers; ++i) {
        followers_[i].load()->leave_now();
    }
    _exit(128 + signal);
#endif
}

SignalsReach::SignalsReach(Interrupt& interrupt) {
    reached_run.store(&interrupt);
}

SignalsReach::~SignalsReach() {
    reached_run.store(nullptr);
}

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
