/*
 * Client memory is reached first by process_vm_readv or process_vm_writev while pid_ is set, and
 * otherwise through the virtual indirect_ methods. A refusal by the kernel clears pid_, so the
 * same call and later ones on that object go the indirect way, whereas an ordinary failure goes
 * back to the caller without a second attempt. One subclass resolves the structures through
 * umockdev, from the argument downwards; the other sends requests over a socket. PeerFinder stands
 * apart and compares this process's sockets between calls to name a client's pid.
 */
#include "client_memory.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "preload_protocol.h"

namespace tovarin_emu {
namespace {

constexpr std::size_t MaxWrites = 8;  // per process_vm_writev call; a reap needs five

// These errors close the direct way as a whole: no permission, no such system call, or no process
// visible under that pid. Others, such as EFAULT for a bad address, concern one access only and
// must not cause a fallback.
bool refusal(int error) {
    return error == EPERM || error == ENOSYS || error == ESRCH;
}

}  // namespace

// ---- Direct access, shared ------------------------------------------------------------

IoctlMemory::Direct IoctlMemory::direct_read(std::uint64_t address,
                                             std::span<std::uint8_t> out) const {
    const iovec local{out.data(), out.size()};
    const iovec remote{reinterpret_cast<void*>(address), out.size()};
    const ssize_t got = process_vm_readv(pid_, &local, 1, &remote, 1, 0);
    if (got == static_cast<ssize_t>(out.size())) {
        return Direct::done;
    }
    // A short transfer has got >= 0 and counts as failed. The sign is tested first because errno
    // means something only after a negative result.
    return got < 0 && refusal(errno) ? Direct::refused : Direct::failed;
}

// Gathers the pieces into one system call, in the order given. Empty pieces do not count towards
// MaxWrites. After a failure, earlier pieces may already be in the client.
IoctlMemory::Direct IoctlMemory::direct_write(std::span<const ClientWrite> writes) const {
    std::array<iovec, MaxWrites> local{};
    std::array<iovec, MaxWrites> remote{};
    std::size_t count = 0;
    std::size_t total = 0;
    for (const ClientWrite& write : writes) {
        if (write.bytes.empty()) {
            continue;
        }
        if (count == MaxWrites) {
            return Direct::failed;
        }
        // process_vm_writev never writes through its local vector; the cast only satisfies
        // the shared iovec type.
        local[count] = {const_cast<std::uint8_t*>(write.bytes.data()), write.bytes.size()};
        remote[count] = {reinterpret_cast<void*>(write.address), write.bytes.size()};
        total += write.bytes.size();
        ++count;
    }
    const ssize_t put = process_vm_writev(pid_, local.data(), count, remote.data(), count, 0);
    if (put == static_cast<ssize_t>(total)) {
        return Direct::done;
    }
    return put < 0 && refusal(errno) ? Direct::refused : Direct::failed;
}

std::optional<bool> IoctlMemory::settle(Direct outcome) {
    switch (outcome) {
        case Direct::done:
            return true;
        case Direct::failed:
            return false;
        case Direct::refused:
            break;
    }
    // The kernel does not let us at the client (ptrace rules, seccomp): indirect from now on.
    pid_ = 0;
    fell_back_ = true;
    return std::nullopt;
}

bool IoctlMemory::read_arg(std::span<std::uint8_t> out) {
    if (pid_ > 0) {
        // The condition tests whether an outcome is present, not whether it is true: a failed read
        // returns false here, and only a refusal falls through to the indirect read.
        if (const std::optional<bool> done = settle(direct_read(arg_value_, out))) {
            return *done;
        }
    }
    return indirect_read_arg(out);
}

bool IoctlMemory::write_arg(std::size_t offset, std::span<const std::uint8_t> bytes) {
    if (pid_ > 0) {
        const ClientWrite write{arg_value_ + offset, bytes};
        if (const std::optional<bool> done = settle(direct_write({&write, 1}))) {
            return *done;
        }
    }
    return indirect_write_arg(offset, bytes);
}

bool IoctlMemory::read_pointee(std::size_t field_offset, std::uint64_t address,
                               std::span<std::uint8_t> out) {
    // With nothing to read the address is not looked at, so it may even be null.
    if (out.empty()) {
        return true;
    }
    if (pid_ > 0) {
        if (const std::optional<bool> done = settle(direct_read(address, out))) {
            return *done;
        }
    }
    return indirect_read_pointee(field_offset, address, out);
}

bool IoctlMemory::reap(const Reap& reap) {
    std::array<std::uint8_t, sizeof reap.urb_address> pointer{};
    std::memcpy(pointer.data(), &reap.urb_address, pointer.size());
    if (pid_ > 0) {
        std::array<ClientWrite, MaxWrites> writes{};
        // The buffer and the caller's pointer take two of the eight places: six fields fit (6 + 2
        // = 8), seven are rejected before anything is written.
        if (reap.urb_fields.size() + 2 > writes.size()) {
            return false;
        }
        std::size_t count = 0;
        writes[count++] = {reap.buffer_address, reap.buffer_bytes};
        for (const ClientWrite& field : reap.urb_fields) {
            writes[count++] = field;
        }
        // The pointer comes last, so a transfer that stops before it leaves the caller's pointer
        // as it was.
        writes[count++] = {arg_value_, pointer};
        if (const std::optional<bool> done = settle(direct_write({writes.data(), count}))) {
            return *done;
        }
    }
    return indirect_reap(reap, pointer);
}

// ---- Through umockdev's UMockdevIoctlData ---------------------------------------------

UmockdevIoctlMemory::UmockdevIoctlMemory(UMockdevIoctlData* arg, pid_t pid)
    : IoctlMemory(
          [arg] {
              // Taken now: resolving replaces the pointer in arg->data by a local one.
              std::uint64_t value = 0;
              // A negative data_len is raised to 0 before the conversion to size_t, which would
              // otherwise make it huge. At most 8 bytes are copied; with a data_len of 4 the other
              // four stay zero.
              std::memcpy(
                  &value, arg->data,
                  std::min(sizeof value, static_cast<std::size_t>(std::max(arg->data_len, 0))));
              return value;
          }(),
          pid),
      arg_(arg) {}

// Drops the references that resolve() collected. arg_ is not among them and is not released here.
UmockdevIoctlMemory::~UmockdevIoctlMemory() {
    for (UMockdevIoctlData* data : resolved_) {
        g_object_unref(data);
    }
}

// A null parent gives null, so callers can pass on an earlier result unchecked.
UMockdevIoctlData* UmockdevIoctlMemory::resolve(UMockdevIoctlData* parent, std::size_t offset,
                                                std::size_t size) {
    if (parent == nullptr) {
        return nullptr;
    }
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(parent, offset, size, nullptr);
    if (data != nullptr) {
        resolved_.push_back(data);
    }
    return data;
}

bool UmockdevIoctlMemory::indirect_read_arg(std::span<std::uint8_t> out) {
    // The structure is resolved once and then reused, so the first size sets the limit for later
    // reads and writes.
    if (arg_struct_ == nullptr) {
        arg_struct_ = resolve(arg_, 0, out.size());
    }
    if (arg_struct_ == nullptr || static_cast<std::size_t>(arg_struct_->data_len) < out.size()) {
        return false;
    }
    std::memcpy(out.data(), arg_struct_->data, out.size());
    return true;
}

bool UmockdevIoctlMemory::indirect_write_arg(std::size_t offset,
                                             std::span<const std::uint8_t> bytes) {
    // Still null when no indirect read_arg came before. It is then resolved only to the end of
    // this piece: 4 bytes at offset 8 resolve 12 bytes, and a later piece at offset 12 fails the
    // length check.
    if (arg_struct_ == nullptr) {
        arg_struct_ = resolve(arg_, 0, offset + bytes.size());
    }
    if (arg_struct_ == nullptr ||
        static_cast<std::size_t>(arg_struct_->data_len) < offset + bytes.size()) {
        return false;
    }
    // umockdev writes it back to the client when the ioctl completes.
    std::memcpy(arg_struct_->data + offset, bytes.data(), bytes.size());
    return true;
}

// umockdev follows the pointer at field_offset itself, so the address is unused. This needs the
// arg_struct_ of an earlier indirect call; while it is null the read fails.
bool UmockdevIoctlMemory::indirect_read_pointee(std::size_t field_offset, std::uint64_t,
                                                std::span<std::uint8_t> out) {
    UMockdevIoctlData* data = resolve(arg_struct_, field_offset, out.size());
    if (data == nullptr || static_cast<std::size_t>(data->data_len) < out.size()) {
        return false;
    }
    std::memcpy(out.data(), data->data, out.size());
    return true;
}

bool UmockdevIoctlMemory::indirect_reap(const Reap& reap, std::span<const std::uint8_t> pointer) {
    // Point the caller's pointer at the urb, then resolve the urb through it, so that the
    // write-back at completion puts all three into the client in the client's terms.
    UMockdevIoctlData* slot = resolve(arg_, 0, pointer.size());
    if (slot == nullptr || static_cast<std::size_t>(slot->data_len) < pointer.size()) {
        return false;
    }
    std::memcpy(slot->data, pointer.data(), pointer.size());
    UMockdevIoctlData* urb = resolve(slot, 0, reap.urb_size);
    if (urb == nullptr || static_cast<std::size_t>(urb->data_len) < reap.urb_size) {
        return false;
    }
    for (const ClientWrite& field : reap.urb_fields) {
        // Turns a client address into a position in the resolved copy: a field at 0x7010 of a urb
        // at 0x7000 lands at offset 0x10.
        const std::uint64_t offset = field.address - reap.urb_address;
        if (offset + field.bytes.size() > reap.urb_size) {
            return false;
        }
        std::memcpy(urb->data + offset, field.bytes.data(), field.bytes.size());
    }
    if (!reap.buffer_bytes.empty()) {
        // Resolved through the pointer field inside the urb, so buffer_address plays no part here.
        UMockdevIoctlData* buffer =
            resolve(urb, reap.buffer_field_offset, reap.buffer_bytes.size());
        if (buffer == nullptr) {
            return false;
        }
        std::memcpy(buffer->data, reap.buffer_bytes.data(), reap.buffer_bytes.size());
    }
    return true;
}

// ---- Through the preload library's socket ---------------------------------------------

bool SocketIoctlMemory::read(std::uint64_t address, std::span<std::uint8_t> out) {
    using namespace preload_protocol;
    // The answer is the bare bytes, exactly out.size() of them. If the request cannot be sent,
    // nothing is awaited.
    return send_message(socket_, {ReadMemory, address, out.size()}) && receive_all(socket_, out);
}

bool SocketIoctlMemory::write(std::uint64_t address, std::span<const std::uint8_t> bytes) {
    using namespace preload_protocol;
    // Success means that the header and the bytes were sent; no reply is read. An empty write
    // sends no message.
    return bytes.empty() || (send_message(socket_, {WriteMemory, address, bytes.size()}) &&
                             send_all(socket_, bytes));
}

bool SocketIoctlMemory::indirect_read_arg(std::span<std::uint8_t> out) {
    return read(arg_value(), out);
}

bool SocketIoctlMemory::indirect_write_arg(std::size_t offset,
                                           std::span<const std::uint8_t> bytes) {
    return write(arg_value() + offset, bytes);
}

bool SocketIoctlMemory::indirect_read_pointee(std::size_t, std::uint64_t address,
                                              std::span<std::uint8_t> out) {
    return read(address, out);
}

// Keeps the order of the direct way, with the pointer last. The first failed write ends the reap,
// but earlier ones have already been sent.
bool SocketIoctlMemory::indirect_reap(const Reap& reap, std::span<const std::uint8_t> pointer) {
    if (!write(reap.buffer_address, reap.buffer_bytes)) {
        return false;
    }
    for (const ClientWrite& field : reap.urb_fields) {
        if (!write(field.address, field.bytes)) {
            return false;
        }
    }
    return write(arg_value(), pointer);
}

// ---- Peers of umockdev's sockets ------------------------------------------------------

pid_t PeerFinder::newest_peer() {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/fd"), closedir);
    // known_ stays as it was, so the next look still compares with the last complete one.
    if (!dir) {
        return 0;
    }
    const pid_t self = getpid();
    std::set<ino_t> present;
    std::set<pid_t> peers;
    while (const dirent* entry = readdir(dir.get())) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor of this directory listing
        // itself.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir.get())) {
            continue;
        }
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        // Sockets are told apart by inode, since descriptor numbers are reused. Known ones are
        // recorded too, or they would seem new at the next look.
        present.insert(st.st_ino);
        if (known_.contains(st.st_ino)) {
            continue;
        }
        ucred cred{};
        socklen_t length = sizeof cred;
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
            cred.pid > 0 && cred.pid != self) {
            peers.insert(cred.pid);
        }
    }
    // Replaced rather than merged, so closed sockets are forgotten. New sockets become known even
    // when no pid can be named, and are not considered again while they stay open.
    known_ = std::move(present);
    // Several new sockets of one process count once: {4100} gives 4100, while {4100, 4200} is
    // ambiguous and gives 0.
    return peers.size() == 1 ? *peers.begin() : 0;
}

}  // namespace tovarin_emu
