// Status, core start, JTAG slot, bootloader, version and the flash-access step.
#include "device/device_control.h"

#include "call/texts.h"
#include "device/exchange.h"
#include "link/sleep.h"
#include "link/transfer.h"
#include "protocol/commands.h"

namespace tovarin::device {

namespace {

// The size the board gives for a slot whose header is erased.
constexpr std::uint32_t EmptySlotSize = 0xFFFFFF;

void set_if_present(int* output, int value) {
    if (output != nullptr) {
        *output = value;
    }
}

}  // namespace

int cmd_flash_access(link::Connection& usb, call::Call& call, FlashAccess& access) {
    if (!access.pending_) {
        return 0;
    }
    // Without the access the board ignores every flash command: an erase would time out and
    // a read would bring nothing. The operation stops before them, and the access stays
    // pending, for the next flash operation to ask again.
    if (link::tovarin_writedata(usb, call, make_request(CMD_FLASH_ACCESS)) < 0) {
        return -1;
    }
    access.pending_ = false;
    link::sleep_ms(FlashAccessPause);
    return 0;
}

int read_status(link::Connection& usb, call::Call& call, tovarin_status& status) {
    status = {};
    // The board answers a poll only after a status request.
    const bool requested =
        link::tovarin_writedata(usb, call, make_request(CMD_REQUEST_STATUS)) == 0;
    Packet reply = make_request(CMD_POLL);
    if (!requested || exchange(usb, call, reply, PollReplyTimeout) < 0) {
        call.report_failure(texts::ReadFromFlashTimeout);
        return -1;
    }
    const auto& bytes = reply.payload;
    status.spiactive = bytes[0] != 0 ? 1 : 0;
    status.usbcap = (bytes[1] & 0x01) != 0 ? 1 : 0;
    status.bricked = (bytes[2] & 0xF0) != 0 ? 1 : 0;
    status.nstatus = bytes[8];
    status.cfgdone = bytes[9];
    return 0;
}

int start_core(link::Connection& usb, call::Call& call, FlashAccess& access, std::uint32_t slot,
               std::uint32_t* core_bytes) {
    call.tell(TOVARIN_LEVEL_DEBUG, texts::StartCoreStarts, static_cast<int>(slot));
    // The started core owns the flash now, whatever the reply says.
    access.pending_ = true;
    Packet packet = make_request(CMD_START_CORE, static_cast<std::uint8_t>(slot));
    if (exchange(usb, call, packet, StartCoreReplyTimeout) < 0) {
        call.report_failure(texts::StartCoreTimeout);
        return -1;
    }
    const std::uint32_t size = get_be24(packet.payload);
    call.tell(TOVARIN_LEVEL_NORMAL, texts::CoreSize, static_cast<int>(size));
    if (core_bytes != nullptr) {
        *core_bytes = size;
    }
    if (size == EmptySlotSize) {
        call.fail(TOVARIN_E_NO_CORE, texts::NoCoreInSlot, static_cast<int>(slot));
        return -1;
    }
    return 0;
}

int cmd_set_jtagslot(link::Connection& usb, call::Call& call, std::uint32_t slot) {
    Packet packet = make_request(CMD_SET_JTAGSLOT);
    packet.payload[0] = static_cast<std::uint8_t>(slot);
    if (exchange(usb, call, packet, JtagSlotReplyTimeout) < 0) {
        if (!call.stopping()) {
            call.tell(TOVARIN_LEVEL_VERBOSE, texts::JtagSlotTimeout);
        }
        return -1;
    }
    if (packet.payload[1] != slot) {
        call.tell(TOVARIN_LEVEL_VERBOSE, texts::JtagSlotReplyError);
        call.fail_silently(TOVARIN_E_REPLY, texts::JtagSlotNotConfirmed);
        return -1;
    }
    return 0;
}

int set_jtag_slot(link::Connection& usb, call::Call& call, std::uint32_t slot) {
    const int result = cmd_set_jtagslot(usb, call, slot);
    if (result == 0) {
        return 0;
    }
    call.report_failure(texts::JtagSlotFailed, result);
    return -1;
}

int cmd_start_bootloader(link::Connection& usb, call::Call& call) {
    if (link::tovarin_writedata(usb, call, make_request(CMD_START_BOOTLOADER)) < 0) {
        if (!call.stopping()) {
            call.tell(TOVARIN_LEVEL_VERBOSE, texts::BootloaderFailed);
        }
        return -1;
    }
    return 0;
}

int read_version(link::Connection& usb, call::Call& call, int* first, int* second) {
    set_if_present(first, 0);
    set_if_present(second, 0);
    Packet packet = make_request(CMD_GET_VERSION);
    if (exchange(usb, call, packet, VersionReplyTimeout, VersionPause) < 0) {
        call.report_failure(texts::VersionTimeout);
        return -1;
    }
    set_if_present(first, packet.payload[1]);
    set_if_present(second, packet.payload[0]);
    return 0;
}

}  // namespace tovarin::device
