// Why the running action failed, for programs: a kind ("timeout", "file", ...) and the line
// that names the cause, the first failure it met.
#pragma once

#include <string>
#include <string_view>

#include "tovarin.h"

struct ActionFailure {
    std::string kind;
    std::string message;
};

// Forgets the last action's failure.
void failure_clear();
// Records a failure unless the action has one.
void failure_note(std::string_view kind, std::string_view message);
// Records the failure of the board's last call, when it failed.
void failure_from(const tovarin_board* board);
// The action's failure; an empty kind when it has none.
const ActionFailure& current_failure();
