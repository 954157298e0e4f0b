// The board model as a device on the fake bus.
#include "board_on_fake_bus.h"

#include <algorithm>

#include "virtual_clock.h"

// Carries packets between the fake libusb and the board model. The constructor turns bus-level
// faults into script settings before it attaches; out then hands a complete packet to the board,
// and in takes a waiting reply. Both check first that the board is still present.
BoardOnFakeBus::BoardOnFakeBus(tovarin_emu::BoardConfig config, tovarin_emu::Faults faults)
    : board_(config, faults) {
    fake_usb::Script& script = fake_usb::script();
    const tovarin_emu::Faults& f = board_.faults();
    if (f.absent) {
        script.devices.clear();
    }
    if (f.refuse_claim) {
        script.claim_result = LIBUSB_ERROR_BUSY;
    }
    if (f.kernel_driver_bound) {
        script.kernel_driver_active = 1;
    }
    if (f.deny_access) {
        for (fake_usb::BusDevice& device : script.devices) {
            device.open_result = LIBUSB_ERROR_ACCESS;
        }
    }
    fake_usb::attach(this);
}

BoardOnFakeBus::~BoardOnFakeBus() {
    fake_usb::attach(nullptr);
}

int BoardOnFakeBus::out(std::span<const std::uint8_t> data, unsigned int /*timeout_ms*/,
                        int& transferred) {
    if (!board_.present()) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // A negative count is a failed send. A count below the packet's size still returns 0, as 20 of
    // 34 does, so the caller must look at `transferred`.
    const std::int64_t moved = board_.transfer_out(data);
    if (moved < 0) {
        return LIBUSB_ERROR_IO;
    }
    transferred = static_cast<int>(moved);
    if (moved < static_cast<std::int64_t>(data.size())) {
        return 0;  // cut short on the way: the board never sees it
    }
    if (!board_.receive(data, virtual_clock::now_ms())) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    return 0;
}

int BoardOnFakeBus::in(std::span<std::uint8_t> buffer, unsigned int timeout_ms, int& transferred) {
    if (!board_.present()) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const auto reply = board_.take_reply();
    if (!reply) {
        // An unanswered read costs its whole timeout, in virtual time.
        virtual_clock::advance(timeout_ms);
        board_.read_gave_up();
        return LIBUSB_ERROR_TIMEOUT;
    }
    // A reply longer than the buffer is truncated to fit.
    const std::size_t length = std::min<std::size_t>(reply->length, buffer.size());
    std::copy_n(reply->bytes.begin(), length, buffer.begin());
    transferred = static_cast<int>(length);
    return 0;
}
