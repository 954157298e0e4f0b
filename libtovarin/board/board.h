// One board's handle: everything a connection to a board needs, and nothing that another
// handle shares. Each layer keeps its record here; the layers above read and change it only
// through the board's own functions.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "tovarin.h"

// The link to the board; every packet travels through `hdl`.
struct UsbConnection {
    libusb_context* ctx = nullptr;
    libusb_device_handle* hdl = nullptr;
    libusb_device* dev = nullptr;  // borrowed from hdl, no reference held
    bool board_left = false;       // a transfer found the device gone; no later one is tried
    // A read failed: the board may still deliver its reply, and the next request must not
    // take it for its own.
    bool reply_overdue = false;
};

// The meter runs once per exchange, and almost every call finds no growth. value > last holds
// exactly when product >= (last + 1) * divisor, so that product, cached while total and last
// stay the same, spares the division on those calls.
struct GrowthThreshold {
    std::uint32_t total = 0;
    std::uint32_t last = 0;
    std::uint64_t product = 0;
};

struct ProgressMeter {
    tovarin_progress_fn callback = nullptr;  // hears the phase's label
    void* user = nullptr;
    tovarin_phase_progress_fn phase_callback = nullptr;  // hears the phase itself
    void* phase_user = nullptr;
    int phase = TOVARIN_PHASE_NONE;  // the running phase
    std::uint32_t last = 0;          // the last value reported, in thousandths
    GrowthThreshold growth;
};

struct MessageSink {
    tovarin_message_fn callback = nullptr;
    void* user = nullptr;
    int level = TOVARIN_LEVEL_NORMAL;  // the most detailed level said
};

// What the last call on the handle ended with.
struct CallOutcome {
    int code = 0;
    std::string message;  // the line that names the cause: the first one the failure said
    std::uint32_t transferred = 0;
    bool has_difference = false;
    tovarin_difference difference{};
};

// A flash range that a change began and has not finished. Read by signal handlers.
struct UnfinishedRange {
    std::atomic<int> begun{0};
    std::atomic<std::uint32_t> first{0};
    std::atomic<std::uint32_t> last{0};
    static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
};

struct tovarin_board {
    UsbConnection usb;
    ProgressMeter progress;
    MessageSink messages;
    // Set at open and after a core start: the next flash operation must first ask for the
    // flash.
    bool flash_access_pending = true;
    // tovarin_cancel() asks; the running call sees it before its next send and stops.
    std::atomic<int> cancel_requested{0};
    bool stopping = false;  // this call saw the request: it sends nothing more
    CallOutcome outcome;
    UnfinishedRange unfinished;
};

// The board's messages are worth their formatting.
inline bool verbose(const tovarin_board& board) {
    return board.messages.callback != nullptr && board.messages.level >= TOVARIN_LEVEL_VERBOSE;
}
inline bool debugging(const tovarin_board& board) {
    return board.messages.callback != nullptr && board.messages.level >= TOVARIN_LEVEL_DEBUG;
}
