// The handle's messages and the failure each call records.
#include "board/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

thread_local tovarin_board* speaking = nullptr;

std::string format_line(const char* format, std::va_list args) {
    std::va_list counting;
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (length <= 0) {
        return {};
    }
    std::string line(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, args);
    return line;
}

void emit(tovarin_board& board, int level, const std::string& line) {
    board.messages.callback(board.messages.user, level, line.c_str());
}

bool says(const tovarin_board& board, int level) {
    return board.messages.callback != nullptr &&
           (level <= TOVARIN_LEVEL_NORMAL || level <= board.messages.level ||
            (level == TOVARIN_LEVEL_USB && board.messages.level >= TOVARIN_LEVEL_VERBOSE));
}

void record(tovarin_board& board, int code, const std::string& message) {
    if (board.outcome.code == 0) {
        board.outcome.code = code;
        board.outcome.message = message;
    }
}

// The failure's line, recorded as the call's cause when it is the first, and shown.
void fail_with(tovarin_board& board, int code, const char* format, std::va_list args) {
    if (board.stopping) {
        return;
    }
    const std::string line = format_line(format, args);
    record(board, code, line);
    if (says(board, TOVARIN_LEVEL_ERROR)) {
        emit(board, TOVARIN_LEVEL_ERROR, line);
    }
}

}  // namespace

void say(tovarin_board& board, int level, const char* format, ...) {
    if (!says(board, level)) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    const std::string line = format_line(format, args);
    va_end(args);
    emit(board, level, line);
}

void fail(tovarin_board& board, int code, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    fail_with(board, code, format, args);
    va_end(args);
}

void fail_silently(tovarin_board& board, int code, const char* message) {
    if (!board.stopping) {
        record(board, code, message);
    }
}

void report_failure(tovarin_board& board, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    fail_with(board, TOVARIN_E_TRANSFER, format, args);
    va_end(args);
}

void note(tovarin_board& board, const char* format, ...) {
    if (board.stopping || !says(board, TOVARIN_LEVEL_ERROR)) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    const std::string line = format_line(format, args);
    va_end(args);
    emit(board, TOVARIN_LEVEL_ERROR, line);
}

bool cancel_seen(tovarin_board& board) {
    if (!board.stopping && board.cancel_requested.load() != 0) {
        board.stopping = true;
    }
    return board.stopping;
}

tovarin_board* speaking_board() {
    return speaking;
}

BoardCall::BoardCall(tovarin_board& board) : board_(board), outer_(speaking) {
    board_.outcome = CallOutcome{};
    board_.stopping = false;
    board_.unfinished.begun.store(0);
    speaking = &board_;
}

BoardCall::~BoardCall() {
    speaking = outer_;
}

int BoardCall::finish(int result) {
    if (board_.stopping) {
        board_.stopping = false;
        board_.cancel_requested.store(0);
        board_.outcome.code = TOVARIN_E_CANCELLED;
        board_.outcome.message = "cancelled";
        return TOVARIN_E_CANCELLED;
    }
    if (result >= 0) {
        board_.outcome.code = 0;
        board_.outcome.message.clear();
        board_.unfinished.begun.store(0);
        return 0;
    }
    if (board_.outcome.code == 0) {
        // Every failure records its cause where it is found; this is the last resort.
        board_.outcome.code = TOVARIN_E_USB;
        board_.outcome.message = "the operation failed";
    }
    return board_.outcome.code;
}
