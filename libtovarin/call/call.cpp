// The handle's messages and the failure each call records.
#include "call/call.h"

#include <cstdarg>

#include "call/texts.h"
#include "format_line.h"

namespace tovarin::call {

namespace {

thread_local Call* speaking = nullptr;

}  // namespace

void Call::set_messages(tovarin_message_fn callback, void* user) {
    messages_.callback = callback;
    messages_.user = user;
    traces_ = says(TOVARIN_LEVEL_COMMANDS);
}

void Call::set_level(int level) {
    messages_.level = level;
    traces_ = says(TOVARIN_LEVEL_COMMANDS);
}

bool Call::says(int level) const {
    return messages_.callback != nullptr &&
           (level <= TOVARIN_LEVEL_NORMAL || level <= messages_.level ||
            (level == TOVARIN_LEVEL_USB && messages_.level >= TOVARIN_LEVEL_VERBOSE));
}

void Call::say_line(int level, const std::string& line) const {
    messages_.callback(messages_.user, level, line.c_str());
}

void Call::record(int code, const std::string& message) {
    if (outcome_.code == 0) {
        outcome_.code = code;
        outcome_.message = message;
    }
}

// The failure's line, recorded as the call's cause when it is the first, and shown.
void Call::fail_with(int code, const char* format, std::va_list args) {
    if (stopping_) {
        return;
    }
    const std::string line = line_format::format_line(format, args);
    record(code, line);
    if (says(TOVARIN_LEVEL_ERROR)) {
        say_line(TOVARIN_LEVEL_ERROR, line);
    }
}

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
    fail_with(code, format, args);
    va_end(args);
}

void Call::fail_silently(int code, const char* message) {
    if (!stopping_) {
        record(code, message);
    }
}

void Call::report_failure(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    fail_with(TOVARIN_E_TRANSFER, format, args);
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

bool Call::difference(tovarin_difference& difference) const {
    if (outcome_.has_difference) {
        difference = outcome_.difference;
    }
    return outcome_.has_difference;
}

Call* speaking_call() {
    return speaking;
}

Scope::Scope(Call& call) : call_(call), outer_(speaking) {
    call_.outcome_ = Call::Outcome{};
    call_.stopping_ = false;
    speaking = &call_;
}

Scope::~Scope() {
    speaking = outer_;
}

int Scope::finish(int result) {
    Call::Outcome& outcome = call_.outcome_;
    if (call_.stopping_) {
        call_.stopping_ = false;
        call_.cancel_requested_.store(0);
        outcome.code = TOVARIN_E_CANCELLED;
        outcome.message = texts::Cancelled;
        return TOVARIN_E_CANCELLED;
    }
    if (result >= 0) {
        outcome.code = 0;
        outcome.message.clear();
        return 0;
    }
    if (outcome.code == 0) {
        // Every failure records its cause where it is found; this is the last resort.
        outcome.code = TOVARIN_E_USB;
        outcome.message = texts::OperationFailed;
    }
    return outcome.code;
}

}  // namespace tovarin::call
