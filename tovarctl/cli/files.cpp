// Opening, reading and writing the files named on the command line.
#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>

#include "cli/standard_streams.h"

namespace {

constexpr int StandardInput = 0;

// A stream of its own on the standard input, so that closing it leaves the process's one.
File open_standard_input() {
#ifdef _WIN32
    _setmode(StandardInput, _O_BINARY);
#endif
    const int copy = dup(StandardInput);
    if (copy < 0) {
        return nullptr;
    }
    File file(fdopen(copy, "rb"));
    if (!file) {
        const int error = errno;
        close(copy);
        errno = error;
        return nullptr;
    }
    // Unbuffered, a size check takes no more than the one byte past the capacity it asks for.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

}  // namespace

File open_for_reading(const char* name) {
    File file = names_standard_input(name) ? open_standard_input() : File(std::fopen(name, "rb"));
    struct stat info {};
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        file.reset();
        errno = EISDIR;
    }
    // Windows refuses to open a folder with "Permission denied"; the reason is the same.
    if (!file && errno == EACCES && stat(name, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
    }
    return file;
}

ActionResult file_failure(RunState& run, const char* name) {
    if (run.interrupt.requested()) {
        return ActionResult::failed;  // the user's signal broke off the wait for the file
    }
    const int error = errno;
    run.console.complain("error opening: '%s'", name);
    run.console.complain_as("file", "tovarctl: '%s': %s", name, std::strerror(error));
    return ActionResult::file_failed;
}

std::int64_t read_file(RunState& run, File& file, const char* name, std::span<std::uint8_t> into) {
    const std::size_t count = std::fread(into.data(), 1, into.size(), file.get());
    if (std::ferror(file.get()) != 0) {
        if (run.interrupt.requested()) {
            return -1;  // the user's signal broke off the wait for the file's bytes
        }
        run.console.complain_as("file", "error reading: '%s'", name);
        return -1;
    }
    return static_cast<std::int64_t>(count);
}

std::optional<std::int64_t> regular_file_size(File& file) {
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.st_size);
}

#ifdef _WIN32
namespace {

// Windows tells a file by its volume and its index there, as POSIX does by device and inode.
bool file_identity(const char* name, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE handle =
        CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known;
}

}  // namespace

bool same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return file_identity(a, first) && file_identity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}
#else
bool same_file(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
#endif

std::optional<std::int64_t> regular_file_size(const char* name) {
    struct stat info {};
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.st_size);
}
