// The C entry points: each checks its arguments, runs one operation of the layers below as a
// call on its handle, and turns whatever escapes into a failure value.
#include "tovarin.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "api/board.h"
#include "api/codes.h"
#include "call/call.h"
#include "call/texts.h"
#include "device/device_control.h"
#include "device/memory_transfer.h"
#include "flash/core_image.h"
#include "flash/flash_read.h"
#include "flash/flash_write.h"
#include "link/board_selector.h"
#include "link/progress.h"
#include "link/transfer.h"
#include "link/usb_connection.h"
#include "protocol/flash_layout.h"

// The layers' names, short: the entry points themselves are the global ones tovarin.h declares.
using namespace tovarin;

namespace {

// Runs `body` as one call on the handle, once a call that another thread runs on it has
// ended: its outcome, and the range it leaves unfinished, start afresh. From a callback of a
// call on the same handle it is refused and touches nothing. Nothing may unwind into a C
// caller.
template <typename Body>
int guarded(tovarin_board* board, Body&& body) {
    // Without a handle there is nowhere to record a failure, so the code returned is all the
    // caller learns.
    if (board == nullptr) {
        return TOVARIN_E_ARGUMENT;
    }
    // Asked before the scope is made: the scope waits for a running call to end, and a callback
    // would be waiting for the very call it is inside.
    if (board->call.running_here()) {
        return TOVARIN_E_IN_CALL;
    }
    call::Scope scope(board->call);
    // Cleared once the scope is held, so that a call still running on another thread does not lose
    // its range.
    board->unfinished.clear();
    // Stays negative when `body` throws, so that finish() is given a failure and not a stale
    // success.
    int result = -1;
    try {
        result = body(*board);
    } catch (const std::bad_alloc&) {
        board->call.fail_silently(TOVARIN_E_NO_MEMORY, texts::OutOfMemory);
    } catch (...) {
        board->call.fail_silently(TOVARIN_E_USB, texts::OperationFailed);
    }
    const int code = scope.finish(result);
    // A change may note its range while it works; after success nothing is unfinished. A range
    // therefore outlasts a call only if that call failed.
    if (code == 0) {
        board->unfinished.clear();
    }
    return code;
}

// The same for an operation on the board itself, which needs one open.
template <typename Body>
int on_board(tovarin_board* board, Body&& body) {
    // The check for an open board runs inside guarded, when no other thread can be closing or
    // opening the connection, and its failure becomes this call's outcome.
    return guarded(board, [&](tovarin_board& open) {
        if (!open.connection.is_open()) {
            open.call.fail_silently(TOVARIN_E_NOT_OPEN, texts::NotOpen);
            return -1;
        }
        return body(open);
    });
}

// Runs `body` on the handle's state, which is no call, while no other thread's call runs;
// from a callback of a call on the handle, `body` reads what the running call has so far.
template <typename Body>
auto in_turn(const tovarin_board& board, Body&& body) {
    if (board.call.running_here()) {
        return body();
    }
    // Held until `body` has returned, so the value is worked out before another thread's call can
    // change the state.
    const call::Turn turn(board.call);
    return body();
}

// Sets some of the handle's state, once a call another thread runs on it has ended; from a
// callback of a call on the handle it does nothing, since the running call relies on it.
template <typename Body>
void set_in_turn(tovarin_board* board, Body&& body) {
    if (board == nullptr || board->call.running_here()) {
        return;
    }
    const call::Turn turn(board->call);
    body(*board);
}

// Returns -1 so that a body can record the failure and end in one statement: `return
// bad_argument(...)`.
int bad_argument(tovarin_board& board, const char* message) {
    board.call.fail_silently(TOVARIN_E_ARGUMENT, message);
    return -1;
}

// A buffer the caller passes with its length; null only when it is empty.
bool buffer_given(const void* buffer, std::uint32_t length) {
    // Null with length 0 passes, null with length 5 does not. A buffer that is too short for its
    // length cannot be noticed here.
    return buffer != nullptr || length == 0;
}

// Slots count from 0, so SlotCount itself is the first number refused. The refusal is recorded on
// the handle; callers only test the sign.
int slot_refused(tovarin_board& board, std::uint32_t slot) {
    return slot < SlotCount ? 0 : bad_argument(board, texts::NoSuchSlot);
}

// The selector a device string names: any board for null.
bool read_selector(const char* device, link::BoardSelector& selector) {
    // Reset first, so that a null string leaves the selector that matches any board.
    selector = {};
    return device == nullptr || link::parse_board_selector(device, selector) == 0;
}

// A listing into the caller's array of `Entry`, each made of a board by `entry`.
template <typename Entry, typename Make>
int list_into(tovarin_board* board, const char* device, Entry* entries, std::uint32_t capacity,
              std::uint32_t* count, bool serials, Make&& entry) {
    // Lives for this one listing. Its recorded failure goes with it, so a caller who passes no
    // handle gets the code alone.
    tovarin_board quiet;  // for a caller that wants no messages
    return guarded(board != nullptr ? board : &quiet, [&](tovarin_board& speaking) {
        if (count != nullptr) {
            *count = 0;
        }
        link::BoardSelector selector;
        // A null array is allowed with capacity 0, which lets a caller ask for the count alone and
        // then come back with an array of that size.
        if (!read_selector(device, selector) || (entries == nullptr && capacity != 0)) {
            return bad_argument(speaking, texts::NoSuchSelector);
        }
        std::vector<link::ListedBoard> found;
        const int listed = link::list_boards(speaking.call, selector, serials, found);
        // Writes no more than the array holds, while the count below tells how many were found:
        // with three boards and capacity 2, two entries are filled and the count is 3.
        for (std::size_t i = 0; i < found.size() && i < capacity; ++i) {
            entries[i] = entry(found[i]);
        }
        if (count != nullptr) {
            *count = static_cast<std::uint32_t>(found.size());
        }
        // Returned after the array and count are filled, so a listing that failed partway still
        // hands over the boards it had found.
        return listed;
    });
}

}  // namespace

