// Runs a program to its end and keeps what it printed on each stream and how it ended.

#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

ProcessResult run_process(const std::vector<std::string>& argv);
