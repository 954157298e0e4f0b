// The command line of tovarin-emu.

#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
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
    std::optional<std::string> serial;   // its own --serial pattern; empty: no serial number
    bool unplugged = false;              // off the bus when the command starts
};

// A board plugged in or pulled out at a time of the run (--plug-at, --unplug-at).
struct PlugEvent {
    unsigned board = 0;       // from 1
    std::uint32_t at_ms = 0;  // after the command starts
    bool plug = false;        // else pulled out
    std::string words;        // as the user gave it, for the report
};

struct EmuOptions {
    // File names; empty: none. With more than one board, each %d in them stands for the
    // board's number (from 1), except in the report, which covers every board.
    std::string flash_image;
    std::string ram_image;
    std::string trace_file;
    std::string report_file;
    unsigned boards = 1;
    std::uint32_t frame_us = 0;          // least time between two transfers on one endpoint
    bool allow_unfired = false;          // a fault that never fired does not change the exit status
    std::string serial;                  // --serial before any --board: every board's pattern
    std::vector<PlugEvent> plug_events;  // in the order given
    std::string control_fifo;            // empty: none
    std::array<BoardSetup, MaxBoards> board;  // board 1 first
    std::vector<std::string> command;
};

struct ParsedOptions {
    enum class Outcome { run, help, version, usage_error };
    Outcome outcome = Outcome::run;
    EmuOptions options;
    std::string error;  // for usage_error: one sentence, no newline
};

// `words` excludes the program name.
ParsedOptions parse_options(std::span<const char* const> words);

void print_usage(std::FILE* stream);

// "tovarin-emu 0.2.0"
void print_version(std::FILE* stream);

// Every option's word ("--flash"), in the help's order.
std::vector<std::string_view> option_words();

// `name` for board `number` of `boards`: each %d replaced by the number when there are several.
std::string name_for_board(const std::string& name, unsigned number, unsigned boards);

// Board `number`'s USB serial number string from the options; empty when it has none.
std::string serial_for_board(const EmuOptions& options, unsigned number);

}  // namespace tovarin_emu
