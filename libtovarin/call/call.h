// One call on a handle: what it says, the failure it ends with, and the cancel that stops it.
// Everything the layers below the API say goes through here to the handle's message callback,
// never to a standard stream.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tovarin.h"

// MinGW's "printf" is the system library's, which knows no %zu; the C library it links is the
// GNU one.
#ifdef __MINGW32__
#define TOVARIN_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define TOVARIN_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

namespace tovarin::call {

// The call layer's record: the handle's message callback and level, the outcome of the last
// call, the cancel request, and whose turn it is: one call at a time runs on a handle.
class Call {
  public:
    // Where the lines go (null: nowhere), and the most detailed level said.
    void set_messages(tovarin_message_fn callback, void* user);
    void set_level(int level);
    // Whether a line at `level` would be said: a line is worth its formatting only then.
    bool says(int level) const;
    // Whether each command and reply is to be said: checked once per packet, so kept ready.
    bool traces() const { return traces_; }

    // Whether this thread is inside a call on this handle, that is in one of its callbacks:
    // another call there would change the running call's state under it.
    bool running_here() const {
        return running_on_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // A line at `level` (without its line end), when the handle says that level.
    void tell(int level, const char* format, ...) TOVARIN_PRINTF(3, 4);
    // A failure of the running call: the line at error level; the first one of the call is
    // its message, with its code. While the call is stopping for a cancel, nothing is said:
    // no transfer failed, the operation is only stopping.
    void fail(int code, const char* format, ...) TOVARIN_PRINTF(3, 4);
    // The same failure without a line: what the caller will say in its own words.
    void fail_silently(int code, const char* message);
    // A failure whose line is the system's own report (the packet layer's, with its
    // pointers) and whose message names the cause in words a program's user reads.
    void fail_reported(int code, const std::string& message, const char* format, ...)
        TOVARIN_PRINTF(4, 5);
    // An operation's own line after a failed exchange, which has recorded the failure
    // already (a transfer failure, if nothing has).
    void report_failure(const char* format, ...) TOVARIN_PRINTF(2, 3);
    // A line at error level that is not the failure's cause (a list that comes with it).
    void note(const char* format, ...) TOVARIN_PRINTF(2, 3);

    // tovarin_cancel() asks, from any thread or a signal handler; the running call sees it
    // before its next send and stops.
    void request_cancel() { cancel_requested_.store(1); }
    void withdraw_cancel() { cancel_requested_.store(0); }
    // Whether the user's cancel has reached the running call: checked before each request,
    // so that the exchange in progress completes. Once seen, the call sends nothing more.
    bool cancel_seen() {
        if (!stopping_ && cancel_requested_.load() != 0) {
            stopping_ = true;
        }
        return stopping_;
    }
    bool stopping() const { return stopping_; }

    // How many bytes the running call has moved so far.
    void count_transferred(std::uint32_t bytes) {
        outcome_.transferred.store(bytes, std::memory_order_relaxed);
    }
    // What a comparison found, for tovarin_last_difference().
    void record_difference(const tovarin_difference& difference);

    // The outcome of the last call, or of the running one so far: its code (0 after a
    // success), the message that names its cause, the line it said when the failure was
    // recorded, the bytes it moved and the first difference it found. The code and the count
    // may be read from any thread and from a signal handler; the texts and the difference
    // only while no other thread's call runs (see Turn).
    int code() const { return outcome_.code.load(std::memory_order_relaxed); }
    const char* message() const { return outcome_.message.data(); }
    const char* line() const { return outcome_.line.data(); }
    std::uint32_t transferred() const {
        return outcome_.transferred.load(std::memory_order_relaxed);
    }
    bool difference(tovarin_difference& difference) const;

  private:
    friend class Scope;
    friend class Turn;

    struct Messages {
        tovarin_message_fn callback = nullptr;
        void* user = nullptr;
        int level = TOVARIN_LEVEL_NORMAL;
    };
    // The texts a failure is recorded with; a longer one (a device string can be any length)
    // keeps its first part. They stay in the handle: a pointer to one never dangles.
    static constexpr std::size_t MessageCapacity = 1024;
    using Text = std::array<char, MessageCapacity>;
    struct Outcome {
        std::atomic<int> code{0};
        Text message{};  // the cause, in the library's words
        Text line{};     // the line said as it was recorded; empty when it said none
        std::atomic<std::uint32_t> transferred{0};
        bool has_difference = false;
        tovarin_difference difference{};
    };

    void say_line(int level, const std::string& line) const;
    static void set_text(Text& text, const char* from);
    void record(int code, const char* message, const char* line);
    void fail_with(int code, const std::string* message, const char* format, std::va_list args);
    void begin_outcome();

    Messages messages_;
    bool traces_ = false;  // messages_ says TOVARIN_LEVEL_COMMANDS
    Outcome outcome_;
    std::atomic<int> cancel_requested_{0};
    bool stopping_ = false;  // this call saw the cancel request
    // Held by the running call; a call from another thread waits for it.
    mutable std::mutex turn_;
    std::atomic<std::thread::id> running_on_{};  // the thread of the running call, if any
};

// The handle for this thread alone, while no other thread's call runs on it: for what reads
// or sets the handle's state without being a call itself. The caller has made sure it is not
// in a callback of the handle (running_here()), where waiting would never end.
class Turn {
  public:
    explicit Turn(const Call& call) : lock_(call.turn_) {}

  private:
    std::unique_lock<std::mutex> lock_;
};

// One public call on a handle: it waits for a call another thread runs on the handle, its
// outcome starts afresh, libusb's log reaches its messages, and a call that saw a cancel ends
// as cancelled and uses the request up. Not for a thread already in a call on the handle.
class Scope {
  public:
    explicit Scope(Call& call);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // The call's result: 0, or the code of its first failure (cancelled when it stopped).
    int finish(int result);

  private:
    Turn turn_;
    Call& call_;
    Call* outer_;
};

// The call that runs on this thread, for the lines libusb logs during it (libusb's log
// callback carries no pointer of ours). Null outside a call.
Call* speaking_call();

// A printf-style text, for a failure's message made apart from its line.
std::string text(const char* format, ...) TOVARIN_PRINTF(1, 2);

}  // namespace tovarin::call
