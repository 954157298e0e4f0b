// The command's process and the signals waiting for it.

#include "command_signal.h"

#include <signal.h>

#include <array>
#include <charconv>
#include <mutex>
#include <utility>
#include <vector>

namespace tovarin_emu {
namespace {

// Reads signal names and sends due signals to the command's process. A packet can reach its count
// before that process is known, so such a signal waits in `early` until aim_signals_at gives the
// target and sends it. `guard` covers both variables, so a signal is either queued before the
// handover or sent after it, and none is lost in between.
std::mutex guard;
pid_t target = 0;
std::vector<int> early;  // due before the command's process was known

}  // namespace

std::optional<int> parse_signal(std::string_view text) {
    constexpr std::array<std::pair<std::string_view, int>, 10> Names{{{"INT", SIGINT},
                                                                      {"TERM", SIGTERM},
                                                                      {"HUP", SIGHUP},
                                                                      {"QUIT", SIGQUIT},
                                                                      {"KILL", SIGKILL},
                                                                      {"USR1", SIGUSR1},
                                                                      {"USR2", SIGUSR2},
                                                                      {"ALRM", SIGALRM},
                                                                      {"STOP", SIGSTOP},
                                                                      {"CONT", SIGCONT}}};
    // Dropped before both lookups, so "SIGINT" matches "INT" and "SIG15" is read as the number 15.
    if (text.starts_with("SIG")) {
        text.remove_prefix(3);
    }
    for (const auto& [name, number] : Names) {
        if (text == name) {
            return number;
        }
    }
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The end check refuses trailing text such as "9x", where from_chars stops after the 9. Signal
    // 0 would make kill send nothing.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number < 1 ||
        number > SIGRTMAX) {
        return std::nullopt;
    }
    return number;
}

void aim_signals_at(pid_t command) {
    const std::lock_guard held(guard);
    target = command;
    // Taking the list out leaves it empty, so a later call does not send these signals again.
    for (const int signal : std::exchange(early, {})) {
        kill(target, signal);
    }
}

void signal_if_due(std::span<const CommandSignal> plan, std::uint8_t opcode, std::uint64_t count) {
    for (const CommandSignal& due : plan) {
        if (due.opcode != opcode || due.nth != count) {
            continue;
        }
        const std::lock_guard held(guard);
        if (target == 0) {
            early.push_back(due.signal);
        } else {
            kill(target, due.signal);
        }
    }
}

}  // namespace tovarin_emu
