// Why the running action failed, for programs.
#include "cli/failure.h"

namespace {

ActionFailure failure;

}  // namespace

void failure_clear() {
    failure = ActionFailure{};
}

void failure_note(std::string_view kind, std::string_view message) {
    if (failure.kind.empty()) {
        failure.kind = kind;
        failure.message = message;
    }
}

void failure_from(const tovarin_board* board) {
    const int code = tovarin_error_code(board);
    if (code < 0) {
        failure_note(tovarin_error_name(code), tovarin_error_message(board));
    }
}

const ActionFailure& current_failure() {
    return failure;
}
