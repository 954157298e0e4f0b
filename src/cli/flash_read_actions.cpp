// The actions that read the flash, and --info with the status snapshot.
#include <array>
#include <cstdio>

#include "cli/actions.h"
#include "cli/console_reports.h"
#include "cli/files.h"
#include "cli/json_report.h"
#include "cli/numbers.h"
#include "cli/output_file.h"
#include "device/device_control.h"
#include "flash/flash_read.h"
#include "flash/geometry.h"
#include "link/console.h"
#include "link/interrupt.h"
#include "link/progress.h"
#include "link/usb_connection.h"

namespace {

constexpr std::uint32_t DefaultDumpLength = 256;
constexpr std::uint32_t NoHeaderRead = 0xFFFFFFFF;  // above any 24-bit slot length

// Reads `size` bytes from `state.address` through the file buffer into the named file. The output
// is opened first, so a name that cannot be used ends the run before any flash is read.
ActionResult read_flash_into_file(DriverState& state, const char* name, std::uint32_t size) {
    json_field("file", name);
    OutputFile file;
    if (!open_output(name, file)) {
        return file_failure(name);
    }
    say("getting '%s' (%d bytes from %08x.)...\n", name, static_cast<int>(size), state.address);
    progress_label = "Reading Flash";
    std::uint32_t received = 0;
    const bool read_ok = tovarin_readflash(state.file_buffer, size, state.address, &received) == 0;
    // The progress line may be cut off midway; ending it lets later messages start on a line of
    // their own.
    if (!read_ok) {
        progress_end_line();
    }
    // Only what came from the board goes into the file: a short file, never stale bytes.
    const bool written =
        finish_output(file, std::span(state.file_buffer).first(received), read_ok, state.length);
    // Reported after finish_output, because that call is handed both `state.length` and the file
    // whose partial name is shown here.
    json_read_fields(state.address, state.length, file.partial_name());
    return read_ok && written ? ActionResult::done : ActionResult::failed;
}

// 0 when every header could be read; an empty slot is not a failure.
int print_info(const DeviceStatus& status) {
    if (status.read) {
        json_object_field("status", {{"spiactive", status.spiactive},
                                     {"usbcap", status.usbcap},
                                     {"bricked", status.bricked},
                                     {"cfgdone", status.cfgdone},
                                     {"nstatus", status.nstatus}});
        say("spiactive: %d usbcap: %d bricked: %d cfgdone: %02x nstatus: %02x\n", status.spiactive,
            status.usbcap, status.bricked, status.cfgdone, status.nstatus);
    } else {
        json_field("status", nullptr);
        say_line("status: unreadable");
    }
    int result = 0;
    for (std::uint32_t slot = 0; slot < SlotCount; ++slot) {
        // The sentinel separates two kinds of failure below: still 0xFFFFFFFF means no header
        // arrived, any other value means one was read but lists no core. Even a 24-bit length of
        // all ones, 0xFFFFFF, differs from it.
        std::uint32_t size = NoHeaderRead;
        // Both the console line and the report read up to the first zero, so a name has at most
        // three characters and the fourth byte must stay zero.
        std::array<char, 4> name{};
        // A board that has gone, or a run the user stopped, has no more headers to give.
        if (usb_connection.board_left || interrupt_requested()) {
            // Slots already listed stay in the report, but the result is a failure even if all of
            // them were readable.
            return -1;
        }
        if (tovarin_getcoreinfo(slot, &size, name) == 0) {
            say("core %2d: %32s %7d bytes\n", static_cast<int>(slot), name.data(),
                static_cast<int>(size));
            json_list_item("slots", {{"slot", slot},
                                     {"state", "core"},
                                     {"name", std::string_view(name.data())},
                                     {"bytes", size}});
        } else if (size == NoHeaderRead) {
            // Not "empty": nothing is known about a slot whose header never arrived.
            say("core %2d: unreadable\n", static_cast<int>(slot));
            // The loop goes on, so one unreadable slot does not hide the ones after it; the
            // failure is kept for the return value.
            result = -1;
            json_list_item("slots", {{"slot", slot}, {"state", "unreadable"}});
        } else {
            say("core %2d: empty\n", static_cast<int>(slot));
            json_list_item("slots", {{"slot", slot}, {"state", "empty"}});
        }
    }
    return result;
}

}  // namespace

ActionResult action_readslot(DriverState& state, Arguments& args) {
    const std::uint32_t slot = accepted_number(args.take());
    state.address = slot_address(slot);
    json_field("slot", slot);
    const char* name = args.take();
    // The whole slot is read, however short its core is, so the file also carries the ROM and
    // whatever follows it.
    return read_flash_into_file(state, name, SlotSize);
}

ActionResult action_readimage(DriverState& state, Arguments& args) {
    // The entire flash passes through the file buffer in one read, so the lent buffer must hold at
    // least FlashSize bytes.
    return read_flash_into_file(state, args.take(), FlashSize);
}

ActionResult action_dumpflash(DriverState& state, Arguments& /*args*/) {
    // A length of 0 stands for the default of 256 bytes, which is also stored in the state.
    if (state.length == 0) {
        state.length = DefaultDumpLength;
    }
    progress_label = "Reading Flash";
    std::uint32_t received = 0;
    const bool read_ok =
        tovarin_readflash(state.file_buffer, state.length, state.address, &received) == 0;
    // Whatever arrived is shown even after a failed read: if 100 of 256 bytes came, those 100 are
    // dumped and the action still fails.
    hexdump(state.file_buffer, static_cast<std::int32_t>(received), state.address);
    json_dump_fields(std::span(state.file_buffer).first(received), state.address);
    return read_ok ? ActionResult::done : ActionResult::failed;
}

ActionResult action_info(DriverState& state, Arguments& /*args*/) {
    // The status bits come from the snapshot already in the state, while the slot headers are read
    // from the flash now.
    return print_info(state.status) < 0 ? ActionResult::failed : ActionResult::done;
}
