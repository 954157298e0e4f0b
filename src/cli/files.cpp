// Opening, reading and writing the files named on the command line.
#include "cli/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

File open_for_reading(const char* name) {
    File file(std::fopen(name, "rb"));
    struct stat info {};
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        file.reset();
    }
    return file;
}

ActionResult file_failure(const char* name) {
    std::fprintf(stderr, "error opening: '%s'\n", name);
    return ActionResult::exit;
}

std::int64_t read_file(File& file, const char* name, std::span<std::uint8_t> into) {
    const std::size_t count = std::fread(into.data(), 1, into.size(), file.get());
    if (std::ferror(file.get()) != 0) {
        std::fprintf(stderr, "error reading: '%s'\n", name);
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

bool names_standard_output(const char* name) {
    constexpr std::array<std::string_view, 4> Names{"-", "/dev/stdout", "/dev/fd/1",
                                                    "/proc/self/fd/1"};
    if (std::find(Names.begin(), Names.end(), name) != Names.end()) {
        return true;
    }
#ifdef _WIN32
    return false;  // no inode numbers to compare
#else
    // A terminal is shared by many names and programs; only a file or a pipe is ours alone.
    struct stat named {};
    struct stat out {};
    return stat(name, &named) == 0 && fstat(fileno(stdout), &out) == 0 && !S_ISCHR(out.st_mode) &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
#endif
}
