// Files told apart by their device and inode, or on Windows by their volume and file index.
#include "file_identity.h"

#include <sys/stat.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#endif

#include <string_view>

#include "links.h"
#include "standard_streams.h"

namespace fileio {

namespace {

// Finds which file a name or an open descriptor leads to, and from that decides whether writing
// one name would touch what another name reads. Both platform branches reduce a file to the same
// FileIdentity, so the comparisons after them are shared. A failed lookup gives an empty optional
// rather than an error. A file that does not exist yet has no identity, so the identity of its
// folder and its last name, taken after following links, are compared instead.
constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;

}  // namespace

#ifdef _WIN32
namespace {

std::optional<FileIdentity> identity_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return std::nullopt;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
    // undefined. High 1 and low 2 give 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<FileIdentity> identity_of(const char* name) {
    // No access asked for: a file that may not be read is still told apart.
    const HANDLE handle =
        CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const std::optional<FileIdentity> identity = identity_of_handle(handle);
    CloseHandle(handle);
    return identity;
}

std::optional<FileIdentity> identity_of_descriptor(int descriptor) {
    // The handle still belongs to the descriptor, so unlike in identity_of it is not closed here.
    return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
}
#else
namespace {

FileIdentity identity_in(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<FileIdentity> identity_of(const char* name) {
    struct stat info {};
    if (stat(name, &info) != 0) {
        return std::nullopt;
    }
    return identity_in(info);
}

std::optional<FileIdentity> identity_of_descriptor(int descriptor) {
    struct stat info {};
    if (fstat(descriptor, &info) != 0) {
        return std::nullopt;
    }
    return identity_in(info);
}
#endif

bool same_file(const char* a, const char* b) {
    const std::optional<FileIdentity> first = identity_of(a);
    // The test of `first` matters: two names that both fail to look up give two empty optionals,
    // which compare equal.
    return first && first == identity_of(b);
}

std::optional<FileIdentity> identity_read_by(const char* name) {
    return is_standard_input_name(name) ? identity_of_descriptor(StandardInput) : identity_of(name);
}

std::optional<FileIdentity> identity_written_by(const char* name) {
    return is_standard_output_name(name) ? identity_of_descriptor(StandardOutput)
                                         : identity_of(name);
}

namespace {

// Where a file of `name` is, or would be made: its folder and its name there, at the end of
// any chain of links.
struct Place {
    FileIdentity folder;
    std::string name;
    friend bool operator==(const Place&, const Place&) = default;
};

// Empty when the links cannot be followed or the folder is not there. The last name is copied out
// because base_of returns a view into the local `end`.
std::optional<Place> place_of(const char* name) {
    std::string end;
    if (!follow_links(name, end)) {
        return std::nullopt;
    }
    const std::optional<FileIdentity> folder = identity_of(folder_of(end).c_str());
    if (!folder) {
        return std::nullopt;
    }
    return Place{*folder, std::string(base_of(end))};
}

}  // namespace

bool output_reaches_input(const char* output, const char* input) {
    if (std::string_view(output) == input) {
        return true;
    }
    const std::optional<FileIdentity> written = identity_written_by(output);
    if (written && written == identity_read_by(input)) {
        return true;
    }
    // Reached when the identities did not match, as for an output not yet made. With no file
    // there, "x.bin" and "./x.bin" both come to the folder "." and the name "x.bin", so they
    // match.
    const std::optional<Place> place = place_of(output);
    // A standard stream's name must not be taken for a file of that name in the current folder.
    // `place` is tested so that two failed lookups do not count as a match.
    return !is_standard_output_name(output) && !is_standard_input_name(input) && place &&
           place == place_of(input);
}

std::optional<std::int64_t> regular_file_size(const char* name) {
    struct stat info {};
    // stat follows links, so a link to a regular file gives that file's size. The mode is read
    // only once stat has succeeded.
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace fileio
