// Why the running action failed, for programs: a kind ("timeout", "file", ...) and the line
// that names the cause, the first failure it met.
#pragma once

#include <string>
#include <string_view>

#include "tovarin.h"

struct ActionFailure {
    std::string kind;  // empty while the action has met no failure
    std::string message;

    // Forgets the last action's failure.
    void clear();
    // Records a failure unless the action has one.
    void note(std::string_view failure_kind, std::string_view line);
    // Records the failure of the board's last call, when it failed.
    void note_board(const tovarin_board* board);
};
