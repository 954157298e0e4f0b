// Whole runs of --start, --jtagslot and --bootloader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/commands.h"
#include "regex_matcher.h"
#include "tool_fixture.h"

namespace {

using DeviceActions = ToolTest;

TEST_F(DeviceActions, StartedCoreHandsTheFlashBackOnlyAfterANewAccess) {
    const std::uint8_t header[] = {0x05, 0x9D, 0x8B};
    std::copy(std::begin(header), std::end(header), board().flash().begin() + 0x300000);
    const ToolRun run = run_tool({"--info", "--start", "3", "--info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("core 15: empty\nSize of Core: 368011\nspiactive: "), std::string::npos);
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 2U);
    EXPECT_TRUE(board().violations().empty());
    // The second access came after the start and before the next flash command.
    EXPECT_EQ(std::count(virtual_clock::sleeps().begin(), virtual_clock::sleeps().end(), 400U), 2);
}

// An erased header gives 0xFFFFFF: the size is shown as the board gave it, and the start
// fails rather than look like a core of 16 MiB.
TEST_F(DeviceActions, StartOfAnEmptySlotFails) {
    const ToolRun run = run_tool({"--start", "4", "--jtagslot", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Size of Core: 16777215\n");
    EXPECT_EQ(run.err, "slot 4 holds no core\n");
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
}

// What follows a progress line starts on a line of its own, and a failure after it adds no
// empty line: the line it would end was ended already.
TEST_F(DeviceActions, NoEmptyLineAfterWhatFollowedAProgressLine) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string out;
    };
    const std::string empty = write_file("e.bin", {});
    const std::string ff = " ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff  ................\n";
    for (const Case& c : {
             Case{"after a dump",
                  {"--len", "20", "--dumpflash", "--start", "3"},
                  "\rReading Flash: 0.0% (0 bytes).\rReading Flash: 100.0% (20 bytes).\n"
                  "00000000:" +
                      ff + "00000010:" + ff + "Size of Core: 16777215\n"},
             // An empty file leaves its line at 0.0%.
             Case{"after an unfinished line",
                  {"--writemem", empty, "--jtagslot", "3", "--start", "1"},
                  "sending '" + empty +
                      "' (0 bytes to 00000000.)...\n\rWriting: 0.0% (0 bytes).\n"
                      "Size of Core: 16777215\n"},
         }) {
        SCOPED_TRACE(c.name);
        use_board({});
        const ToolRun run = run_tool(c.words);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_THAT(run.err, testing::EndsWith(" holds no core\n"));
    }
}

TEST_F(DeviceActions, JtagSlotThatCannotBeConfirmedFailsTheRun) {
    tovarin_emu::Faults faults;
    faults.short_replies.push_back({CMD_SET_JTAGSLOT, 1, 3});  // the slot's echo is cut off
    use_board(faults);
    ToolRun run = run_tool({"--jtagslot", "7"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tovarin_readdata: short reply (3 of 34 bytes)\nsetjtagslot COMM ERROR -1\n");

    use_board({});

    run = run_tool({"--jtagslot", "7"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

TEST_F(DeviceActions, StartWithoutAReplyReportsTheTimeout) {
    use_board(withholding(CMD_START_CORE, 1));
    const ToolRun run = run_tool({"--start", "3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err,
                FullyMatches("tovarin_readdata: ctx:0x[0-9a-f]+ dev:0x[0-9a-f]+ hdl:0x[0-9a-f]+ "
                             "\\(-7\\) LIBUSB_ERROR_TIMEOUT - Operation timed out\n"
                             "Receive timeout \\(tovarin_startcore\\)\n"));
}

TEST_F(DeviceActions, BoardThatLeftForItsBootloaderFailsEveryLaterOperation) {
    const ToolRun run = run_tool({"--bootloader", "--start", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, testing::HasSubstr("(-4) LIBUSB_ERROR_NO_DEVICE"));
    EXPECT_THAT(run.err, testing::EndsWith("Receive timeout (tovarin_startcore)\n"));
    EXPECT_FALSE(board().present());
}

}  // namespace
