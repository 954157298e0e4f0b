// The command line of tovarin-emu.

#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_signal.h"
#include "tovarin_board.h"

namespace tovarin_emu {

constexpr unsigned MaxBoards = 16;

// A fault as the user gave it ("--withhold 0xB0:1"), and where it sits in Faults.
struct NamedFault {
    FaultKind kind = FaultKind::withhold;
    std::size_t index = 0;
    std::string words;
};

// What one board is and how it misbehaves.
struct BoardSetup {
    BoardConfig config;
    Faults faults;
    std::vector<NamedFault> named;       // the counted faults, in the order given
    std::vector<CommandSignal> signals;  // to the command, at packets of this board
};

struct EmuOptions {
    // File names; empty: none. With more than one board, each %d in them stands for the
    // board's number (from 1), except in the report, which covers every board.
    std::string flash_image;
    std::string ram_image;
    std::string trace_file;
    std::string report_file;
    unsigned boards = 1;
    std::uint32_t frame_us = 0;  // least time between two transfers on one endpoint
    bool allow_unfired = false;  // a fault that never fired does not change the exit status
    std::array<BoardSetup, MaxBoards> board;  // board 1 first
    std::vector<std::string> command;
};

struct ParsedOptions {
    enum class Outcome { run, help, usage_error };
    Outcome outcome = Outcome::run;
    EmuOptions options;
    std::string error;  // for usage_error: one sentence, no newline
};

// `words` excludes the program name.
ParsedOptions parse_options(std::span<const char* const> words);

void print_usage(std::FILE* stream);

// Every option's word ("--flash"), in the help's order.
std::vector<std::string_view> option_words();

// `name` for board `number` of `boards`: each %d replaced by the number when there are several.
std::string name_for_board(const std::string& name, unsigned number, unsigned boards);

}  // namespace tovarin_emu
