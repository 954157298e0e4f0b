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

void say_reason(Console& console, std::string_view name, int error) {
    console.complain_as("file", "tovarctl: '%.*s': %s", static_cast<int>(name.size()), name.data(),
                        std::strerror(error));
}

// The lines a notice of the file layer makes; the reason line is the action's failure.
void say_notice(Console& console, const fileio::OutputNotice& notice) {
    const int length = static_cast<int>(notice.name.size());
    const char* name = notice.name.data();
    switch (notice.event) {
        case fileio::OutputEvent::cannot_open:
            console.complain("error opening: '%.*s'", length, name);
            say_reason(console, notice.name, notice.error);
            break;
        case fileio::OutputEvent::cannot_write:
            console.complain("error writing: '%.*s'", length, name);
            say_reason(console, notice.name, notice.error);
            break;
        case fileio::OutputEvent::kept: {
            const int where_length = static_cast<int>(notice.where.size());
            if (notice.kept == notice.given) {
                console.complain("'%.*s' left unchanged; the %zu bytes read are in '%.*s'", length,
                                 name, notice.kept, where_length, notice.where.data());
            } else {
                // A disk that filled up took only the first of them.
                console.complain(
                    "'%.*s' left unchanged; of the %zu bytes read, the first %zu are in '%.*s'",
                    length, name, notice.given, notice.kept, where_length, notice.where.data());
            }
            break;
        }
        case fileio::OutputEvent::lost:
            console.complain(
                "'%.*s' left unchanged; the %zu bytes read could not be kept beside it", length,
                name, notice.given);
            break;
        case fileio::OutputEvent::nothing_given:
            console.complain("'%.*s' left unchanged; nothing was read", length, name);
            break;
        case fileio::OutputEvent::link_to_nowhere:
            console.complain(
                "'%.*s' is a link that points nowhere; the %zu bytes read were not kept", length,
                name, notice.given);
            break;
        case fileio::OutputEvent::no_room:
            console.complain("'%.*s' left unchanged; there is no room to write it", length, name);
            break;
    }
}

}  // namespace

fileio::OutputHooks output_hooks(RunState& run) {
    return {.notice = [&console = run.console](
                          const fileio::OutputNotice& notice) { say_notice(console, notice); },
            .temporary = [&interrupt = run.interrupt](
                             const char* name) { interrupt.register_temporary_file(name); }};
}
