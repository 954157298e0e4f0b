// The command line of tovarin-emu.

#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "tovarin_board.h"

namespace tovarin_emu {

struct EmuOptions {
    std::string flash_image;  // empty: none
    std::string ram_image;
    std::string trace_file;
    std::string report_file;
    BoardConfig config;
    Faults faults;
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

}  // namespace tovarin_emu
