#pragma once

// The messages between umockdev's preload library, inside the command, and the handler of
// an emulated device node: three unsigned longs each, on the unix socket that the library
// connects to when the command opens the node. (The library's side: remote_emulate() in
// umockdev's libumockdev-preload.c.)

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tovarin_emu::preload_protocol {

struct Message {
    unsigned long kind = 0;
    unsigned long arg1 = 0;
    unsigned long arg2 = 0;
};
static_assert(sizeof(Message) == 3 * sizeof(unsigned long));

// From the library.
constexpr unsigned long Ioctl = 1;  // request, argument
constexpr unsigned long Read = 7;   // read() of the node: buffer, length
constexpr unsigned long Write = 8;  // write() to the node: buffer, length
// To the library.
constexpr unsigned long Done = 3;         // result, errno: the call returns
constexpr unsigned long ReadMemory = 5;   // address, length: the library sends the bytes
constexpr unsigned long WriteMemory = 6;  // address, length, then the bytes to store

inline bool send_all(int socket, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

inline bool receive_all(int socket, std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = ::recv(socket, bytes.data(), bytes.size(), MSG_WAITALL);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

inline bool send_message(int socket, const Message& message) {
    return send_all(socket, {reinterpret_cast<const std::uint8_t*>(&message), sizeof message});
}

inline bool receive_message(int socket, Message& message) {
    return receive_all(socket, {reinterpret_cast<std::uint8_t*>(&message), sizeof message});
}

}  // namespace tovarin_emu::preload_protocol
