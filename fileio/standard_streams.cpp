// The standard streams' names, and the descriptors a process found closed.
#include "standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <string_view>

namespace fileio {
namespace {

// Recognises the standard streams under their various names and opens the null device on those
// found closed. A name is first compared as text with fixed lists; the names_ functions then also
// compare device and inode numbers with the open descriptor, so a redirected file is known by its
// ordinary path too. On Windows the inode comparison and the filling are compiled out.
constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;
constexpr int StandardError = 2;

bool is_name_of(std::string_view name, int descriptor) {
    static constexpr std::array<std::array<std::string_view, 3>, 3> Names{{
        {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"},
        {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"},
        {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"},
    }};
    for (const std::string_view known : Names.at(static_cast<std::size_t>(descriptor))) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// Both calls must succeed, so a file that doesn't exist yet or a closed descriptor gives false.
// stat follows symbolic links, so a link to the redirected file matches too.
bool is_file_of(const char* name, int descriptor) {
#ifdef _WIN32
    static_cast<void>(name);
    static_cast<void>(descriptor);
    return false;  // no inode numbers to compare
#else
    struct stat named {};
    struct stat open {};
    // Leaving out character devices covers terminals and also /dev/null, which therefore never
    // matches by inode.
    return stat(name, &named) == 0 && fstat(descriptor, &open) == 0 && !S_ISCHR(open.st_mode) &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
#endif
}

}  // namespace

ClosedStreams fill_closed_standard_streams() {
    ClosedStreams closed;
#ifndef _WIN32
    for (const int descriptor : {StandardInput, StandardOutput, StandardError}) {
        // F_GETFD only reads the descriptor's flags, so the probe changes nothing; EBADF means
        // that the number isn't open.
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free number: this one, as the ones below it are open.
        static_cast<void>(open("/dev/null", descriptor == StandardInput ? O_RDONLY : O_WRONLY));
        // A closed standard error is filled as well but has no field in the result.
        closed.input = closed.input || descriptor == StandardInput;
        closed.output = closed.output || descriptor == StandardOutput;
    }
#endif
    return closed;
}

bool is_standard_input_name(const char* name) {
    return std::string_view(name) == "-" || is_name_of(name, StandardInput);
}

bool is_standard_output_name(const char* name) {
    return std::string_view(name) == "-" || is_name_of(name, StandardOutput);
}

bool names_standard_input(const char* name) {
    return is_standard_input_name(name) || is_file_of(name, StandardInput);
}

bool names_standard_output(const char* name) {
    return is_standard_output_name(name) || is_file_of(name, StandardOutput);
}

bool names_standard_error(const char* name) {
    return is_name_of(name, StandardError) || is_file_of(name, StandardError);
}

}  // namespace fileio
