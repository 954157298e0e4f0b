// Signals that the emulator sends its command when chosen packets reach a board, so that a
// test can interrupt the command at an exact point of its exchange instead of guessing when.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovarin_emu {

struct CommandSignal {
    std::uint8_t opcode = 0;
    std::uint32_t nth = 0;  // from 1
    int signal = 0;
};

// "INT", "SIGINT" and the like for the signals a test has use for, or a number from 1.
std::optional<int> parse_signal(std::string_view text);

// The command's process; a signal that fell due before it was known goes out now.
void aim_signals_at(pid_t command);

// Sends the signals of `plan` that fall due now that the `count`th packet of `opcode` has
// reached the board.
void signal_if_due(std::span<const CommandSignal> plan, std::uint8_t opcode, std::uint64_t count);

}  // namespace tovarin_emu
