// The library that tovarin-emu preloads into the command, for a node that cannot be opened.
//
// It goes ahead of umockdev's own library, for the one fault that umockdev's public
// interface cannot express.
//
// Permissions (--deny-access): the nodes that tovarin-emu names in DenyOpenVariable cannot be
// opened, as for a user whom the node's mode leaves out. The kernel would let root through,
// and umockdev's node is a plain file on the testbed anyway, so the refusal has to happen
// here, before umockdev's wrapper maps the path to the testbed. The device stays in sysfs,
// so enumeration and descriptors are not affected: only opening it fails, with
// LIBUSB_ERROR_ACCESS, the way libusb reports EACCES from open().
//
// Speed, since the library is loaded anyway: umockdev's library calls usleep(0) after every
// emulated ioctl, six per exchange, each a system call that may hand the CPU away. A sleep of
// zero here returns at once (any other sleep is the C library's); that saves about a tenth of
// the CPU time of an exchange.

#undef _FORTIFY_SOURCE  // the fortified open() is an inline wrapper that we could not replace

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "command_preload.h"

extern "C" int usleep(useconds_t microseconds) {
    if (microseconds == 0) {
        return 0;
    }
    using Usleep = int (*)(useconds_t);
    static const auto next = reinterpret_cast<Usleep>(dlsym(RTLD_NEXT, "usleep"));
    return next != nullptr ? next(microseconds) : -1;
}

namespace {

// Copied at load time: the command may change its environment later.
char denied_nodes[4096];

__attribute__((constructor)) void read_settings() {
    const char* nodes = std::getenv(tovarin_emu::DenyOpenVariable);
    if (nodes != nullptr && std::strlen(nodes) < sizeof denied_nodes) {
        std::strcpy(denied_nodes, nodes);
    }
}

// Relative paths are not compared: libusb opens nodes by their absolute /dev path.
bool is_denied(const char* path) {
    if (denied_nodes[0] == '\0' || path == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(path);
    for (const char* node = denied_nodes; *node != '\0';) {
        const char* end = std::strchr(node, ':');
        const std::size_t node_length =
            end != nullptr ? static_cast<std::size_t>(end - node) : std::strlen(node);
        if (node_length == length && std::strncmp(node, path, length) == 0) {
            return true;
        }
        node += node_length + (end != nullptr ? 1 : 0);
    }
    return false;
}

bool takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int refuse() {
    errno = EACCES;
    return -1;
}

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);
using OpenChecked = int (*)(const char*, int);

}  // namespace

// The mode argument is there only with O_CREAT or O_TMPFILE; reading it otherwise would read
// an argument that was never passed.
#define TOVARIN_EMU_MODE_ARGUMENT(flags, mode)              \
    mode_t mode = 0;                                        \
    if (takes_mode(flags)) {                                \
        std::va_list arguments;                             \
        va_start(arguments, flags);                         \
        mode = static_cast<mode_t>(va_arg(arguments, int)); \
        va_end(arguments);                                  \
    }

extern "C" int open(const char* path, int flags, ...) {
    TOVARIN_EMU_MODE_ARGUMENT(flags, mode)
    if (is_denied(path)) {
        return refuse();
    }
    static const auto real = next<Open>("open");
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    TOVARIN_EMU_MODE_ARGUMENT(flags, mode)
    if (is_denied(path)) {
        return refuse();
    }
    static const auto real = next<Open>("open64");
    return real(path, flags, mode);
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
    TOVARIN_EMU_MODE_ARGUMENT(flags, mode)
    if (is_denied(path)) {
        return refuse();
    }
    static const auto real = next<OpenAt>("openat");
    return real(directory, path, flags, mode);
}

extern "C" int openat64(int directory, const char* path, int flags, ...) {
    TOVARIN_EMU_MODE_ARGUMENT(flags, mode)
    if (is_denied(path)) {
        return refuse();
    }
    static const auto real = next<OpenAt>("openat64");
    return real(directory, path, flags, mode);
}

// What a program built with _FORTIFY_SOURCE calls instead of open() (libusb does).
extern "C" int __open_2(const char* path, int flags) {
    if (is_denied(path)) {
        return refuse();
    }
    static const auto real = next<OpenChecked>("__open_2");
    return real(path, flags);
}

extern "C" int __open64_2(const char* path, int flags) {
    if (is_denied(path)) {
        return refuse();
    }
    static const auto real = next<OpenChecked>("__open64_2");
    return real(path, flags);
}

#undef TOVARIN_EMU_MODE_ARGUMENT
