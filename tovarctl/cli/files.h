// Opening, reading and writing the files named on the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "cli/run_state.h"

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Null when the file cannot be used, with errno saying why; a directory counts as a file that
// cannot be opened. Any name of the standard input reads the tool's own.
File open_for_reading(const char* name);

// Whether the two names are one file (the same device and inode, or on Windows the same
// volume and file index, through any link); false where either is not there.
bool same_file(const char* a, const char* b);

// The size of what `name` names when it is a regular file; empty for what is not one.
std::optional<std::int64_t> regular_file_size(const char* name);

// The file-failure exit: names the file and the reason in errno, and ends the run; `failed`
// instead when the user's signal broke off the wait for the file.
ActionResult file_failure(RunState& run, const char* name);

// The size of a regular file; empty for what has none (a device, a pipe).
std::optional<std::int64_t> regular_file_size(File& file);

// One read call for the whole count. -1 after a read error (reported with the file's name) or
// when the user's signal broke off the wait for the bytes.
std::int64_t read_file(RunState& run, File& file, const char* name, std::span<std::uint8_t> into);
