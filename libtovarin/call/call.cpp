// The handle's messages and the failure each call records.
#include "call/call.h"

#include <cstdarg>
#include <cstring>

#include "call/texts.h"
#include "format_line.h"

namespace tovarin::call {

namespace {

// The innermost call on this thread. Scope sets it and puts the previous value back, so a callback
// that runs a call on a second handle leaves the first one current again afterwards.
thread_local Call* speaking = nullptr;

}  // namespace

void Call::set_messages(tovarin_message_fn callback, void* user) {
    messages_.callback = callback;
    messages_.user = user;
    // Both setters recompute this, since says() depends on the callback as well as the level.
    traces_ = says(TOVARIN_LEVEL_COMMANDS);
}

void Call::set_level(int level) {
    messages_.level = level;
    traces_ = says(TOVARIN_LEVEL_COMMANDS);
}

// With a callback set, lines up to the normal level pass whatever the chosen level is, and
// libusb's lines already pass from the verbose level on.
bool Call::says(int level) const {
    return messages_.callback != nullptr &&
           (level <= TOVARIN_LEVEL_NORMAL || level <= messages_.level ||
            (level == TOVARIN_LEVEL_USB && messages_.level >= TOVARIN_LEVEL_VERBOSE));
}

// Callers check says() first: the callback is not tested for null here. The pointer it receives
// lasts only as long as `line`, that is for this one callback.
void Call::say_line(int level, const std::string& line) const {
    messages_.callback(messages_.user, level, line.c_str());
}

// Copies at most 1023 bytes and the terminator. If a two-byte character sits at bytes 1022 and
// 1023 of a longer text, the cut starts at 1023, finds a continuation byte, moves back to 1022 and
// drops the character whole.
void Call::set_text(Text& text, const char* from) {
    std::size_t length = std::strlen(from);
    if (length >= text.size()) {
        length = text.size() - 1;
        // Cut before a character, not inside one: the text stays UTF-8.
        while (length > 0 && (static_cast<unsigned char>(from[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(text.data(), from, length);
    text[length] = '\0';
}

// Code 0 means that nothing is recorded yet, so `code` must not be 0. Later failures leave the
// first cause in place.
void Call::record(int code, const char* message, const char* line) {
    if (this->code() == 0) {
        outcome_.code.store(code, std::memory_order_relaxed);
        set_text(outcome_.message, message);
        set_text(outcome_.line, line);
    }
}

void Call::begin_outcome() {
    outcome_.code.store(0, std::memory_order_relaxed);
    outcome_.message[0] = '\0';
    outcome_.line[0] = '\0';
    outcome_.transferred.store(0, std::memory_order_relaxed);
    outcome_.has_difference = false;
    outcome_.difference = {};
}

// The failure's line, recorded as the call's cause when it is the first (as its message too,
// unless one is given), and shown: recorded first, so that a callback that asks for the
// failure while it hears the line gets this one.
void Call::fail_with(int code, const std::string* message, const char* format, std::va_list args) {
    if (stopping_) {
        return;
    }
    const std::string line = line_format::format_line(format, args);
    record(code, message != nullptr ? message->c_str() : line.c_str(), line.c_str());
    if (says(TOVARIN_LEVEL_ERROR)) {
        say_line(TOVARIN_LEVEL_ERROR, line);
    }
}

// Unlike the failure functions, this one does not look at stopping_: progress lines are still said
// while a cancel takes effect.
void Call::tell(int level, const char* format, ...) {
    if (!says(level)) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    const std::string line = line_format::format_line(format, args);
    va_end(args);
    say_line(level, line);
}

void Call::fail(int code, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    fail_with(code, nullptr, format, args);
    va_end(args);
}

void Call::fail_silently(int code, const char* message) {
    if (!stopping_) {
        record(code, message, "");
    }
}

void Call::fail_reported(int code, const std::string& message, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    fail_with(code, &message, format, args);
    va_end(args);
}

// The transfer code takes effect only if the failed exchange recorded nothing; the line is shown
// either way.
void Call::report_failure(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    fail_with(TOVARIN_E_TRANSFER, nullptr, format, args);
    va_end(args);
}

void Call::note(const char* format, ...) {
    if (stopping_ || !says(TOVARIN_LEVEL_ERROR)) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    const std::string line = line_format::format_line(format, args);
    va_end(args);
    say_line(TOVARIN_LEVEL_ERROR, line);
}

void Call::record_difference(const tovarin_difference& difference) {
    outcome_.has_difference = true;
    outcome_.difference = difference;
}

// Leaves the argument untouched when it returns false.
bool Call::difference(tovarin_difference& difference) const {
    if (outcome_.has_difference) {
        difference = outcome_.difference;
    }
    return outcome_.has_difference;
}

Call* speaking_call() {
    return speaking;
}

std::string text(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string made = line_format::format_line(format, args);
    va_end(args);
    return made;
}

// turn_ is the first member, so the lock is held before any of the handle's state is reset. The
// cancel request is not cleared here: one that came before the call still stops it.
Scope::Scope(Call& call) : turn_(call), call_(call), outer_(speaking) {
    call_.running_on_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    call_.begin_outcome();
    call_.stopping_ = false;
    speaking = &call_;
}

// The body runs before turn_ unlocks. Clearing running_on_ after the unlock could wipe out the id
// that the next thread had just stored.
Scope::~Scope() {
    speaking = outer_;
    call_.running_on_.store(std::thread::id{}, std::memory_order_relaxed);
}

int Scope::finish(int result) {
    Call::Outcome& outcome = call_.outcome_;
    // A seen cancel outranks both a successful result and a failure already recorded.
    if (call_.stopping_) {
        call_.stopping_ = false;
        call_.cancel_requested_.store(0);
        outcome.code.store(TOVARIN_E_CANCELLED, std::memory_order_relaxed);
        Call::set_text(outcome.message, texts::Cancelled);
        outcome.line[0] = '\0';
        return TOVARIN_E_CANCELLED;
    }
    // Success also erases a failure recorded on the way, one the operation recovered from.
    // Positive results become 0; the byte count and the difference stay readable.
    if (result >= 0) {
        outcome.code.store(0, std::memory_order_relaxed);
        outcome.message[0] = '\0';
        outcome.line[0] = '\0';
        return 0;
    }
    if (call_.code() == 0) {
        // Every failure records its cause where it is found; this is the last resort.
        outcome.code.store(TOVARIN_E_USB, std::memory_order_relaxed);
        Call::set_text(outcome.message, texts::OperationFailed);
    }
    // The recorded code is returned, not `result`, of which only the sign counts.
    return call_.code();
}

}  // namespace tovarin::call
