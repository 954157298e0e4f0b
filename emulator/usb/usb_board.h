// One board as a USB device on a umockdev testbed.
//
// The sysfs entry and descriptors that libusb enumerates, and the usbdevfs ioctls that libusb
// issues on the device node, answered through umockdev's public ioctl handler
// (UMockdevIoctlBase and its handle-ioctl signal).

#pragma once

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "glib_ptr.h"
#include "tovarin_board.h"

namespace tovarin_emu {

class UsbBoard {
  public:
    // The board must outlive this object and is touched only under lock().
    explicit UsbBoard(Board& board);
    ~UsbBoard();
    UsbBoard(const UsbBoard&) = delete;
    UsbBoard& operator=(const UsbBoard&) = delete;

    static constexpr const char* DevNode = "/dev/bus/usb/001/002";

    // Puts the device's sysfs entry and node on the testbed and starts answering the node's
    // ioctls; false, with a message in `error`, when that fails.
    bool attach(UMockdevTestbed* testbed, std::string& error);

    // Ends the waits for transfers; call once the command has exited.
    void stop();

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // How often the host detached the kernel driver from interface 0 (under lock()).
    std::uint32_t kernel_driver_detaches() const { return detaches_; }

  private:
    using Clock = std::chrono::steady_clock;
    using DataPtr = GObjectPtr<UMockdevIoctlData>;

    struct Urb {
        DataPtr urb;                // the client's usbdevfs_urb, resolved at the submit
        DataPtr buffer;             // its data buffer, resolved at the submit; null when empty
        std::uint64_t address = 0;  // where the urb lives in the client, as a discard names it
        std::uint8_t endpoint = 0;
        std::uint32_t length = 0;  // of the buffer
        Clock::time_point submitted;
        std::int32_t status = 0;
        std::uint32_t actual_length = 0;
    };

    // One open device node: what usbfs keeps per file descriptor.
    struct Client {
        UMockdevIoctlClient* ioctl_client = nullptr;  // a reference held until it closes
        bool claimed = false;
        std::deque<Urb> flying;  // submitted, not yet complete
        std::deque<Urb> done;    // complete, waiting to be reaped
        // A reap that found nothing complete while transfers were flying: held back until
        // one completes or `waiting_until`, and answered from the completion thread.
        DataPtr waiting_slot;  // the client's urb pointer that the reap fills
        Clock::time_point waiting_until;
    };

    // What the ioctl returns: value, and errno when value is -1; or nothing yet.
    struct Result {
        long value = 0;
        int error = 0;
        bool deferred = false;
    };
    static constexpr Result Ok{0, 0, false};
    static constexpr Result Deferred{0, 0, true};
    static constexpr Result Fail(int error) { return {-1, error, false}; }

    static void on_client_connected(UMockdevIoctlBase* base, UMockdevIoctlClient* client,
                                    gpointer self);
    static void on_connection_changed(GObject* client, GParamSpec* property, gpointer self);
    static gboolean on_ioctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);

    Result dispatch(unsigned long request, UMockdevIoctlData* arg, Client& client);
    Result claim(UMockdevIoctlData* arg, Client& client);
    Result release(UMockdevIoctlData* arg, Client& client);
    Result get_driver(UMockdevIoctlData* arg, const Client& client);
    Result driver_ioctl(UMockdevIoctlData* arg, const Client& client);
    Result disconnect_claim(UMockdevIoctlData* arg, Client& client);
    Result submit(UMockdevIoctlData* arg, Client& client);
    Result reap(UMockdevIoctlData* arg, Client& client);
    Result discard(UMockdevIoctlData* arg, Client& client);
    int claim_error(std::uint32_t interface) const;

    // Completes what can complete by `now`: sends reach the board, replies reach IN urbs.
    void advance(Client& client, Clock::time_point now);
    void deliver(Urb& urb);
    void fail_urbs();
    // Hands the oldest complete urb to the reap whose urb pointer is `slot`.
    void hand_over(Client& client, UMockdevIoctlData* slot);
    // The completion thread: answers the reaps that wait.
    void serve_waiting_reaps();

    Board& board_;
    GObjectPtr<UMockdevIoctlBase> handler_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a reap began to wait, or stop()
    std::map<UMockdevIoctlClient*, Client> clients_;
    bool driver_bound_;
    std::uint32_t detaches_ = 0;
    bool stopping_ = false;
    std::thread completions_;
};

}  // namespace tovarin_emu
