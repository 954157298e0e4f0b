#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "scripted_device.h"
#include "tool_run.h"

using fake_usb::Call;

namespace {

std::string expected_usage() {
    const std::array<std::pair<std::string, std::string>, 18> lines{{
        {"-h --help", "this help"},
        {"--verbose", "enable verbose messages"},
        {"--debug", "enable debug messages"},
        {"--info", "show status and flash info"},
        {"--addr <num>", "set start address"},
        {"--len <num>", "set length"},
        {"--dumpmem", "show memory dump"},
        {"--readmem <name>", "read RAM to file"},
        {"--writemem <name>", "write file to RAM"},
        {"--dumpflash", "show flash dump"},
        {"--readslot <slot> <name>", "read slot image to file"},
        {"--readimage <name>", "read full image to file"},
        {"--flashrbf <slot> <corename> <romname>", "flash .rbf/.rom"},
        {"--flashslot <slot> <name>", "flash slot image"},
        {"--flashimage <name>", "flash full image"},
        {"--start <slot>", "start core"},
        {"--jtagslot <slot>", "set jtag slot"},
        {"--bootloader", "start microcontroller bootloader"},
    }};
    std::string text = std::string("tovarctl (beta ") + __DATE__ + ")\nusage: tovarctl <options>\n";
    for (const auto& [field, description] : lines) {
        text += field + std::string(43 - field.size(), ' ') + description + "\n";
    }
    return text;
}

class DriverTest : public testing::Test {
  protected:
    void SetUp() override {
        fake_usb::reset();
        virtual_clock::reset();
        fake_usb::attach(&device_);
    }

    // A board that answers the status query at start-up and nothing else.
    void answer_status() { device_.reply(Packet{}); }

    ScriptedDevice device_;
};

TEST_F(DriverTest, UsageTextIsExact) {
    const std::string usage = expected_usage();
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 20);
    EXPECT_EQ(run_tool({}).out, usage);
}

class UsageExit : public DriverTest,
                  public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsageExit, PrintsUsageAndNeverTouchesTheDevice) {
    const ToolRun run = run_tool(GetParam());
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, expected_usage());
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
    EXPECT_TRUE(run.out.ends_with(expected_usage()));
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
