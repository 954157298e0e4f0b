// One board as a USB device on a umockdev testbed.
//
// The usbdevfs ioctls that libusb issues on the device node, answered through umockdev's public
// ioctl handler (UMockdevIoctlBase and its handle-ioctl signal). The bus (bus.h) puts the
// device's entry on the testbed and takes it off.

#pragma once

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command_signal.h"
#include "glib_ptr.h"
#include "tovarin_board.h"
#include "usb_identity.h"

namespace tovarin_emu {

class UsbBoard {
  public:
    // Board `number` (from 1) of the bus, on port 1-`number`, with the USB serial number string
    // `serial` (empty: none). Each transfer on an endpoint completes no earlier than `frame`
    // after the previous one there. The board must outlive this object and is touched only
    // under lock().
    UsbBoard(Board& board, unsigned number, std::chrono::microseconds frame, std::string serial);
    ~UsbBoard();
    UsbBoard(const UsbBoard&) = delete;
    UsbBoard& operator=(const UsbBoard&) = delete;

    unsigned number() const { return number_; }
    const std::string& port() const { return port_; }  // "1-1"
    const UsbIdentity& identity() const { return identity_; }
    // The node of the board's device while it is on the bus, else of its last one:
    // "/dev/bus/usb/001/002".
    std::string node();

    // What the bus does with the board, from the main loop's thread (see bus.h). The handler
    // answers the ioctls of every node the bus attaches it to.
    UMockdevIoctlBase* handler() const { return handler_.get(); }
    // The board is on the bus now as device `device`; plugged in again, it starts as at
    // power-up. Only the nodes of this device are answered from now on.
    void plugged(unsigned device);
    // The board is off the bus: what is in flight fails, and every open node of it answers
    // ENODEV from now on, as usbfs does for a device that is gone.
    void pulled();
    // Whether the board answers on the bus: plugged in and not gone by itself.
    bool answering();
    // Called, under lock(), when the board leaves the bus by itself (the bootloader command, an
    // injected disconnect). It must not call back into this object.
    void on_leaving(std::function<void()> callback);

    // Signals for the command at packets of this board; set before the command runs.
    void signal_command(std::vector<CommandSignal> plan) { signals_ = std::move(plan); }

    // Ends the waits for transfers; call once the command has exited.
    void stop();

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // How often the host detached the kernel driver from interface 0 (under lock()).
    std::uint32_t kernel_driver_detaches() const { return detaches_; }
    // How often a host released interface 0 it had claimed (under lock()).
    std::uint32_t interface_releases() const { return releases_; }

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
        std::uint32_t generation = 0;  // the plugging of the board it opened; 0: none
        std::deque<Urb> flying;        // submitted, not yet complete
        std::deque<Urb> done;          // complete, waiting to be reaped
        // An ioctl answered later, from the completion thread: a reap that found nothing
        // complete while transfers were flying (until one completes or `waiting_until`), or a
        // claim of an interface held by a node that may just have been closed.
        enum class Waiting { nothing, reap, claim };
        Waiting waiting = Waiting::nothing;
        DataPtr waiting_slot;  // a reap's urb pointer, which it fills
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
    static gboolean on_ioctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);

    Result dispatch(unsigned long request, UMockdevIoctlData* arg, Client& client);
    Result claim(UMockdevIoctlData* arg, Client& client);
    Result release(UMockdevIoctlData* arg, Client& client);
    Result get_driver(UMockdevIoctlData* arg, const Client& client);
    Result driver_ioctl(UMockdevIoctlData* arg, const Client& client);
    Result disconnect_claim(UMockdevIoctlData* arg, Client& client);
    Result submit(UMockdevIoctlData* arg, Client& client);
    Result submit_control(Urb urb, Client& client);
    Result control(UMockdevIoctlData* arg, const Client& client);
    Result reap(UMockdevIoctlData* arg, Client& client);
    Result discard(UMockdevIoctlData* arg, Client& client);
    int claim_error(std::uint32_t interface, const Client& client) const;
    // Whether the node the client opened belongs to the board as it is on the bus now.
    bool live(const Client& client) const;

    // Completes what can complete by `now`: sends reach the board, replies reach IN urbs, each
    // at the pace of its endpoint.
    void advance(Client& client, Clock::time_point now);
    // When the next of the client's urbs can complete, if one can without more from the host.
    std::optional<Clock::time_point> next_completion(const Client& client) const;
    Clock::time_point ready_at(const Urb& urb) const;
    void deliver(Urb& urb);
    void fail_urbs();
    // Hands the oldest complete urb to the reap whose urb pointer is `slot`.
    void hand_over(Client& client, UMockdevIoctlData* slot);
    // Drops the clients whose node has been closed (or whose process has ended): usbfs then
    // releases what that file held.
    void forget_closed_clients();
    // The completion thread: answers the ioctls that wait.
    void serve_waiting();
    // The answer to a waiting ioctl if it can be given at `now`.
    std::optional<Result> answer(Client& client, Clock::time_point now);
    std::optional<Clock::time_point> next_wake(const Client& client) const;

    Board& board_;
    const unsigned number_;
    const std::string port_;
    const UsbIdentity identity_;
    const Clock::duration frame_;
    std::string node_;
    bool plugged_ = false;
    std::uint32_t generation_ = 0;  // pluggings so far
    std::function<void()> on_leaving_;
    Clock::time_point last_out_{};     // when the last send completed, on the frame grid
    Clock::time_point last_in_{};      // the same for the last reply
    Clock::time_point reply_since_{};  // when the send that made the pending reply completed
    GObjectPtr<UMockdevIoctlBase> handler_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a reap began to wait, or stop()
    std::map<UMockdevIoctlClient*, Client> clients_;
    const Client* owner_ = nullptr;  // the open node that has claimed interface 0
    bool driver_bound_;
    std::uint32_t detaches_ = 0;
    std::uint32_t releases_ = 0;
    bool stopping_ = false;
    std::vector<CommandSignal> signals_;
    std::thread completions_;
};

}  // namespace tovarin_emu
