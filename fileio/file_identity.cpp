// Files told apart by their device and inode, or on Windows by their volume and file index.
#include "file_identity.h"

#include <sys/stat.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#endif

namespace fileio {

#ifdef _WIN32
namespace {

std::optional<FileIdentity> identity_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return std::nullopt;
    }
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
    return first && first == identity_of(b);
}

std::optional<std::int64_t> regular_file_size(const char* name) {
    struct stat info {};
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace fileio
