// Runs a program to its end and keeps what it printed on each stream and how it ended.

#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// With `error_on_terminal`, the program's error stream is a pseudo-terminal (in raw mode, so
// that the bytes arrive as written) and `err` holds what reached it.
ProcessResult run_process(const std::vector<std::string>& argv, bool error_on_terminal = false);
