// udev events that no monitor is left to take are dropped, not fatal.
//
// umockdev (before 0.19) sends each event by connecting to every monitor socket of the testbed
// and then sending; when the monitor closes in between, as a command exiting while a board
// leaves the bus does, the send fails with ECONNREFUSED and umockdev aborts the emulator. This
// file's sendmsg, which tovarin-emu exports ahead of the C library's, takes that failure, on a
// monitor socket of the testbed alone, for what it is: an event that has nobody to go to.

#pragma once

#include <string>

namespace tovarin_emu {

// The testbed's root directory, whose "event*" sockets are udev monitors. Once, before any
// event is sent.
void deliver_uevents_under(const std::string& root);

}  // namespace tovarin_emu
