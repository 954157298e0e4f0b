// Opening, reading and writing the files named on the command line.
#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#endif

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "output_notice_text.h"
#include "standard_streams.h"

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
    File file =
        fileio::names_standard_input(name) ? open_standard_input() : File(std::fopen(name, "rb"));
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

File open_input(RunState& run, const char* argument) {
    File early = run.inputs.take(argument);
    return early ? std::move(early) : open_for_reading(argument);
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

namespace {

// The lines a notice of the file layer makes; the reason line is the action's failure.
void say_notice(Console& console, const fileio::OutputNotice& notice) {
    const fileio::NoticeLines lines = fileio::notice_lines(notice, "tovarctl");
    console.complain("%s", lines.what.c_str());
    if (!lines.reason.empty()) {
        console.complain_as("file", "%s", lines.reason.c_str());
    }
}

}  // namespace

fileio::OutputHooks output_hooks(RunState& run) {
    return {.notice = [&console = run.console](
                          const fileio::OutputNotice& notice) { say_notice(console, notice); },
            .temporary = [&interrupt = run.interrupt](
                             const char* name) { interrupt.register_temporary_file(name); }};
}
