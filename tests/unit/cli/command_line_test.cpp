// Tests of the one pass that reads a command line into a plan.
#include <gtest/gtest.h>

#include <ostream>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/option_table.h"

namespace {

// A command line's words as argv holds them; the plan points into them.
class Words {
  public:
    explicit Words(std::vector<std::string> words) : storage_(std::move(words)) {
        for (std::string& word : storage_) {
            pointers_.push_back(word.data());
        }
    }
    std::span<char* const> view() const { return pointers_; }

  private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

struct Reading {
    std::vector<std::string> words{};
    std::vector<std::string> actions{};  // "<option> <field>=<value> ..." each
    std::string refusal{};               // the line; empty when the line is accepted
    bool json = false;
    Ending ending = Ending::none;
    fileio::ClosedStreams closed{};
};

void PrintTo(const Reading& c, std::ostream* os) {
    for (const std::string& word : c.words) {
        *os << "'" << word << "' ";
    }
}

// What the test reads of a planned action: each argument in the field the action takes it
// from.
std::string described(const PlannedAction& action) {
    std::string text(action.word);
    const auto name = [&](const char* field, const char* value) {
        if (value != nullptr) {
            text += std::string(" ") + field + "=" + value;
        }
    };
    for (const ArgumentKind kind : action.option->kinds) {
        switch (kind) {
            case ArgumentKind::number:
            case ArgumentKind::length:
                text += " number=" + std::to_string(action.number);
                break;
            case ArgumentKind::slot:
                text += " slot=" + std::to_string(action.slot);
                break;
            default:
                break;
        }
    }
    name("input", action.input);
    name("output", action.output);
    name("core", action.core);
    name("rom", action.rom);
    return text;
}

class ReadCommandLine : public testing::TestWithParam<Reading> {};

TEST_P(ReadCommandLine, GivesThePlanOrTheFirstRefusal) {
    const Reading& c = GetParam();
    const Words words(c.words);
    const CommandLine line = read_command_line(words.view(), c.closed);
    EXPECT_EQ(line.refusal ? line.refusal->line : "", c.refusal);
    EXPECT_EQ(line.plan.leading.json, c.json);
    EXPECT_EQ(line.plan.leading.ending, c.ending);
    if (!line.refusal && c.ending == Ending::none) {
        std::vector<std::string> actions;
        for (const PlannedAction& action : line.plan.actions) {
            actions.push_back(described(action));
        }
        EXPECT_EQ(actions, c.actions);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plans, ReadCommandLine,
    testing::Values(
        Reading{.words = {"--len", "0x20", "--addr", "-1", "--dumpmem"},
                .actions = {"--len number=32", "--addr number=4294967295", "--dumpmem"}},
        Reading{
            .words = {"--readslot", "3", "b.bin", "--flashslot", "010", "f.bin", "--start", "15"},
            .actions = {"--readslot slot=3 output=b.bin", "--flashslot slot=8 input=f.bin",
                        "--start slot=15"}},
        // The ROM is the word after the core unless it looks like an option; "-" is the
        // standard input, and a word meant for another option is still a ROM.
        Reading{.words = {"--flashrbf", "3", "c.rbf", "--info"},
                .actions = {"--flashrbf slot=3 core=c.rbf", "--info"}},
        Reading{.words = {"--flashrbf", "3", "c.rbf", "-"},
                .actions = {"--flashrbf slot=3 core=c.rbf rom=-"}},
        Reading{.words = {"--comparerbf", "3", "c.rbf", "2"},
                .actions = {"--comparerbf slot=3 core=c.rbf rom=2"}},
        Reading{.words = {"--makeslot", "o.bin", "c.rbf", "r.rom", "--makeslot", "p.bin", "c.rbf"},
                .actions = {"--makeslot output=o.bin core=c.rbf rom=r.rom",
                            "--makeslot output=p.bin core=c.rbf"}},
        // A file name may look like an option.
        Reading{.words = {"--writemem", "--info"}, .actions = {"--writemem input=--info"}}));

INSTANTIATE_TEST_SUITE_P(
    LeadingRun, ReadCommandLine,
    testing::Values(
        Reading{
            .words = {"--json", "--device", "1-2", "--info"}, .actions = {"--info"}, .json = true},
        // --json counts wherever it stands in the leading run: after an ending, after a refusal.
        Reading{.words = {"--help", "--json"}, .json = true, .ending = Ending::help},
        Reading{.words = {"--list", "--verbose", "--json"}, .json = true, .ending = Ending::list},
        Reading{.words = {"--device", "1.1", "--json", "--info"},
                .refusal = "tovarctl: --device: '1.1' is not a board selector; give <bus>:<dev> "
                           "(e.g. 1:7) or a port path (e.g. 1-4.2)",
                .json = true},
        // --device takes the word after it, whatever it is.
        Reading{.words = {"--device", "--json"},
                .refusal = "tovarctl: --device: '--json' is not a board selector; give "
                           "<bus>:<dev> (e.g. 1:7) or a port path (e.g. 1-4.2)"},
        // An ending among the actions ends the reading; what follows it is not looked at.
        Reading{.words = {"--start", "1", "--version", "--bogus"}, .ending = Ending::version},
        Reading{.words = {"--start", "1", "--json"},
                .refusal = "tovarctl: --json must come before the first action"}));

INSTANTIATE_TEST_SUITE_P(
    StandardStreams, ReadCommandLine,
    testing::Values(
        Reading{.words = {"--writemem", "-", "--flashslot", "1", "/dev/stdin"},
                .refusal = "tovarctl: the standard input can be read only once"},
        // Every word that would read a closed standard input, the optional ROMs' too: read as
        // empty, a core would be programmed without its ROM.
        Reading{.words = {"--writemem", "-"},
                .refusal = "tovarctl: the standard input is closed",
                .closed = {.input = true}},
        Reading{.words = {"--flashrbf", "4", "core.rbf", "/dev/stdin"},
                .refusal = "tovarctl: the standard input is closed",
                .closed = {.input = true}},
        Reading{.words = {"--comparerbf", "4", "core.rbf", "-"},
                .refusal = "tovarctl: the standard input is closed",
                .closed = {.input = true}},
        Reading{.words = {"--makeslot", "o.bin", "core.rbf", "/dev/fd/0"},
                .refusal = "tovarctl: the standard input is closed",
                .closed = {.input = true}},
        Reading{.words = {"--makeslot", "o.bin", "-"},
                .refusal = "tovarctl: the standard input is closed",
                .closed = {.input = true}},
        Reading{.words = {"--flashslot", "1", "/proc/self/fd/0"},
                .refusal = "tovarctl: the standard input is closed",
                .closed = {.input = true}},
        // A file of that name is a file: the ROM of a closed input is refused only by its names.
        Reading{.words = {"--flashrbf", "4", "core.rbf", "core.rom"},
                .actions = {"--flashrbf slot=4 core=core.rbf rom=core.rom"},
                .closed = {.input = true}},
        Reading{.words = {"--readmem", "/dev/stdout"},
                .refusal = "tovarctl: the standard output is closed",
                .closed = {.output = true}},
        Reading{.words = {"--json", "--readmem", "-"},
                .refusal = "tovarctl: --json needs the standard output; write the data to a file",
                .json = true}));

// What decides a run before its board: whether it needs one, and where the people's texts go.
TEST(CommandLinePlan, SaysWhetherTheBoardIsNeededAndWhetherTheOutputCarriesData) {
    const Words files_only({"--makeslot", "-", "c.rbf"});
    CommandLine line = read_command_line(files_only.view(), {});
    EXPECT_FALSE(line.plan.board_needed);
    EXPECT_TRUE(line.plan.standard_output_carries_data);

    const Words with_board({"--makeslot", "o.bin", "c.rbf", "--jtagslot", "1"});
    line = read_command_line(with_board.view(), {});
    EXPECT_TRUE(line.plan.board_needed);
    EXPECT_FALSE(line.plan.standard_output_carries_data);
}

// The run calls the function of every action the reading plans.
TEST(CommandLinePlan, EveryOptionThatCanBePlannedHasItsFunction) {
    for (const Option& option : option_table()) {
        EXPECT_EQ(option.pass == Pass::second, option.action != nullptr) << option.names;
    }
}

}  // namespace
