// Erasing and programming whole sectors of the flash.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "call/call.h"
#include "device/device_control.h"
#include "link/progress.h"
#include "link/usb_connection.h"

namespace tovarin::flash {

class UnfinishedRange;

// Erases the sectors that [address, address + data.size()) covers and programs them from
// `data`, then erased bytes to the sector boundary; the range must lie within the flash and
// begin on a sector. From the first erase on, the range is unfinished until the last chunk.
int write_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                device::FlashAccess& access, UnfinishedRange& unfinished,
                std::span<const std::uint8_t> data, std::uint32_t address);
// Erases whole 64 KiB sectors without programming anything; the same checks of the range.
int erase_flash(link::Connection& usb, call::Call& call, link::ProgressMeter& meter,
                device::FlashAccess& access, UnfinishedRange& unfinished, std::uint32_t size,
                std::uint32_t address);
int cmd_set_writeaddr(link::Connection& usb, call::Call& call, std::uint32_t address);

// The flash layer's record: a flash range that a change began and has not finished. Read by
// signal handlers, so it is lock-free.
class UnfinishedRange {
  public:
    // From the first erase on, a stop leaves [first, last] half-changed.
    void begin(std::uint32_t first, std::uint32_t last) {
        first_.store(first);
        last_.store(last);
        begun_.store(1);
    }
    void clear() { begun_.store(0); }
    // True with the range while one is unfinished.
    bool get(std::uint32_t& first, std::uint32_t& last) const {
        if (begun_.load() == 0) {
            return false;
        }
        first = first_.load();
        last = last_.load();
        return true;
    }

  private:
    std::atomic<int> begun_{0};
    std::atomic<std::uint32_t> first_{0};
    std::atomic<std::uint32_t> last_{0};
    static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
};

}  // namespace tovarin::flash
