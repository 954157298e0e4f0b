// Telling files apart: whether two names, or a name and an open descriptor, are one file.
#pragma once

#include <cstdint>
#include <optional>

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

// The size of what `name` names when it is a regular file; empty for what is not one.
std::optional<std::int64_t> regular_file_size(const char* name);

}  // namespace fileio
