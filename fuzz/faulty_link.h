// The link between the tool and the board model, with the input's faults: lost, garbled,
// faked and dropped transfers, and the board leaving the bus once the transfer budget is
// spent. It notes what the checks need to know of what went over it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fake_libusb.h"
#include "fuzz_input.h"

namespace tool_fuzz {

// Enough for one whole-slot read (65,536 transfers) and the rest of a short command line; a
// longer run finds the board gone, which keeps every input to a few dozen milliseconds.
inline constexpr std::size_t TransferBudget = 80'000;

class FaultyLink final : public fake_usb::Device {
  public:
    // Attaches itself to the fake bus in front of `board`.
    FaultyLink(fake_usb::Device& board, std::span<const LinkFault> faults,
               std::optional<std::uint32_t> corrupt_write);
    ~FaultyLink() override;
    FaultyLink(const FaultyLink&) = delete;
    FaultyLink& operator=(const FaultyLink&) = delete;

    // A packet that the board never saw, or a reply that it still holds after the tool gave
    // up on it or took something else for it.
    bool packet_lost() const { return packet_lost_; }
    bool reply_left() const { return reply_left_; }
    // A reply whose bytes the tool had no way to doubt but the board never sent as they are.
    bool data_forged() const { return data_forged_; }
    // How much had been written to the standard output when the flash or the RAM last took a
    // packet that may change it: a read reported at or after that point saw the final bytes.
    off_t last_flash_change() const { return last_flash_change_; }
    off_t last_ram_change() const { return last_ram_change_; }
    // A flash write that the board took covered the corrupt-write address.
    bool corrupted_write() const { return corrupted_write_; }

    int out(std::span<const std::uint8_t> data, unsigned int timeout_ms, int& transferred) override;
    int in(std::span<std::uint8_t> buffer, unsigned int timeout_ms, int& transferred) override;

  private:
    int deliver(std::span<const std::uint8_t> data, unsigned int timeout_ms, int& transferred);
    void follow_write_pointer(std::span<const std::uint8_t> packet);
    int next(const LinkFault*& fault);

    fake_usb::Device& board_;
    std::span<const LinkFault> faults_;
    std::optional<std::uint32_t> corrupt_write_;
    std::size_t transfers_ = 0;
    bool packet_lost_ = false;
    bool reply_left_ = false;
    bool data_forged_ = false;
    off_t last_flash_change_ = -1;
    off_t last_ram_change_ = -1;
    std::uint32_t write_pointer_ = 0;
    bool corrupted_write_ = false;
};

}  // namespace tool_fuzz
