// A send to a udev monitor that went away, taken for a dropped event.

#include "uevent_delivery.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tovarin_emu {
namespace {

// Set once and kept for the life of the process: sends on any thread read it.
std::atomic<const std::string*> monitor_prefix{nullptr};

using SendMessage = ssize_t (*)(int, const msghdr*, int);

SendMessage next_sendmsg() {
    static const auto next = reinterpret_cast<SendMessage>(dlsym(RTLD_NEXT, "sendmsg"));
    return next;
}

// umockdev names the monitor's socket in the message, though it sends on a connected socket.
bool to_testbed_monitor(const msghdr* message) {
    const std::string* prefix = monitor_prefix.load(std::memory_order_acquire);
    if (prefix == nullptr || message == nullptr || message->msg_name == nullptr) {
        return false;
    }
    const auto* address = static_cast<const sockaddr_un*>(message->msg_name);
    if (address->sun_family != AF_UNIX) {
        return false;
    }
    const std::string_view path(address->sun_path,
                                strnlen(address->sun_path, sizeof address->sun_path));
    if (!path.starts_with(*prefix) || path.size() == prefix->size()) {
        return false;
    }
    for (const char digit : path.substr(prefix->size())) {
        if (digit < '0' || digit > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

void deliver_uevents_under(const std::string& root) {
    // Never freed: a send on another thread may still be looking at it.
    monitor_prefix.store(new std::string(root + "/event"), std::memory_order_release);
}

}  // namespace tovarin_emu

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    const tovarin_emu::SendMessage next = tovarin_emu::next_sendmsg();
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int before = errno;
    const ssize_t sent = next(fd, message, flags);
    if (sent >= 0 || errno != ECONNREFUSED || !tovarin_emu::to_testbed_monitor(message)) {
        return sent;
    }
    // The monitor closed after umockdev connected to it: the event is dropped, as it is for a
    // monitor that had closed before. Its socket file is left to umockdev, which removes it at
    // the next event, when the connect is refused.
    std::size_t length = 0;
    for (std::size_t i = 0; i < message->msg_iovlen; ++i) {
        length += message->msg_iov[i].iov_len;
    }
    errno = before;
    return static_cast<ssize_t>(length);
}
