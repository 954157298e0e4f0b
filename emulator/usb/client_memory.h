#pragma once

// Access to the memory of the process behind an emulated ioctl. The ioctl brings only its
// argument value; every structure behind it lives in the client. Where the client's pid is
// known and the kernel permits it, the structures are read and written directly with
// process_vm_readv/process_vm_writev; otherwise they travel over umockdev's socket to the
// client, one round trip each.

#include <sys/types.h>
#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace tovarin_emu {

// One piece of client memory to write before an ioctl completes.
struct ClientWrite {
    std::uint64_t address = 0;
    std::span<const std::uint8_t> bytes;
};

class IoctlMemory {
  public:
    virtual ~IoctlMemory() = default;
    IoctlMemory(const IoctlMemory&) = delete;
    IoctlMemory& operator=(const IoctlMemory&) = delete;

    // Set when the kernel refused direct access, so that the caller stops trying it for
    // this client.
    bool fell_back() const { return fell_back_; }

    // The argument itself (a pointer into the client, or a plain number).
    std::uint64_t arg_value() const { return arg_value_; }

    // The structure of `out.size()` bytes that the argument points to.
    bool read_arg(std::span<std::uint8_t> out);
    // Overwrites `bytes` at `offset` of that structure (read_arg first, with the whole size).
    bool write_arg(std::size_t offset, std::span<const std::uint8_t> bytes);
    // What a pointer inside that structure, at `field_offset`, points to: `address`.
    bool read_pointee(std::size_t field_offset, std::uint64_t address, std::span<std::uint8_t> out);

    // Completes a reap: writes the urb's fields and received data and stores the urb's
    // address in the pointer that the argument points to.
    struct Reap {
        std::uint64_t urb_address = 0;
        std::size_t urb_size = 0;  // sizeof(usbdevfs_urb)
        std::span<const ClientWrite> urb_fields;
        std::size_t buffer_field_offset = 0;
        std::uint64_t buffer_address = 0;
        std::span<const std::uint8_t> buffer_bytes;
    };
    bool reap(const Reap& reap);

  protected:
    // `pid` 0: no direct access.
    IoctlMemory(std::uint64_t arg_value, pid_t pid) : arg_value_(arg_value), pid_(pid) {}

    // The same without direct access.
    virtual bool indirect_read_arg(std::span<std::uint8_t> out) = 0;
    virtual bool indirect_write_arg(std::size_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual bool indirect_read_pointee(std::size_t field_offset, std::uint64_t address,
                                       std::span<std::uint8_t> out) = 0;
    virtual bool indirect_reap(const Reap& reap, std::span<const std::uint8_t> pointer) = 0;

  private:
    enum class Direct { done, failed, refused };
    Direct direct_read(std::uint64_t address, std::span<std::uint8_t> out) const;
    Direct direct_write(std::span<const ClientWrite> writes) const;
    // done/failed as they are; nullopt after a refusal, when the indirect way follows.
    std::optional<bool> settle(Direct outcome);

    std::uint64_t arg_value_;
    pid_t pid_;
    bool fell_back_ = false;
};

// The ioctl as umockdev's UMockdevIoctlBase hands it over; indirect access resolves the
// client's structures through umockdev and writes them back when the ioctl completes.
class UmockdevIoctlMemory final : public IoctlMemory {
  public:
    UmockdevIoctlMemory(UMockdevIoctlData* arg, pid_t pid);
    ~UmockdevIoctlMemory() override;

  private:
    bool indirect_read_arg(std::span<std::uint8_t> out) override;
    bool indirect_write_arg(std::size_t offset, std::span<const std::uint8_t> bytes) override;
    bool indirect_read_pointee(std::size_t field_offset, std::uint64_t address,
                               std::span<std::uint8_t> out) override;
    bool indirect_reap(const Reap& reap, std::span<const std::uint8_t> pointer) override;
    UMockdevIoctlData* resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t size);

    UMockdevIoctlData* arg_;
    UMockdevIoctlData* arg_struct_ = nullptr;   // resolved, when used
    std::vector<UMockdevIoctlData*> resolved_;  // references to drop
};

// The ioctl as it arrives on the socket of umockdev's preload library; indirect access asks
// the library on that socket to read or write the client's memory.
class SocketIoctlMemory final : public IoctlMemory {
  public:
    SocketIoctlMemory(int socket, std::uint64_t arg_value, pid_t pid)
        : IoctlMemory(arg_value, pid), socket_(socket) {}

  private:
    bool indirect_read_arg(std::span<std::uint8_t> out) override;
    bool indirect_write_arg(std::size_t offset, std::span<const std::uint8_t> bytes) override;
    bool indirect_read_pointee(std::size_t field_offset, std::uint64_t address,
                               std::span<std::uint8_t> out) override;
    bool indirect_reap(const Reap& reap, std::span<const std::uint8_t> pointer) override;
    bool read(std::uint64_t address, std::span<std::uint8_t> out);
    bool write(std::uint64_t address, std::span<const std::uint8_t> bytes);

    int socket_;
};

// Finds the pid behind a connection that umockdev accepted: the socket among this process's
// descriptors that was not there at the previous look, and its SO_PEERCRED.
class PeerFinder {
  public:
    // 0 when no single new peer can be named.
    pid_t newest_peer();

  private:
    std::set<ino_t> known_;
};

}  // namespace tovarin_emu
