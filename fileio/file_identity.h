// Telling files apart: whether two names, or a name and an open descriptor, are one file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fileio {

// A file as the system tells it from every other: its device and inode number, or on Windows
// its volume's serial number and its index there. Links lead to the file they end at.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file `name` leads to; empty where there is none (or it cannot be looked at).
std::optional<FileIdentity> identity_of(const char* name);
// The file an open descriptor is; empty for a descriptor that is not open.
std::optional<FileIdentity> identity_of_descriptor(int descriptor);

// Whether the two names are one file, through any link; false where either is not there.
bool same_file(const char* a, const char* b);

// The file that reading `name` reads: for "-" and the other names of the standard input, the
// one descriptor 0 is; otherwise the one `name` leads to.
std::optional<FileIdentity> identity_read_by(const char* name);
// The file that writing `name` writes: for "-" and the other names of the standard output, the
// one descriptor 1 is; otherwise the one `name` leads to.
std::optional<FileIdentity> identity_written_by(const char* name);

// Whether writing `output` makes or replaces the file that reading `input` reads afterwards:
// the same name; one file under two names (a link, a standard stream's file); or, for a file
// that does not exist yet, the same name in the same folder (told by its device and inode)
// once any links are followed, so that "x.bin", "./x.bin" and "dir/../x.bin" are one.
bool output_reaches_input(const char* output, const char* input);

// The size of what `name` names when it is a regular file; empty for what is not one.
std::optional<std::int64_t> regular_file_size(const char* name);

}  // namespace fileio
