// tovarctl --trace on tovarin-emu's boards: a line per packet that crossed the bus, on the error
// stream, with every other output as it is without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace e2e;

// A final newline adds no empty last element and empty text gives an empty vector, so the size of
// the result can stand for a packet count.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The commands sent, by name, and their total, as the emulator's report counts them.
std::map<std::string, std::uint64_t> sent_by_trace(const std::vector<std::string>& lines) {
    std::map<std::string, std::uint64_t> sent;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string direction;
        std::string name;
        words >> direction >> name;
        // The check is non-fatal because a gtest ASSERT cannot be used in a function that returns
        // a value; a line with another first word is reported and left out of the counts.
        EXPECT_TRUE(direction == "send" || direction == "reply") << line;
        if (direction == "send") {
            ++sent[name];
            // The total sits in the same map as the names, so one comparison with the emulator's
            // report covers both.
            ++sent["packets"];
        }
    }
    return sent;
}

class ToolTrace : public EmulatedBoard {
  protected:
    void SetUp() override {
        write_file(path("core.rbf"), noise(70000, 3));
        write_file(path("core.rom"), noise(500, 4));
    }
    std::vector<std::string> emulator_trace(const std::string& name) const {
        const std::vector<std::uint8_t> bytes = read_file(path(name));
        // The braces build a std::string from the file's bytes.
        return lines_of({bytes.begin(), bytes.end()});
    }
};

TEST_F(ToolTrace, HasALinePerPacketAndLeavesEveryOtherOutputAsItIs) {
    // Both command lines use the same flash.img, so the second reads back a slot that the first
    // has programmed.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--verify", "--flashrbf", "3", "@core.rbf", "@core.rom"},
          std::vector<std::string>{"--debug", "--info", "--readslot", "3", "@back.bin"}}) {
        SCOPED_TRACE(words[1]);
        const ProcessResult plain = run({"--flash", "@flash.img"}, words);
        std::vector<std::string> traced_words{"--trace"};
        traced_words.insert(traced_words.end(), words.begin(), words.end());
        const ProcessResult traced =
            run({"--flash", "@flash.img", "--trace", "@packets.txt"}, traced_words);

        EXPECT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.out, plain.out);
        // With nothing on the plain run's error stream, each line of traced.err has to come from
        // the trace, which the counts below rely on.
        EXPECT_EQ(plain.err, "");
        const std::vector<std::string> lines = lines_of(traced.err);
        EXPECT_EQ(lines.size(), emulator_trace("packets.txt").size());
        EXPECT_EQ(sent_by_trace(lines), report_counts(report()));
        // A floor, so that two empty traces cannot pass as equal.
        EXPECT_GT(lines.size(), 4000U);
    }
}

TEST_F(ToolTrace, OfSeveralBoardsNamesEachLinesBoard) {
    const ProcessResult result =
        run({"--boards", "2", "--serial", "TVR%04d", "--trace", "@packets%d.txt"},
            {"--trace", "--quiet", "--device", "all", "--info"});

    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::vector<std::string>> by_board;
    for (const std::string& line : lines_of(result.err)) {
        const std::size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        // "TVR0001: send X" is filed under "TVR0001" as "send X", the form sent_by_trace expects.
        by_board[line.substr(0, colon)].push_back(line.substr(colon + 2));
    }
    ASSERT_EQ(by_board.size(), 2U);
    EXPECT_EQ(by_board["TVR0001"].size(), emulator_trace("packets1.txt").size());
    EXPECT_EQ(by_board["TVR0002"].size(), emulator_trace("packets2.txt").size());
    // Replies are not in this total, unlike in the line counts above.
    EXPECT_EQ(sent_by_trace(by_board["TVR0001"])["packets"], 35U);
}

}  // namespace
