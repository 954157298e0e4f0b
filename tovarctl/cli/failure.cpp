// Why the running action failed, for programs.
#include "cli/failure.h"

void ActionFailure::clear() {
    kind.clear();
    message.clear();
}

void ActionFailure::note(std::string_view failure_kind, std::string_view line) {
    if (kind.empty()) {
        kind = failure_kind;
        message = line;
    }
}

// The line the error stream showed for it (the packet layer's report of a failed exchange),
// where the failure said one; else the library's message.
void ActionFailure::note_board(const tovarin_board* board) {
    const int code = tovarin_error_code(board);
    if (code < 0) {
        const char* line = tovarin_error_line(board);
        note(tovarin_error_name(code), *line != '\0' ? line : tovarin_error_message(board));
    }
}
