// Tests of each board's plan in a run of several: output names per board, and what is refused
// before any board is opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "cli/several_boards.h"

namespace {

// Each case feeds one plan and a list of boards to plans_for_boards, then checks either the
// refusal text or the output names in the plans it fills. The small builders make the boards and
// actions from string literals, so the pointers kept in an action stay valid for the whole run.
// The names are read back through const char pointers while plans and storage are both still in
// scope.
ChosenBoard board(const char* port, const char* serial) {
    ChosenBoard chosen;
    std::strncpy(chosen.entry.place.port, port, sizeof chosen.entry.place.port - 1);
    std::strncpy(chosen.entry.serial, serial, sizeof chosen.entry.serial - 1);
    chosen.name = serial[0] != '\0' ? serial : port;
    return chosen;
}

// The word doubles as the key for find_option, so it must be spelled as in the option table. Input
// is left at its default.
PlannedAction reading(const char* option, const char* output) {
    return {.option = find_option(option), .word = option, .slot = 3, .output = output};
}

PlannedAction programming(const char* input) {
    return {.option = find_option("--flashslot"), .word = "--flashslot", .slot = 3, .input = input};
}

struct PlanCase {
    const char* name;
    std::vector<PlannedAction> actions;
    std::vector<ChosenBoard> boards;
    std::vector<std::string> outputs;  // each board's output names in order; empty: refused
    // The whole expected message; empty when the plan is accepted.
    std::string refusal;
};

// GoogleTest finds this by overload and prints the case's name in a failure instead of its raw
// bytes.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardPlans : public testing::TestWithParam<PlanCase> {};

TEST_P(BoardPlans, NameEachBoardsFilesOrRefuseTheLine) {
    const PlanCase& c = GetParam();
    Plan plan;
    plan.actions = c.actions;
    std::vector<Plan> plans;
    std::vector<std::string> storage;
    const std::optional<std::string> refused = plans_for_boards(plan, c.boards, plans, storage);

    // An accepted plan counts as an empty refusal, so one comparison covers both outcomes and an
    // unexpected refusal shows its text.
    EXPECT_EQ(refused.value_or(""), c.refusal);
    if (refused) {
        return;
    }
    // Flattened board by board, then action by action: two boards with two outputs give a-1-1,
    // b-S1, a-1-2, b-S2.
    std::vector<std::string> outputs;
    for (const Plan& each : plans) {
        for (const PlannedAction& action : each.actions) {
            if (action.output != nullptr) {
                outputs.emplace_back(action.output);
            }
        }
    }
    EXPECT_EQ(outputs, c.outputs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardPlans,
    testing::Values(
        PlanCase{"EveryFieldReplaced",
                 {reading("--readslot", "x-{port}-{serial}-{port}.bin")},
                 {board("1-1", "TVR0001"), board("1-4.2", "TVR0002")},
                 {"x-1-1-TVR0001-1-1.bin", "x-1-4.2-TVR0002-1-4.2.bin"},
                 ""},
        PlanCase{"TwoOutputsPerBoard",
                 {reading("--readslot", "a-{port}"), reading("--readmem", "b-{serial}")},
                 {board("1-1", "S1"), board("1-2", "S2")},
                 {"a-1-1", "b-S1", "a-1-2", "b-S2"},
                 ""},
        PlanCase{"SerialWithAFolder",
                 {reading("--readslot", "x-{serial}")},
                 {board("1-1", "TVR0001"), board("1-2", "a/b")},
                 {},
                 "tovarctl: --readslot: the serial number 'a/b' of the board at port 1-2 cannot "
                 "be part of a file name; use {port}"},
        PlanCase{"OneFileByTwoSpellings",
                 {reading("--readslot", "missing-{port}/../same.bin")},
                 {board("1-1", ""), board("1-2", "")},
                 {},
                 "tovarctl: --readslot: 'missing-1-1/../same.bin' would be written for both 1-1 "
                 "and 1-2"},
        PlanCase{"InputThatAnEarlierActionWrites",
                 {reading("--readslot", "in-{port}.bin"), programming("in-1-2.bin")},
                 {board("1-1", ""), board("1-2", "")},
                 {},
                 "tovarctl: 'in-1-2.bin' is read once before the boards are opened, but "
                 "--readslot writes it first; give that in a command line of its own"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
