// Opening, reading and writing the files named on the command line.
#include "cli/files.h"

#include <sys/stat.h>

File open_for_reading(const char* name) {
    File file(std::fopen(name, "rb"));
    struct stat info {};
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        file.reset();
    }
    return file;
}

File open_for_writing(const char* name) {
    return File(std::fopen(name, "wb"));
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

bool write_and_close(File& file, const char* name, std::span<const std::uint8_t> bytes,
                     std::uint32_t& written) {
    const std::size_t count = std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    written = static_cast<std::uint32_t>(count);
    // A short write or a failed flush would leave a backup that looks complete but is not.
    const bool complete = count == bytes.size();
    const bool closed = std::fclose(file.release()) == 0;
    if (!complete || !closed) {
        std::fprintf(stderr, "error writing: '%s'\n", name);
        return false;
    }
    return true;
}
