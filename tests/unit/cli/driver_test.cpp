// Tests of the driver: usage, passes, exits, connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_device.h"
#include "tool_run.h"

using fake_usb::Call;

namespace {

// Written out by hand, so that a change to the option table shows. Only the build date varies.
const std::string Usage =
    std::string("tovarctl (beta ") + __DATE__ +
    ")\n"
    "usage: tovarctl <options>\n"
    "-h --help                                  this help\n"
    "--verbose                                  enable verbose messages\n"
    "--debug                                    enable debug messages\n"
    "--info                                     show status and flash info\n"
    "--addr <num>                               set start address\n"
    "--len <num>                                set length\n"
    "--dumpmem                                  show memory dump\n"
    "--readmem <name>                           read RAM to file\n"
    "--writemem <name>                          write file to RAM\n"
    "--dumpflash                                show flash dump\n"
    "--readslot <slot> <name>                   read slot image to file\n"
    "--readimage <name>                         read full image to file\n"
    "--flashrbf <slot> <corename> <romname>     flash .rbf/.rom\n"
    "--flashslot <slot> <name>                  flash slot image\n"
    "--flashimage <name>                        flash full image\n"
    "--start <slot>                             start core\n"
    "--jtagslot <slot>                          set jtag slot\n"
    "--bootloader                               start microcontroller bootloader\n";

class DriverTest : public testing::Test {
  protected:
    // A board that answers the status query at start-up and nothing else.
    void answer_status() { device_.reply(Packet{}); }

    FreshProcess process_;
    ScriptedDevice device_;
};

TEST_F(DriverTest, UsageTextIsExact) {
    EXPECT_EQ(run_tool({}).out, Usage);
}

class UsageExit : public DriverTest,
                  public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsageExit, PrintsUsageAndNeverTouchesTheDevice) {
    const ToolRun run = run_tool(GetParam());
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, Usage);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    BeforeTheConnection, UsageExit,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--verbose"},
                    std::vector<std::string>{"--debug", "--verbose"},
                    std::vector<std::string>{"--debug", "--help"},
                    std::vector<std::string>{"-h", "--addr", "0"},
                    std::vector<std::string>{"--verbose", "--help", "--info"}));

class RejectedWord : public DriverTest,
                     public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(RejectedWord, EndsTheRunAfterTheActionsToItsLeft) {
    answer_status();
    const ToolRun run = run_tool(GetParam());
    EXPECT_EQ(run.status, -1);
    EXPECT_TRUE(run.out.ends_with(Usage));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(),
                         fake_usb::CallRecord{Call::claim_interface, 0}),
              1);
    // The immediate exit does not close the connection.
    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(),
                         fake_usb::CallRecord{Call::release_interface, 0}),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    SecondPass, RejectedWord,
    testing::Values(std::vector<std::string>{"--addr", "0", "--Addr", "5"},
                    std::vector<std::string>{"--addr=5"},
                    std::vector<std::string>{"--addr", "0", "--verbose"},
                    std::vector<std::string>{"--len", "1", "-h"},
                    std::vector<std::string>{"--addr", "1", "--debug"},
                    std::vector<std::string>{"--ad"}, std::vector<std::string>{"--addrx", "1"},
                    std::vector<std::string>{"--addr"}, std::vector<std::string>{"--readslot", "3"},
                    std::vector<std::string>{"--flashrbf", "3"}, std::vector<std::string>{""}));

TEST_F(DriverTest, ActionsLeftOfARejectedWordAreDone) {
    answer_status();
    device_.reply(Packet{});  // --start's reply
    const ToolRun run = run_tool({"--start", "1", "--bogus"});
    EXPECT_EQ(run.status, -1);
    EXPECT_TRUE(run.out.starts_with("Size of Core: 0\n"));
}

TEST_F(DriverTest, NoBoardEndsWithTheConnectionsMessages) {
    fake_usb::script().device_present = false;
    ToolRun run = run_tool({"--addr", "0"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "No Tovarin found on Bus\ninitialization failed.\n");

    run = run_tool({"--verbose", "--addr", "0"});
    EXPECT_EQ(run.out, "searching for Tovarin on USB bus\n");
    EXPECT_EQ(run.err, "No Tovarin found on Bus\ninitialization failed.\n");
}

TEST_F(DriverTest, LastVerbosityOptionWins) {
    answer_status();
    ToolRun run = run_tool({"--verbose", "--debug", "--addr", "0"});
    EXPECT_TRUE(run.out.starts_with("tovarin_usb_init\n"));
    EXPECT_TRUE(run.out.ends_with("tovarin_usb_close\n"));

    answer_status();
    run = run_tool({"--debug", "--verbose", "--addr", "0"});
    EXPECT_TRUE(run.out.starts_with("searching for Tovarin on USB bus\n"));
    EXPECT_EQ(run.out.find("tovarin_usb_close"), std::string::npos);
}

TEST_F(DriverTest, NormalEndClosesTheConnectionAndReturnsZero) {
    answer_status();
    const ToolRun run = run_tool({"--addr", "0", "--len", "0x20"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ASSERT_GE(run.calls.size(), 3U);
    EXPECT_EQ(run.calls[run.calls.size() - 3], (fake_usb::CallRecord{Call::release_interface, 0}));
    EXPECT_EQ(run.calls.back(), (fake_usb::CallRecord{Call::exit}));
}

TEST_F(DriverTest, StatusQueryIsTheOnlyExchangeBeforeTheActions) {
    answer_status();
    run_tool({"--addr", "0"});
    // CMD_REQUEST_STATUS, CMD_POLL, then one reply read.
    ASSERT_EQ(device_.seen().size(), 3U);
    EXPECT_EQ(device_.seen()[0].data.at(0), 0x04);
    EXPECT_EQ(device_.seen()[1].data.at(0), 0x00);
    EXPECT_TRUE(device_.seen()[2].inbound);
}

TEST_F(DriverTest, FailedDeviceOperationMakesTheExitStatusOne) {
    // No status reply: the start-up query fails, the run goes on to its normal end.
    const ToolRun run = run_tool({"--addr", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("Read from flash timeout\n"));
    EXPECT_EQ(run.calls.back(), (fake_usb::CallRecord{Call::exit}));
}

}  // namespace
