// One command line on several boards at once: the boards chosen by --device, each running the
// whole plan in a thread of its own with a handle and a run state of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/plan.h"
#include "cli/run_state.h"

// A board as the --device words chose it.
struct ChosenBoard {
    tovarin_board_entry entry{};
    // What its lines begin with and the summary shows: its serial number, or its port when it
    // has none or shares it with another chosen board.
    std::string name;
};

// The boards the --device words choose, in the order the words name them; the refusal line
// when a word names no attached board, or a board that an earlier word named. `lister` is any
// handle, whose messages the listing uses.
std::optional<std::string> choose_boards(tovarin_board* lister,
                                         const std::vector<const char*>& words,
                                         std::vector<ChosenBoard>& chosen);

// Each board's plan: `plan` with {port} and {serial} in its output names replaced by the
// board's; the refusal when a name lacks both, is the standard output, asks for a serial
// number a board lacks, would be the same file for two boards, or is written before an action
// reads it (the inputs are read once, before any board is opened). `storage` keeps the names.
std::optional<std::string> plans_for_boards(const Plan& plan,
                                            const std::vector<ChosenBoard>& boards,
                                            std::vector<Plan>& plans,
                                            std::vector<std::string>& storage);

// The run of several boards, after the command line has been accepted: the boards chosen,
// the inputs read once, every board run; the exit status (0 when every board succeeded, 1
// when any failed, 128 + the signal's number after an interrupt, -1 for a refusal before any
// board was opened). Nothing when the words chose one board alone: its port is in
// `only_board`, and the run is a run of one board.
std::optional<int> run_several_boards(RunState& run, const Plan& plan, std::string& only_board);
