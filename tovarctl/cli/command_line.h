// The command line, read once into a plan before the board is opened.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/plan.h"
#include "standard_streams.h"

// Why a command line cannot be meant: the line that names the first fault, left to right.
struct Refusal {
    std::string line;
    // The usage text comes first, so that the line is the last thing on the screen.
    bool after_usage = false;
};

struct CommandLine {
    Plan plan;
    std::optional<Refusal> refusal;  // set: nothing runs
};

// Reads the words after the program's name in one pass. The leading run of first-pass options
// fills the plan's leading options; an option that ends the run (help, version, list) ends
// the reading wherever it stands and leaves its ending there; every other word must be an
// action followed by all its arguments, which are checked as they are read. A refusal leaves
// the plan as far as it got; --json counts wherever it stands in the leading run, a refused
// word before it in that run too. A stream that was `closed` when the process started is
// refused as a file to read or write.
CommandLine read_command_line(std::span<char* const> words, fileio::ClosedStreams closed);
