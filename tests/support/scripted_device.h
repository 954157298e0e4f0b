// A device for tests of the packet layer: records what reaches it and answers from a queue.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "fake_libusb.h"
#include "protocol/packet.h"
#include "virtual_clock.h"

// Plays the USB device behind the fake libusb while a test drives the packet layer. Transfers in
// both directions are recorded in order in one list; sends succeed whole, and a read takes the
// next entry of the queue that reply() fills beforehand. An empty queue or an entry without a
// packet makes the read time out, which moves the virtual clock on by the timeout instead of
// waiting.
struct SeenTransfer {
    std::vector<std::uint8_t> data;  // what was sent; empty for reads
    unsigned int timeout_ms = 0;
    bool inbound = false;
};

class ScriptedDevice final : public fake_usb::Device {
  public:
    ScriptedDevice() { fake_usb::attach(this); }
    ~ScriptedDevice() override { fake_usb::attach(nullptr); }
    // A copy's destructor would detach the device that is still in use.
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // Queues a reply; `length` below PacketSize makes it a short one. std::nullopt: no reply
    // (timeout).
    void reply(std::optional<Packet> packet, int length = static_cast<int>(PacketSize)) {
        replies_.push_back({packet, length});
    }

    // Reads before the first send find nothing, as on a board no earlier program left a reply
    // on; the queue then answers the run's requests, not the read that clears the board.
    void hold_replies_until_a_request() { hold_until_request_ = true; }

    const std::vector<SeenTransfer>& seen() const { return seen_; }

    int out(std::span<const std::uint8_t> data, unsigned int timeout_ms,
            int& transferred) override {
        seen_.push_back({{data.begin(), data.end()}, timeout_ms, false});
        hold_until_request_ = false;
        transferred = static_cast<int>(data.size());
        return 0;
    }

    int in(std::span<std::uint8_t> buffer, unsigned int timeout_ms, int& transferred) override {
        seen_.push_back({{}, timeout_ms, true});
        if (hold_until_request_) {
            virtual_clock::advance(timeout_ms);
            return LIBUSB_ERROR_TIMEOUT;
        }
        if (replies_.empty() || !replies_.front().packet) {
            if (!replies_.empty()) {
                replies_.pop_front();
            }
            virtual_clock::advance(timeout_ms);
            return LIBUSB_ERROR_TIMEOUT;
        }
        const Queued next = replies_.front();
        replies_.pop_front();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&*next.packet);
        const auto length =
            std::min<std::size_t>(static_cast<std::size_t>(next.length), buffer.size());
        std::copy_n(bytes, length, buffer.begin());
        transferred = static_cast<int>(length);
        return 0;
    }

  private:
    struct Queued {
        std::optional<Packet> packet;
        int length = static_cast<int>(PacketSize);
    };
    std::deque<Queued> replies_;
    std::vector<SeenTransfer> seen_;
    bool hold_until_request_ = false;
};
