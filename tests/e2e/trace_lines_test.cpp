// The command trace through the real libusb on tovarin-emu's board: as many lines as packets
// crossed the bus, each command's line for each packet the board counted.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "e2e_support.h"

namespace {

using namespace e2e;

std::size_t line_count(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += c == '\n' ? 1 : 0;
    }
    return count;
}

TEST_F(EmulatedBoard, CommandTraceHasALinePerPacket) {
    const ProcessResult result = run_command({"--trace", "@packets.txt"}, {TRACE_PROBE});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::map<std::string, std::uint64_t> counted = report_counts(report());

    // The commands the trace names, by opcode, as the board's report counts them.
    std::map<std::string, std::uint64_t> sent;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string direction;
        std::string name;
        words >> direction >> name;
        ASSERT_TRUE(direction == "send" || direction == "reply") << line;
        if (direction == "send") {
            ++sent[name];
            ++sent["packets"];
        }
    }
    EXPECT_EQ(sent, counted);
    // Commands and replies together: the emulator's own record has a line for each packet,
    // whichever way it went.
    const std::vector<std::uint8_t> packets = read_file(path("packets.txt"));
    EXPECT_EQ(line_count(result.out), line_count({packets.begin(), packets.end()}));
    EXPECT_GT(counted.at("packets"), 2000U);
}

}  // namespace
