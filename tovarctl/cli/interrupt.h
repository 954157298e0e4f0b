// The user's request to stop the run (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT), honoured between
// exchanges, and what a second, later request still says before the process ends at once.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>

#include "tovarin.h"

// A clock in milliseconds that only goes forward, which the one-second rule below reads. It
// must be safe in a signal handler.
using MonotonicMs = std::uint64_t (*)();

// One run's side of the signals: the request they make, and what a late second one writes and
// removes. The handlers reach it only while a SignalsReach holds it.
class Interrupt {
  public:
    // Null: the system's monotonic clock. Tests give one they move.
    explicit Interrupt(MonotonicMs clock = nullptr);
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    bool requested() const { return signal_ != 0; }
    // The signal that asked the run to stop, or 0.
    int signal() const { return signal_; }

    // The board whose operation a first signal cancels (null: none), and which says whether a
    // change of the flash is under way when a late second signal ends the process.
    void set_board(tovarin_board* board) { board_.store(board); }

    // The line that names a flash range an action may leave half-changed, formatted before
    // the action begins so that a signal handler can write it. `format` takes the first and
    // the last address ("%08x-%08x is only partly programmed; program it again"); the line end
    // is added.
    void prepare_unfinished_line(const char* format, std::uint32_t first, std::uint32_t last);
    void forget_unfinished_line() { unfinished_line_length_ = 0; }

    // The temporary file an output is being written to, removed if a late signal ends the
    // process; an empty name or null forgets it.
    void register_temporary_file(const char* name);

    // What the handlers do with a signal; async-signal-safe. The first asks the run to stop
    // and cancels the board's operation. One within a second of it is the same request (a
    // terminal and a wrapper may both deliver one keystroke). A later one writes the prepared
    // line, removes the registered temporary file and ends the process with 128 + its number.
    void on_signal(int signal);

    // In a run of several boards, each board's run has an Interrupt of its own, which the
    // signals reach through the run's: a request stops every board, and a late second signal
    // writes every board's line and removes every board's temporary file. Followers are
    // added before the boards' threads start and dropped after they end.
    static constexpr std::size_t MaxFollowers = 128;
    bool add_follower(Interrupt& follower);
    void drop_followers();
    // What each board's line begins with ("TVR0001: "), written before its prepared line.
    void set_line_prefix(const char* prefix);

  private:
    // The parts of on_signal, for this run and each follower.
    void take_request(int signal);
    void leave_now();

    std::array<std::atomic<Interrupt*>, MaxFollowers> followers_{};
    std::atomic<std::size_t> follower_count_{0};
    std::array<char, 136> line_prefix_{};
    MonotonicMs clock_;
    // Atomics rather than volatile: with several boards, the handler runs on one thread while
    // the boards' threads read and write them. Lock-free, so safe in a handler.
    std::atomic<int> signal_{0};
    volatile std::uint64_t first_signal_ms_ = 0;  // written and read by the handlers alone
    std::atomic<tovarin_board*> board_{nullptr};

    // A handler reads these while the program may be changing them: a length says when the
    // text beside it is whole.
    std::array<char, 160> unfinished_line_{};
    std::atomic<int> unfinished_line_length_{0};
    std::array<char, 4096> temporary_name_{};
    std::atomic<int> temporary_registered_{0};
};

// While it lives, the signal handlers act on `interrupt`: tovarctl_main holds one for the
// length of its run. Outside a run a signal ends the process as its default would, without a
// core dump.
class SignalsReach {
  public:
    explicit SignalsReach(Interrupt& interrupt);
    ~SignalsReach();
    SignalsReach(const SignalsReach&) = delete;
    SignalsReach& operator=(const SignalsReach&) = delete;
};

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT (whose core dump would leave the temporary
// file behind) and ignores SIGPIPE, so that a closed standard output only loses the texts
// sent to it. The handlers do not restart system calls: a wait for a FIFO's writer or a slow
// standard input ends with the first signal. Only the real program installs them.
void install_interrupt_handlers();
