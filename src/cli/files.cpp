// Opening, reading and writing the files named on the command line.
#include "cli/files.h"

#include <sys/stat.h>

#include "link/interrupt.h"

File open_for_reading(const char* name) {
    File file(std::fopen(name, "rb"));
    struct stat info {};
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        file.reset();
    }
    return file;
}

ActionResult file_failure(const char* name) {
    if (interrupt_requested()) {
        return ActionResult::failed;  // the user's signal broke off the wait for the file
    }
    std::fprintf(stderr, "error opening: '%s'\n", name);
    return ActionResult::exit;
}

std::int64_t read_file(File& file, const char* name, std::span<std::uint8_t> into) {
    const std::size_t count = std::fread(into.data(), 1, into.size(), file.get());
    if (std::ferror(file.get()) != 0) {
        if (interrupt_requested()) {
            return -1;  // the user's signal broke off the wait for the file's bytes
        }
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
