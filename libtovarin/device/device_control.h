// Status, core start, JTAG slot, bootloader, version and the flash-access step.
#pragma once

#include <cstdint>

#include "call/call.h"
#include "link/usb_connection.h"

namespace tovarin::device {

class FlashAccess;

// Asks the board for its flash, once while the access is pending; -1 when the request could
// not be sent (the failure is recorded, and the access stays pending).
int cmd_flash_access(link::Connection& usb, call::Call& call, FlashAccess& access);
int read_status(link::Connection& usb, call::Call& call, tovarin_status& status);
// `core_bytes`, when given, gets the size of the started core that the board reports. The
// started core owns the flash: the next flash operation asks for it again.
int start_core(link::Connection& usb, call::Call& call, FlashAccess& access, std::uint32_t slot,
               std::uint32_t* core_bytes = nullptr);
int cmd_set_jtagslot(link::Connection& usb, call::Call& call, std::uint32_t slot);
// cmd_set_jtagslot, and the failure's line when the board does not confirm the slot.
int set_jtag_slot(link::Connection& usb, call::Call& call, std::uint32_t slot);
int cmd_start_bootloader(link::Connection& usb, call::Call& call);
// The two version bytes, each where an output is given: payload byte 1, then byte 0.
int read_version(link::Connection& usb, call::Call& call, int* first, int* second);

// The device layer's record: whether the next flash operation must first ask for the flash.
// Pending when the board is opened and after a core start.
class FlashAccess {
  private:
    friend int cmd_flash_access(link::Connection&, call::Call&, FlashAccess&);
    friend int start_core(link::Connection&, call::Call&, FlashAccess&, std::uint32_t,
                          std::uint32_t*);

    bool pending_ = true;
};

}  // namespace tovarin::device
