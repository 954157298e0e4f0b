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

void ActionFailure::note_board(const tovarin_board* board) {
    const int code = tovarin_error_code(board);
    if (code < 0) {
        note(tovarin_error_name(code), tovarin_error_message(board));
    }
}
