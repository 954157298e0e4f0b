// Tests of status, core start, JTAG slot, bootloader and version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <optional>
#include <string>

#include "device/device_control.h"
#include "link/usb_connection.h"
#include "regex_matcher.h"
#include "scripted_device.h"
#include "tool_run.h"

namespace {

using namespace tovarin::device;

// Runs the board commands against a scripted USB device and checks the result, the captured text
// and the transfers that reached the bus. A test first queues replies on device_, a Packet for an
// answer or std::nullopt for silence, and then calls the command with the open handle's connection
// and call state. The flash access state lives in the handle too, so it carries over from one
// command to the next within a test. The parameterized suites share one fixture and vary the
// reply, the verbosity and the expected output.
const char* const TimeoutLinePattern =
    "tovarin_readdata: ctx:0x[0-9a-f]+ dev:0x[0-9a-f]+ hdl:0x[0-9a-f]+ \\(-7\\) "
    "LIBUSB_ERROR_TIMEOUT - Operation timed out\n";

// Both members are constructed before SetUp runs, so the scripted device exists by the time the
// connection opens. process_ is declared first and is therefore destroyed last.
class DeviceControlTest : public testing::Test {
  protected:
    void SetUp() override { process_.open_connection(); }

    // Fills the front of the payload and leaves the rest as a new Packet has it. std::copy checks
    // no bounds, so the list must fit the payload.
    static Packet reply_with(std::initializer_list<std::uint8_t> payload) {
        Packet packet;
        std::copy(payload.begin(), payload.end(), packet.payload.begin());
        return packet;
    }

    tovarin_board& board() { return process_.handle(); }
    tovarin::link::Connection& usb() { return board().connection; }
    tovarin::call::Call& call() { return board().call; }
    // Passes the handle's own access state, the same one that start_core receives, so a grant or
    // its loss is visible to the next call.
    int flash_access() { return cmd_flash_access(usb(), call(), board().flash_access); }

    FreshProcess process_;
    ScriptedDevice device_;
};

// The order must match StatusCase::expected, since the two arrays are compared element by element.
std::array<int, 5> flags_of(const tovarin_status& status) {
    return {status.spiactive, status.usbcap, status.bricked, status.cfgdone, status.nstatus};
}

struct StatusCase {
    std::array<std::uint8_t, 10> payload;
    std::array<int, 5> expected;  // spiactive, usbcap, bricked, cfgdone, nstatus
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in its
// messages.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << "status bytes " << int{c.payload[0]} << "," << int{c.payload[1]} << ","
        << int{c.payload[2]};
}

class StatusDecoding : public DeviceControlTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusDecoding, DecodesTheStatusLayout) {
    Packet reply;
    std::copy(GetParam().payload.begin(), GetParam().payload.end(), reply.payload.begin());
    device_.reply(reply);
    // No expected value is negative, so a field that read_status left alone would show up as -1.
    tovarin_status status{-1, -1, -1, -1, -1};
    EXPECT_EQ(read_status(usb(), call(), status), 0);
    EXPECT_EQ(flags_of(status), GetParam().expected);
}