extern "C" {

int tovarin_create(tovarin_board** board) {
    if (board == nullptr) {
        return TOVARIN_E_ARGUMENT;
    }
    *board = new (std::nothrow) tovarin_board;
    // On failure *board is null, which tovarin_close accepts.
    return *board == nullptr ? TOVARIN_E_NO_MEMORY : 0;
}

int tovarin_connect(tovarin_board* board, const char* device) {
    return guarded(board, [&](tovarin_board& open) {
        link::BoardSelector selector;
        // A null `device` is never refused, so here it is a real string and can be given to the
        // message.
        if (!read_selector(device, selector)) {
            open.call.fail(TOVARIN_E_ARGUMENT, texts::NotADevice, device);
            return -1;
        }
        open.flash_access = {};  // a board just opened: its flash must be asked for
        if (link::tovarin_usb_init(open.connection, open.call, selector) < 0) {
            // A handle whose opening failed holds no board, only the failure.
            link::abandon_connection(open.connection);
            return -1;
        }
        // A reply that an earlier program left on the board would be taken for the first
        // request's: nothing that was not asked for here may be read as an answer.
        link::drain_late_replies(open.connection, open.call);
        // Whether the drain found anything does not matter. What decides is whether the board is
        // still on the bus after it.
        return open.connection.board_left() ? -1 : 0;
    });
}

// When connecting fails, the handle stays in *board so that the caller can read the failure from
// it; the caller must still close it. Only a failed creation leaves no handle.
int tovarin_open(const char* device, tovarin_board** board) {
    if (const int created = tovarin_create(board); created < 0) {
        return created;
    }
    return tovarin_connect(*board, device);
}

void tovarin_close(tovarin_board* board) {
    // From a callback, the running call would go on in a handle that is gone.
    if (board == nullptr || board->call.running_here()) {
        return;
    }
    guarded(board, [](tovarin_board& open) {
        link::Connection& usb = open.connection;
        // The next program would take a reply that this one still owes for its own.
        if (usb.reply_overdue() && usb.is_open() && !usb.board_left()) {
            // Done before the connection is closed, since it needs the board open, and skipped for
            // a board that has left, which can send nothing more.
            link::drain_late_replies(usb, open.call);
        }
        return link::tovarin_usb_close(usb, open.call);
    });
    // Deleted only after guarded has returned: its scope uses the handle's call to the end. The
    // handle goes even if closing the connection failed, and that failure is not reported.
    delete board;
}

int tovarin_check_device(const char* device) {
    link::BoardSelector selector;
    // Null is refused here, though tovarin_connect takes it for any board: there is no string to
    // check. Only the string is parsed; no board is looked for.
    return device != nullptr && read_selector(device, selector) ? 0 : TOVARIN_E_ARGUMENT;
}

int tovarin_list(tovarin_board* board, const char* device, tovarin_place* places, uint32_t capacity,
                 uint32_t* count) {
    // No serials are asked for, and only the place is copied out; tovarin_list_boards takes the
    // same path with serials.
    return list_into(board, device, places, capacity, count, false,
                     [](const link::ListedBoard& found) { return found.place; });
}

int tovarin_list_boards(tovarin_board* board, const char* device, tovarin_board_entry* entries,
                        uint32_t capacity, uint32_t* count) {
    return list_into(board, device, entries, capacity, count, true,
                     [](const link::ListedBoard& found) {
                         // Starts zeroed. The copy below takes as many bytes as the entry's serial
                         // field has, so the found board's serial must be at least that long.
                         tovarin_board_entry entry{};
                         entry.place = found.place;
                         std::memcpy(entry.serial, found.serial.data(), sizeof entry.serial);
                         return entry;
                     });
}

int tovarin_place_of(const tovarin_board* board, tovarin_place* place) {
    if (board == nullptr || place == nullptr) {
        return TOVARIN_E_ARGUMENT;
    }
    // This is no call on the handle: NOT_OPEN is only returned, and the outcome of the last call
    // stays as it was for tovarin_error_code.
    return in_turn(*board, [&] { return link::place_of(board->connection, *place); })
               ? 0
               : TOVARIN_E_NOT_OPEN;
}

int tovarin_serial_of(const tovarin_board* board, char* serial, size_t size) {
    if (board == nullptr || serial == nullptr) {
        return TOVARIN_E_ARGUMENT;
    }
    // Emptied before anything can fail, so that a caller who ignores the result reads an empty
    // string and not old bytes. With size 0 there is no room even for that.
    if (size != 0) {
        serial[0] = '\0';
    }
    return in_turn(*board, [&]() -> int {
        const char* known = link::serial_of(board->connection);
        if (known == nullptr) {
            return TOVARIN_E_NOT_OPEN;
        }
        // A serial cut short would name another board, or none.
        const std::size_t length = std::strlen(known);
        // The terminating zero needs a place too: a serial of 8 characters fits a size of 9, while
        // a size of 8 is refused.
        if (length >= size) {
            return TOVARIN_E_ARGUMENT;
        }
        std::memcpy(serial, known, length + 1);
        return 0;
    });
}

void tovarin_usb_id(uint16_t* vendor, uint16_t* product) {
    if (vendor != nullptr) {
        *vendor = link::UsbVendorId;
    }
    if (product != nullptr) {
        *product = link::UsbProductId;
    }
}

const char* tovarin_version(void) {
    return TOVARIN_VERSION;
}

void tovarin_set_messages(tovarin_board* board, tovarin_message_fn callback, void* user) {
    // The function and its `user` pointer change together in one turn, so no call can run with the
    // new one of the pair and the old other.
    set_in_turn(board, [&](tovarin_board& open) { open.call.set_messages(callback, user); });
}

void tovarin_set_message_level(tovarin_board* board, int level) {
    // libusb's log is no level of its own to ask for: it comes at verbose and above.
    const int said = level == TOVARIN_LEVEL_USB
                         ? TOVARIN_LEVEL_DEBUG
                         : std::clamp(level, static_cast<int>(TOVARIN_LEVEL_NORMAL),
                                      static_cast<int>(TOVARIN_LEVEL_COMMANDS));
    // Levels outside the range are moved to its nearer end and not refused, since the function has
    // no result to refuse with.
    set_in_turn(board, [&](tovarin_board& open) {
        open.call.set_level(said);
        // Comes after set_level, because it takes the call, which must already carry the new
        // level.
        link::apply_log_level(open.connection, open.call);
    });
}

void tovarin_set_progress(tovarin_board* board, tovarin_progress_fn callback, void* user) {
    // The label callback and the phase callback below are set separately; setting one does not
    // replace the other.
    set_in_turn(board,
                [&](tovarin_board& open) { open.progress.set_label_callback(callback, user); });
}

void tovarin_set_phase_progress(tovarin_board* board, tovarin_phase_progress_fn callback,
                                void* user) {
    set_in_turn(board,
                [&](tovarin_board& open) { open.progress.set_phase_callback(callback, user); });
}

const char* tovarin_phase_label(int phase) {
    return link::phase_label(phase);
}

uint32_t tovarin_permille(uint32_t done, uint32_t total) {
    return link::permille(done, total);
}

void tovarin_cancel(tovarin_board* board) {
    if (board != nullptr) {
        // Takes no turn: waiting for the running call to end would defeat the request. It can thus
        // come from another thread or from a callback.
        board->call.request_cancel();
    }
}

void tovarin_withdraw_cancel(tovarin_board* board) {
    if (board != nullptr) {
        // Takes no turn either, so it does not wait for a running call to end.
        board->call.withdraw_cancel();
    }
}

int tovarin_error_code(const tovarin_board* board) {
    // Does not wait for a call on another thread, unlike the message and the line below, which are
    // read in turn. A null handle gives the code that a call on it would have returned.
    return board == nullptr ? TOVARIN_E_ARGUMENT : board->call.code();
}

const char* tovarin_error_message(const tovarin_board* board) {
    if (board == nullptr) {
        // A text and not null, so that a caller can print the result unchecked.
        return texts::NoHandle;
    }
    return in_turn(*board, [&] { return board->call.message(); });
}

const char* tovarin_error_line(const tovarin_board* board) {
    if (board == nullptr) {
        return "";
    }
    return in_turn(*board, [&] { return board->call.line(); });
}

const char* tovarin_error_name(int code) {
    // Needs no handle. A number that is no code gets "unknown", so the result can be printed as it
    // is.
    return api::code_text(code).name;
}

const char* tovarin_strerror(int code) {
    return api::code_text(code).text;
}

int tovarin_unfinished_range(const tovarin_board* board, uint32_t* first, uint32_t* last) {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    // Each new call on the handle clears the range as it starts, even one that only reads the
    // status, so it must be asked for right after the change that failed. When 0 is returned,
    // `first` and `last` are left untouched.
    if (board == nullptr || !board->unfinished.get(from, to)) {
        return 0;
    }
    if (first != nullptr) {
        *first = from;
    }
    if (last != nullptr) {
        *last = to;
    }
    return 1;
}

int tovarin_last_difference(const tovarin_board* board, tovarin_difference* difference) {
    tovarin_difference found{};
    // Read into a local first, so the caller's struct is written only when there is a difference.
    // A null `difference` just asks whether there is one.
    if (board == nullptr || !in_turn(*board, [&] { return board->call.difference(found); })) {
        return 0;
    }
    if (difference != nullptr) {
        *difference = found;
    }
    return 1;
}

uint32_t tovarin_transferred(const tovarin_board* board) {
    return board == nullptr ? 0 : board->call.transferred();
}

int tovarin_getstatus(tovarin_board* board, tovarin_status* status) {
    return on_board(board, [&](tovarin_board& open) {
        // Zeroed and copied out whatever the result, so after a failed read the caller's struct
        // holds zeros wherever nothing was filled in, not its earlier contents.
        tovarin_status read{};
        const int result = device::read_status(open.connection, open.call, read);
        if (status != nullptr) {
            *status = read;
        }
        return result;
    });
}

int tovarin_getversion(tovarin_board* board, uint8_t* major, uint8_t* minor) {
    return on_board(board, [&](tovarin_board& open) {
        // The layer below fills ints, which are narrowed to a byte each on the way out. As with
        // the status, they are written even when the read failed.
        int first = 0;
        int second = 0;
        const int result = device::read_version(open.connection, open.call, &first, &second);
        if (major != nullptr) {
            *major = static_cast<std::uint8_t>(first);
        }
        if (minor != nullptr) {
            *minor = static_cast<std::uint8_t>(second);
        }
        return result;
    });
}

int tovarin_getcoreinfo(tovarin_board* board, uint32_t slot, tovarin_slot* info) {
    return on_board(board, [&](tovarin_board& open) {
        // Comes after on_board's own check, so a handle without a board reports NOT_OPEN even for
        // a bad slot. A refused slot leaves `info` untouched, while a failed read overwrites it.
        if (slot_refused(open, slot) < 0) {
            return -1;
        }
        tovarin_slot entry{};
        const int result =
            flash::read_core_info(open.connection, open.call, open.flash_access, slot, entry);
        if (info != nullptr) {
            *info = entry;
        }
        return result;
    });
}

int tovarin_startcore(tovarin_board* board, uint32_t slot, uint32_t* core_bytes) {
    return on_board(board, [&](tovarin_board& open) {
        // The slot is checked before anything is sent; when it is refused, `core_bytes` is not
        // written.
        return slot_refused(open, slot) < 0
                   ? -1
                   : device::start_core(open.connection, open.call, open.flash_access, slot,
                                        core_bytes);
    });
}

int tovarin_setjtagslot(tovarin_board* board, uint32_t slot) {
    return on_board(board, [&](tovarin_board& open) {
        return slot_refused(open, slot) < 0
                   ? -1
                   : device::set_jtag_slot(open.connection, open.call, slot);
    });
}

int tovarin_bootloader(tovarin_board* board) {
    return on_board(board, [](tovarin_board& open) {
        return device::cmd_start_bootloader(open.connection, open.call);
    });
}

int tovarin_readmem(tovarin_board* board, uint8_t* buffer, uint32_t length, uint32_t address) {
    return on_board(board, [&](tovarin_board& open) {
        if (!buffer_given(buffer, length)) {
            return bad_argument(open, texts::NoBuffer);
        }
        // Entered after the argument check and before the transfer: a refused call leaves the
        // phase alone, and progress reported during the transfer belongs to this phase.
        open.progress.enter_phase(TOVARIN_PHASE_READING_RAM);
        return device::readMemory(open.connection, open.call, open.progress,
                                  std::span(buffer, length), length, address);
    });
}

int tovarin_writemem(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                     uint32_t address) {
    return on_board(board, [&](tovarin_board& open) {
        if (!buffer_given(buffer, length)) {
            return bad_argument(open, texts::NoBuffer);
        }
        open.progress.enter_phase(TOVARIN_PHASE_WRITING_RAM);
        return device::writeMemory(open.connection, open.call, open.progress,
                                   std::span(buffer, length), length, address);
    });
}

int tovarin_readflash(tovarin_board* board, uint8_t* buffer, uint32_t length, uint32_t address) {
    return on_board(board, [&](tovarin_board& open) {
        if (!buffer_given(buffer, length)) {
            return bad_argument(open, texts::NoBuffer);
        }
        open.progress.enter_phase(TOVARIN_PHASE_READING_FLASH);
        // The span ends at `length`, so the read has no room beyond the bytes asked for.
        // tovarin_readflash_units is the one that offers more.
        return flash::read_flash(open.connection, open.call, open.progress, open.flash_access,
                                 std::span(buffer, length), length, address);
    });
}

int tovarin_readflash_units(tovarin_board* board, uint8_t* buffer, uint32_t capacity,
                            uint32_t length, uint32_t address) {
    return on_board(board, [&](tovarin_board& open) {
        // The buffer must hold at least the range: capacity 64 for a length of 100 is refused
        // before anything is read.
        if (!buffer_given(buffer, capacity) || capacity < length) {
            return bad_argument(open, texts::NoRoomForRange);
        }
        open.progress.enter_phase(TOVARIN_PHASE_READING_FLASH);
        // Passes the whole capacity as the span with the shorter `length` beside it, so read_flash
        // can see how much room lies past the range.
        return flash::read_flash(open.connection, open.call, open.progress, open.flash_access,
                                 std::span(buffer, capacity), length, address);
    });
}

int tovarin_writeflash(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                       uint32_t address, int verify) {
    return on_board(board, [&](tovarin_board& open) {
        if (!buffer_given(buffer, length)) {
            return bad_argument(open, texts::NoBuffer);
        }
        const std::span data(buffer, length);
        open.progress.enter_phase(TOVARIN_PHASE_PROGRAMMING);
        // `unfinished` goes along so that a write that stops midway can leave its range there;
        // guarded keeps it when the call fails. A failed write returns before the verify phase, so
        // its own failure is the one reported.
        if (flash::write_flash(open.connection, open.call, open.progress, open.flash_access,
                               open.unfinished, data, address) < 0) {
            return -1;
        }
        if (verify == 0) {
            return 0;
        }
        open.progress.enter_phase(TOVARIN_PHASE_VERIFYING);
        // Checks up to the end of the last sector, not just the data: if the data ends inside a
        // sector, the rest of that sector is part of the range. tovarin_verifyflash checks exactly
        // the length it is given.
        return flash::verify_flash(open.connection, open.call, open.progress, open.flash_access,
                                   data, round_up(length, SectorSize), address);
    });
}

int tovarin_eraseflash(tovarin_board* board, uint32_t length, uint32_t address) {
    return on_board(board, [&](tovarin_board& open) {
        open.progress.enter_phase(TOVARIN_PHASE_ERASING);
        // Like a write, an erase is given `unfinished`, so a failure partway can be asked about
        // with tovarin_unfinished_range.
        return flash::erase_flash(open.connection, open.call, open.progress, open.flash_access,
                                  open.unfinished, length, address);
    });
}

int tovarin_compareflash(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                         uint32_t address, uint32_t* first_difference) {
    return on_board(board, [&](tovarin_board& open) {
        if (!buffer_given(buffer, length)) {
            return bad_argument(open, texts::NoBuffer);
        }
        open.progress.enter_phase(TOVARIN_PHASE_COMPARING);
        tovarin_difference difference{};
        // A negative result means the comparison could not be carried out. Differences are no
        // failure at this point; they come back in `difference` and are judged below.
        if (flash::compare_flash(open.connection, open.call, open.progress, open.flash_access,
                                 std::span(buffer, length), length, address, difference) < 0) {
            return -1;
        }
        // No differing byte is success, and then `first_difference` is not written, so its value
        // means something only after a mismatch.
        if (difference.count == 0) {
            return 0;
        }
        // Kept on the handle for tovarin_last_difference, which gives the expected and found bytes
        // and the count as well as the address.
        open.call.record_difference(difference);
        if (first_difference != nullptr) {
            *first_difference = difference.address;
        }
        std::array<char, 128> message{};
        std::snprintf(message.data(), message.size(), texts::FlashDiffers, difference.address,
                      difference.expected, difference.found, difference.count);
        // Returned as a mismatch, so a caller can tell flash that differs from a comparison that
        // broke off.
        open.call.fail_silently(TOVARIN_E_MISMATCH, message.data());
        return -1;
    });
}

int tovarin_verifyflash(tovarin_board* board, const uint8_t* buffer, uint32_t length,
                        uint32_t address) {
    return on_board(board, [&](tovarin_board& open) {
        if (!buffer_given(buffer, length)) {
            return bad_argument(open, texts::NoBuffer);
        }
        open.progress.enter_phase(TOVARIN_PHASE_VERIFYING);
        return flash::verify_flash(open.connection, open.call, open.progress, open.flash_access,
                                   std::span(buffer, length), length, address);
    });
}

int tovarin_makeslot(const uint8_t* rbf, uint32_t rbf_length, const uint8_t* rom,
                     uint32_t rom_length, uint8_t* slot, uint32_t capacity, uint32_t* slot_length) {
    if (slot_length != nullptr) {
        *slot_length = 0;
    }
    // There is no handle here, so a refusal has only its code. The ROM may be left out as null
    // with length 0.
    if (!buffer_given(rbf, rbf_length) || !buffer_given(rom, rom_length) ||
        !buffer_given(slot, capacity)) {
        return TOVARIN_E_ARGUMENT;
    }
    try {
        const std::optional<std::uint32_t> length = flash::make_slot_image(
            std::span(rbf, rbf_length), std::span(rom, rom == nullptr ? 0 : rom_length),
            std::span(slot, capacity));
        // No value means that no image could be made of these inputs; `slot_length` keeps the 0
        // set at the start.
        if (!length) {
            return TOVARIN_E_ARGUMENT;
        }
        if (slot_length != nullptr) {
            *slot_length = *length;
        }
        return 0;
    } catch (...) {
        // No exception may pass into a C caller, and this function does not go through guarded, so
        // it needs a catch of its own.
        return TOVARIN_E_NO_MEMORY;
    }
}

}  // extern "C"
