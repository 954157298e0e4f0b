// The scratch folder the runs work in, with the input files written into it, and the
// standard streams the runs see: the standard output in memory, the error stream and the
// standard input on the null device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace tool_fuzz {

// Makes the folder and points the streams; once, before the first run.
void set_up_sandbox();

// The real error stream, for broken invariants: the tool's `stderr` goes to the null device.
std::FILE* report_stream();

// Leaves the input files and the directory as the plan has them, and nothing else.
void prepare_sandbox(const Plan& plan);
// The input files that the run may have written, to be written again before the next run.
void forget_overwritable_files(const std::vector<std::string>& words);

// The runs take their file names relative to the folder; the fuzzer's own files are not.
void enter_sandbox();
void leave_sandbox();

// What the run wrote to the standard output, and a fresh one for the next run.
std::string console_output();
void clear_console_output();

// A regular file of the folder, read whole; none when it is missing or no regular file.
std::optional<std::vector<std::uint8_t>> file_contents(const std::string& name);

using FileSnapshot = std::map<std::string, std::optional<std::vector<std::uint8_t>>>;
FileSnapshot snapshot_files(const std::set<std::string>& names);

// Every name in the folder.
std::vector<std::string> sandbox_entries();

int open_descriptors();

}  // namespace tool_fuzz