// Byte 0 sets spiactive when nonzero (0x80 and 0x01 both give 1). Of byte 1 just bit 0 counts for
// usbcap: 0xFE gives 0, 0xFF gives 1. The low half of byte 2 does not make a board bricked: 0x0F
// gives 0, 0x10 gives 1. cfgdone is byte 9 and nstatus byte 8, both unchanged, so 0x5A, 0xA5 comes
// out as 0xA5, 0x5A. The 0xFF run in bytes 3 to 7 affects nothing.
INSTANTIATE_TEST_SUITE_P(
    Bits, StatusDecoding,
    testing::Values(
        StatusCase{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        StatusCase{{0x80, 0x01, 0x10, 0, 0, 0, 0, 0, 0x5A, 0xA5}, {1, 1, 1, 0xA5, 0x5A}},
        StatusCase{{0x01, 0xFE, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, {1, 0, 0, 0, 0}},
        StatusCase{{0, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {0, 1, 1, 0xFF, 0xFF}}));

TEST_F(DeviceControlTest, StatusTimeoutLeavesZeros) {
    device_.reply(std::nullopt);
    tovarin_status status{-1, -1, -1, -1, -1};
    const Captured output = capture([&] { EXPECT_EQ(read_status(usb(), call(), status), -1); });
    // The fields went in as -1, so zeros here mean that a failed read still overwrites the
    // caller's struct.
    EXPECT_EQ(flags_of(status), (std::array<int, 5>{}));
    EXPECT_EQ(call().code(), TOVARIN_E_TIMEOUT);
    // Two lines in this order: the packet layer's report, whose context, device and handle values
    // change from run to run and so need a pattern, then the line of read_status itself.
    EXPECT_THAT(output.err,
                FullyMatches(std::string(TimeoutLinePattern) + "Read from flash timeout\n"));
}

TEST_F(DeviceControlTest, FlashAccessIsSentOnceUntilACoreStarts) {
    capture([this] {
        flash_access();
        flash_access();
    });
    // Two calls, one packet and one pause of 400: the second call found the access already
    // granted. The pause is read from the virtual clock's record.
    EXPECT_EQ(device_.seen().size(), 1U);
    EXPECT_EQ(virtual_clock::sleeps(), (std::vector<std::uint32_t>{400}));

    device_.reply(std::nullopt);  // even a start that times out hands the flash to the core
    capture([this] {
        start_core(usb(), call(), board().flash_access, 1);
        flash_access();
    });
    // The last transfer has to be the request that flash_access sent after the start. Had the
    // access still counted as granted, the start's own transfers would be the last ones.
    EXPECT_EQ(device_.seen().back().data.at(0), 0x07);
    // The count is taken after the renewed grant, so a third call that sent anything would change
    // it.
    const std::size_t seen = device_.seen().size();
    flash_access();
    EXPECT_EQ(device_.seen().size(), seen);
}

// A failed send fails the step, without the pause that only a granted access needs; the
// access stays pending, and the next flash operation asks again.
TEST_F(DeviceControlTest, FlashAccessWhoseSendFailsFailsAndStaysPending) {
    // Entry 0 scripts the first transfer to fail with no bytes moved; the transfer after it is not
    // scripted and goes through.
    fake_usb::script().transfers[0] = {LIBUSB_ERROR_IO, 0};
    const Captured output = capture([this] { EXPECT_EQ(flash_access(), -1); });
    EXPECT_TRUE(virtual_clock::sleeps().empty());
    EXPECT_TRUE(output.err.starts_with("tovarin_writedata: "));
    EXPECT_EQ(flash_access(), 0);  // still pending: asked again
    EXPECT_EQ(fake_usb::transfers_made(), 2U);
    EXPECT_EQ(virtual_clock::sleeps(), (std::vector<std::uint32_t>{400}));
    EXPECT_EQ(flash_access(), 0);  // granted now: not asked again
    EXPECT_EQ(fake_usb::transfers_made(), 2U);
}

// out is compared as exact text, while err_pattern is a regular expression that must match the
// whole of stderr. verbosity is added to TOVARIN_LEVEL_NORMAL.
struct StartCoreCase {
    int verbosity;
    std::optional<Packet> reply;
    int result;
    std::string out;
    std::string err_pattern;
};

void PrintTo(const StartCoreCase& c, std::ostream* os) {
    *os << "verbosity " << c.verbosity << (c.reply ? ", replied" : ", no reply");
}

class StartCore : public DeviceControlTest, public testing::WithParamInterface<StartCoreCase> {};

TEST_P(StartCore, ReportsTheCoreSizeOrTheTimeout) {
    call().set_level(TOVARIN_LEVEL_NORMAL + GetParam().verbosity);
    device_.reply(GetParam().reply);
    int result = 0;
    const Captured output =
        capture([&] { result = start_core(usb(), call(), board().flash_access, 3); });
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(output.out, GetParam().out);
    EXPECT_THAT(output.err, FullyMatches(GetParam().err_pattern));
}

// The size is read high byte first: 0x00, 0x01, 0x02 is 1 * 256 + 2 = 258, where the opposite
// order would give 131328. The 0xEE bytes behind it would spoil the number if they were taken in.
Packet core_size_258() {
    Packet packet;
    packet.payload = {0x00, 0x01, 0x02, 0xEE, 0xEE};
    return packet;
}

// Verbosity 2 adds the line with the core number, the 3 that the test passes. On a timeout stdout
// stays empty and stderr gets two lines; the parentheses are escaped because the text is a
// pattern.
INSTANTIATE_TEST_SUITE_P(
    Verbosities, StartCore,
    testing::Values(StartCoreCase{0, core_size_258(), 0, "Size of Core: 258\n", ""},
                    StartCoreCase{2, core_size_258(), 0,
                                  "tovarin_startcore: 3\nSize of Core: 258\n", ""},
                    StartCoreCase{0, std::nullopt, -1, "",
                                  std::string(TimeoutLinePattern) +
                                      "Receive timeout \\(tovarin_startcore\\)\n"}));

struct JtagCase {
    const char* name;
    int slot;
    std::optional<Packet> reply;
    int verbosity;
    int result;
    std::string out;
};

void PrintTo(const JtagCase& c, std::ostream* os) {
    *os << c.name;
}

class JtagSlot : public DeviceControlTest, public testing::WithParamInterface<JtagCase> {};

TEST_P(JtagSlot, SucceedsOnlyWhenPayloadByteOneEchoesTheSlot) {
    call().set_level(TOVARIN_LEVEL_NORMAL + GetParam().verbosity);
    device_.reply(GetParam().reply);
    int result = 0;
    const Captured output = capture([&] {
        result = set_jtag_slot(usb(), call(), static_cast<std::uint32_t>(GetParam().slot));
    });
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(output.out, GetParam().out);
    // Compares two truth values, so the closing error line must be there on failure and absent on
    // success, whatever the verbosity.
    EXPECT_EQ(output.err.ends_with("setjtagslot COMM ERROR -1\n"), GetParam().result != 0);
}

Packet jtag_reply(std::uint8_t byte0, std::uint8_t byte1) {
    Packet packet;
    packet.payload[0] = byte0;
    packet.payload[1] = byte1;
    return packet;
}

// A reply of 5, 4 to slot 5 fails because byte 0 is not the one compared. Slot 300 is 0x12C: the
// reply carries its low byte 0x2C in both places and still fails, since the echo is held against
// the whole number and one byte cannot reach 300. At verbosity 0 the explanation on stdout
// disappears but the result stays -1.
INSTANTIATE_TEST_SUITE_P(
    Replies, JtagSlot,
    testing::Values(JtagCase{"Confirmed", 5, jtag_reply(0, 5), 1, 0, ""},
                    JtagCase{"EchoInTheWrongByte", 5, jtag_reply(5, 4), 1, -1,
                             "cmd_set_jtagslot reply error.\n"},
                    JtagCase{"WrongEchoQuiet", 5, jtag_reply(5, 4), 0, -1, ""},
                    JtagCase{"NoReply", 5, std::nullopt, 1, -1, "cmd_set_jtagslot read timeout.\n"},
                    JtagCase{"SlotAbove255NeverMatches", 300, jtag_reply(0x2C, 0x2C), 1, -1,
                             "cmd_set_jtagslot reply error.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceControlTest, BootloaderFailureIsQuietAtVerbosityZero) {
    for (const int verbosity : {0, 1}) {
        SCOPED_TRACE(verbosity);
        process_.restart();
        // The device is attached again after the restart and before the connection opens, so that
        // the open finds it.
        fake_usb::attach(&device_);
        process_.open_connection(verbosity);
        fake_usb::script().transfers[0] = {LIBUSB_ERROR_NO_DEVICE, 0};
        const Captured output =
            capture([this] { EXPECT_EQ(cmd_start_bootloader(usb(), call()), -1); });
        EXPECT_EQ(output.out, verbosity == 0 ? "" : "cmd_start_bootloader failed.\n");
        EXPECT_EQ(call().code(), TOVARIN_E_BOARD_LEFT);
        // The transfer fails on the fake bus itself, so the device never sees the packet.
        EXPECT_EQ(device_.seen().size(), 0U);
    }
}

TEST_F(DeviceControlTest, VersionHandsOutByteOneFirst) {
    // Byte 0 is 0x34 and byte 1 is 0x12; the first output takes byte 1, so it becomes 0x12 and the
    // second 0x34.
    device_.reply(reply_with({0x34, 0x12}));
    int first = 0;
    int second = 0;
    EXPECT_EQ(read_version(usb(), call(), &first, &second), 0);
    EXPECT_EQ(first, 0x12);
    EXPECT_EQ(second, 0x34);

    device_.reply(std::nullopt);
    // Both start at -1 to show that a timeout sets them to 0 instead of leaving old values behind.
    first = second = -1;
    const Captured output =
        capture([&] { EXPECT_EQ(read_version(usb(), call(), &first, &second), -1); });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(output.err.ends_with("tovarin_getversion timeout\n"));
}

// A call on a handle that holds no board asks libusb for nothing.
TEST_F(DeviceControlTest, PublicCallWithoutABoardCallsNothing) {
    capture([this] { tovarin::link::tovarin_usb_close(usb(), call()); });
    // Forgets the libusb calls that closing made; otherwise the check for an empty call list would
    // count them.
    fake_usb::reset();
    std::uint8_t major = 0;
    EXPECT_EQ(tovarin_getversion(&board(), &major, nullptr), TOVARIN_E_NOT_OPEN);
    EXPECT_TRUE(fake_usb::calls().empty());
}

}  // namespace
