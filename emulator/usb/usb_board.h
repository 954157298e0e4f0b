#pragma once

// The board model as a USB device on a umockdev testbed: the sysfs entry and descriptors
// that libusb enumerates, and the usbdevfs ioctls that libusb issues on the device node.
// The ioctls reach ioctl() through one of the transports (transports.h).

#include <sys/types.h>
#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "client_memory.h"
#include "tovarin_board.h"

namespace tovarin_emu {

class UsbBoard {
  public:
    static constexpr const char* DevNode = "/dev/bus/usb/001/002";

    struct Urb {
        std::uint64_t address = 0;  // the usbdevfs_urb in the client
        std::uint64_t buffer = 0;
        std::uint32_t buffer_length = 0;
        std::uint8_t endpoint = 0;
        std::int32_t status = 0;
        std::uint32_t actual_length = 0;
        PacketData data{};  // what an IN urb receives
    };

    // One open device node: what usbfs keeps per file descriptor.
    struct Client {
        pid_t pid = 0;  // for direct access to its memory; 0: none
        bool claimed = false;
        std::deque<Urb> flying;  // submitted IN urbs waiting for a reply
        std::deque<Urb> done;    // complete, waiting to be reaped
    };

    // What the ioctl returns to the client: value, and errno when value is -1.
    struct Result {
        long value = 0;
        int error = 0;
    };

    // The board must outlive this object and is touched only under lock().
    explicit UsbBoard(Board& board);

    // Puts the device's sysfs entry and node on the testbed; false, with a message in
    // `error`, when that fails.
    bool add_to(UMockdevTestbed* testbed, std::string& error);

    // One usbdevfs ioctl of `client`, on whichever thread the transport runs.
    Result ioctl(Client& client, unsigned long request, IoctlMemory& memory);

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // How often the host detached the kernel driver from interface 0 (under lock()).
    std::uint32_t kernel_driver_detaches() const { return detaches_; }

  private:
    static constexpr Result Ok{0, 0};
    static constexpr Result Fail(int error) { return {-1, error}; }

    Result dispatch(unsigned long request, IoctlMemory& memory, Client& client,
                    std::unique_lock<std::mutex>& held);
    Result claim(IoctlMemory& memory, Client& client);
    Result release(IoctlMemory& memory, Client& client);
    Result get_driver(IoctlMemory& memory, const Client& client);
    Result driver_ioctl(IoctlMemory& memory, const Client& client);
    Result disconnect_claim(IoctlMemory& memory, Client& client);
    Result submit(IoctlMemory& memory, Client& client);
    Result reap(IoctlMemory& memory, Client& client, std::unique_lock<std::mutex>& held);
    Result discard(IoctlMemory& memory, Client& client);

    // Hands pending replies to IN urbs that are waiting for one.
    void complete_in_urbs(Client& client);
    // After the board has left the bus: what is in flight ends as on an unplugged device.
    void fail_urbs(Client& client);

    Board& board_;
    std::mutex mutex_;
    bool driver_bound_;
    std::uint32_t detaches_ = 0;
};

}  // namespace tovarin_emu
