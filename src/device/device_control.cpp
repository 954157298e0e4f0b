// Status, core start, JTAG slot, bootloader, version and the flash-access step.
#include "device/device_control.h"

#include <cstdio>

#include "device/commands.h"
#include "link/console.h"
#include "link/interrupt.h"
#include "link/sleep.h"
#include "link/usb_connection.h"
#include "link/verbosity.h"

namespace {

// The size the board gives for a slot whose header is erased.
constexpr std::uint32_t EmptySlotSize = 0xFFFFFF;

void set_if_present(int* output, int value) {
    if (output != nullptr) {
        *output = value;
    }
}

}  // namespace

bool flash_access_pending = true;

void reset_device_control() {
    flash_access_pending = true;
}

int cmd_flash_access() {
    if (!flash_access_pending) {
        return 0;
    }
    // A send that failed leaves the access pending: the next flash operation asks again
    // rather than have the board refuse every flash command of the run.
    flash_access_pending = tovarin_writedata(make_request(CMD_FLASH_ACCESS)) < 0;
    // A failed send may still have reached the board, which needs the time either way; only
    // a run that is stopping skips it.
    if (!interrupt_requested()) {
        tovarin_sleep_ms(FlashAccessPause);
    }
    return 0;
}

int tovarin_getstatus(int* spiactive, int* usbcap, int* bricked, int* cfgdone, int* nstatus) {
    for (int* output : {spiactive, usbcap, bricked, cfgdone, nstatus}) {
        set_if_present(output, 0);
    }
    // The board answers a poll only after a status request.
    const bool requested = tovarin_writedata(make_request(CMD_REQUEST_STATUS)) == 0;
    Packet reply = make_request(CMD_POLL);
    if (!requested || exchange(reply, PollReplyTimeout) < 0) {
        report_failure("Read from flash timeout\n");
        return -1;
    }
    const auto& status = reply.payload;
    set_if_present(spiactive, status[0] != 0 ? 1 : 0);
    set_if_present(usbcap, (status[1] & 0x01) != 0 ? 1 : 0);
    set_if_present(bricked, (status[2] & 0xF0) != 0 ? 1 : 0);
    set_if_present(nstatus, status[8]);
    set_if_present(cfgdone, status[9]);
    return 0;
}

int tovarin_startcore(int slot, std::uint32_t* core_bytes) {
    if (debugging()) {
        say("tovarin_startcore: %d\n", slot);
    }
    // The started core owns the flash now, whatever the reply says.
    flash_access_pending = true;
    Packet packet = make_request(CMD_START_CORE, static_cast<std::uint8_t>(slot));
    if (exchange(packet, StartCoreReplyTimeout) < 0) {
        report_failure("Receive timeout (tovarin_startcore)\n");
        return -1;
    }
    const std::uint32_t size = get_be24(packet.payload);
    say("Size of Core: %d\n", static_cast<int>(size));
    if (core_bytes != nullptr) {
        *core_bytes = size;
    }
    if (size == EmptySlotSize) {
        std::fprintf(stderr, "slot %d holds no core\n", slot);
        return -1;
    }
    return 0;
}

int cmd_set_jtagslot(int slot) {
    Packet packet = make_request(CMD_SET_JTAGSLOT);
    packet.payload[0] = static_cast<std::uint8_t>(slot);
    if (exchange(packet, JtagSlotReplyTimeout) < 0) {
        if (verbose() && !interrupt_requested()) {
            say_line("cmd_set_jtagslot read timeout.");
        }
        return -1;
    }
    if (packet.payload[1] != slot) {
        if (verbose()) {
            say_line("cmd_set_jtagslot reply error.");
        }
        return -1;
    }
    return 0;
}

int tovarin_setjtagslot(int slot) {
    const int result = cmd_set_jtagslot(slot);
    if (result == 0) {
        return 0;
    }
    report_failure("setjtagslot COMM ERROR %d\n", result);
    return -1;
}

int cmd_start_bootloader() {
    if (tovarin_writedata(make_request(CMD_START_BOOTLOADER)) < 0) {
        if (verbose() && !interrupt_requested()) {
            say_line("cmd_start_bootloader failed.");
        }
        return -1;
    }
    return 0;
}

int tovarin_getversion(int* first, int* second) {
    set_if_present(first, 0);
    set_if_present(second, 0);
    Packet packet = make_request(CMD_GET_VERSION);
    if (exchange(packet, VersionReplyTimeout, VersionPause) < 0) {
        report_failure("tovarin_getversion timeout\n");
        return -1;
    }
    set_if_present(first, packet.payload[1]);
    set_if_present(second, packet.payload[0]);
    return 0;
}

int tovarin_usb_check() {
    if (usb_connection.hdl == nullptr) {
        return -1;
    }
    int configuration = 0;
    if (libusb_get_configuration(usb_connection.hdl, &configuration) < 0) {
        return -1;
    }
    return tovarin_getversion(nullptr, nullptr) < 0 ? -1 : 0;
}
