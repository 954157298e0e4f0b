// The emulated bus: boards put on a umockdev testbed and taken off it, with the device
// numbers a USB bus gives, while the command runs.
//
// Plugging a board in adds its sysfs entry and node and sends udev's "add" event; pulling it
// out sends "remove" and takes them away, so that libusb's device list and hotplug callbacks,
// and udev monitors, see what they would see on a real bus. umockdev sends events only from a
// process under its preload library, which is why tovarin-emu runs under it too.

#pragma once

#include <umockdev.h>

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usb_board.h"
#include "usb_identity.h"

namespace tovarin_emu {

class Bus {
  public:
    // Device numbers up to `reserved` belong to the boards on the bus from the start (board K
    // is device K + 1); boards plugged in later get the next free ones after them, in turn, as
    // a USB bus hands them out.
    Bus(UMockdevTestbed* testbed, unsigned reserved);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // On the main loop's thread, as all of the following.
    // Puts the board on the bus as device `device`: at the start.
    bool plug_as(UsbBoard& board, unsigned device, std::string& error);
    // Plugs the board in with the next device number; nothing when it is on the bus already.
    bool plug(UsbBoard& board, std::string& error);
    // Pulls the board out; nothing when it is off the bus.
    void unplug(UsbBoard& board);

    // From any thread: the board left the bus by itself; the main loop takes its entry away.
    void left(UsbBoard& board);

  private:
    static gboolean take_away_left(gpointer self);
    unsigned next_device();

    UMockdevTestbed* testbed_;
    std::array<bool, LastDevice + 1> in_use_{};
    unsigned last_given_;
    std::map<UsbBoard*, unsigned> devices_;     // the boards whose entry is on the testbed
    std::map<std::string, UsbBoard*> handled_;  // the nodes whose ioctls a board answers

    std::mutex mutex_;  // guards what follows: the boards that left by themselves
    std::vector<UsbBoard*> left_;
    guint idle_ = 0;
};

}  // namespace tovarin_emu
