// Tests of the packet exchange and its failure report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

#include "link/transfer.h"
#include "link/usb_connection.h"
#include "link/usb_results.h"
#include "protocol/commands.h"
#include "protocol/packet.h"
#include "regex_matcher.h"
#include "scripted_device.h"
#include "tool_run.h"

namespace {

using namespace tovarin::link;

// Each test starts with an open connection and drives single packets through it. Sends and
// receives share the handle's one call record, so a later failure meets whatever an earlier one in
// the same test left there.
class PacketTest : public testing::Test {
  protected:
    void SetUp() override { process_.open_connection(); }

    tovarin_board& board() { return process_.handle(); }
    int send(const Packet& packet) { return tovarin_writedata(board().connection, call(), packet); }
    int receive(Packet& packet, unsigned int timeout_ms) {
        return tovarin_readdata(board().connection, call(), packet, timeout_ms);
    }
    tovarin::call::Call& call() { return board().call; }

    FreshProcess process_;
};

// Checks the wire layout: the opcode is byte 0, the parameter byte 1 and the payload starts at
// byte 2. The last payload byte, index 31, therefore lands at 2 + 31 = 33, the end of the 34
// bytes.
TEST_F(PacketTest, SendsAll34BytesOnTheOutEndpointWithTheWriteTimeout) {
    ScriptedDevice device;
    Packet packet;
    packet.opcode = 0x90;
    packet.param = 7;
    packet.payload[31] = 0xAB;
    EXPECT_EQ(send(packet), 0);
    ASSERT_EQ(device.seen().size(), 1U);
    const SeenTransfer& sent = device.seen()[0];
    EXPECT_FALSE(sent.inbound);
    EXPECT_EQ(sent.timeout_ms, WriteTimeout);
    ASSERT_EQ(sent.data.size(), PacketSize);
    EXPECT_EQ(sent.data[0], 0x90);
    EXPECT_EQ(sent.data[1], 7);
    EXPECT_EQ(sent.data[33], 0xAB);
    EXPECT_EQ(fake_usb::calls().back(),
              (fake_usb::CallRecord{fake_usb::Call::interrupt_transfer, EndpointOut}));
}

// The record passed in holds opcode 0x55 and the queued reply has opcode 0, so a 0 afterwards
// proves that the reply replaced the old contents instead of being merged with them.
TEST_F(PacketTest, ReadOverwritesTheRecordAndTakesTheCallersTimeout) {
    ScriptedDevice device;
    Packet reply;
    reply.payload = {1, 2, 3};
    device.reply(reply);
    Packet packet;
    packet.opcode = 0x55;
    EXPECT_EQ(receive(packet, 4000), 0);
    EXPECT_EQ(packet.opcode, 0);
    EXPECT_EQ(packet.payload[2], 3);
    EXPECT_EQ(device.seen().at(0).timeout_ms, 4000U);
    EXPECT_EQ(fake_usb::calls().back(),
              (fake_usb::CallRecord{fake_usb::Call::interrupt_transfer, EndpointIn}));
}

// A short transfer fails like a transfer error: the board ignores a short command, and a short
// reply would leave the request's own bytes in the record. The line is the packet layer's;
// the message names the request, whose opcode a short reply has overwritten.
struct ShortTransfer {
    bool inbound;
    // Bytes the fake reports as moved. Each row stays below 34, from nothing at all to one byte
    // short.
    int transferred;
    // The line as the call records it, without the newline that is added when it is printed to
    // stderr.
    const char* line;
    const char* message;
};

void PrintTo(const ShortTransfer& c, std::ostream* os) {
    *os << (c.inbound ? "reply of " : "send of ") << c.transferred;
}

class ShortTransferTest : public PacketTest, public testing::WithParamInterface<ShortTransfer> {};

TEST_P(ShortTransferTest, FailsWithItsOwnLine) {
    ScriptedDevice device;
    // The reply's opcode differs from the request's on purpose. A message that took the command's
    // name from the record after the read would not come out as CMD_MEM_WRITE_DATA.
    device.reply(Packet{.opcode = 0x66}, GetParam().transferred);
    if (!GetParam().inbound) {
        // The result is 0, which libusb uses for success, so nothing but the byte count tells the
        // packet layer that the send fell short.
        fake_usb::script().transfers[0] = {0, GetParam().transferred};
    }
    Packet packet = make_request(CMD_MEM_WRITE_DATA);
    int result = 0;
    const Captured output =
        capture([&] { result = GetParam().inbound ? receive(packet, 100) : send(packet); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, std::string(GetParam().line) + "\n");
    EXPECT_EQ(output.out, "");
    // A short transfer is no sign that the board has gone, so the connection must not be marked as
    // left; that mark would stop later transfers from reaching the bus.
    EXPECT_FALSE(board().connection.board_left());
    EXPECT_EQ(call().code(), TOVARIN_E_TRANSFER);
    EXPECT_STREQ(call().line(), GetParam().line);
    EXPECT_STREQ(call().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortTransferTest,
    testing::Values(
        ShortTransfer{false, 0, "tovarin_writedata: short send (0 of 34 bytes)",
                      "only 0 of 34 bytes of CMD_MEM_WRITE_DATA reached the board"},
        ShortTransfer{false, 33, "tovarin_writedata: short send (33 of 34 bytes)",
                      "only 33 of 34 bytes of CMD_MEM_WRITE_DATA reached the board"},
        ShortTransfer{true, 0, "tovarin_readdata: short reply (0 of 34 bytes)",
                      "the board's reply to CMD_MEM_WRITE_DATA was short: 0 of 34 bytes"},
        ShortTransfer{true, 3, "tovarin_readdata: short reply (3 of 34 bytes)",
                      "the board's reply to CMD_MEM_WRITE_DATA was short: 3 of 34 bytes"},
        ShortTransfer{true, 33, "tovarin_readdata: short reply (33 of 34 bytes)",
                      "the board's reply to CMD_MEM_WRITE_DATA was short: 33 of 34 bytes"}));

// What a program's user reads of a failed transfer: the cause, the request by name and
// libusb's name of the result; the line said is the packet layer's report with its pointers.
struct FailedTransfer {
    // True for a failed reply, false for a failed send. The direction changes both the label in
    // the line and the wording of the message, even for the same libusb result.
    bool inbound;
    std::uint8_t opcode;
    int result;
    // The library's own code for the failure. A timeout and a vanished board have codes of their
    // own; the other results in these rows share TOVARIN_E_TRANSFER.
    int code;
    const char* message;
};

void PrintTo(const FailedTransfer& c, std::ostream* os) {
    *os << (c.inbound ? "read " : "send ") << c.result;
}

class FailedTransferTest : public PacketTest, public testing::WithParamInterface<FailedTransfer> {};

TEST_P(FailedTransferTest, NamesTheCauseTheRequestAndLibusbsResult) {
    const FailedTransfer& c = GetParam();
    // The first transfer of the test gets the row's result with no bytes moved. One call to send
    // or receive follows, so the entry applies to it.
    fake_usb::script().transfers[0] = {c.result, 0};
    Packet packet = make_request(c.opcode);
    const Captured output =
        capture([&] { EXPECT_EQ(c.inbound ? receive(packet, 500) : send(packet), -1); });
    EXPECT_EQ(call().code(), c.code);
    EXPECT_STREQ(call().message(), c.message);
    // The message has to make sense to users of the library who never run the command line tool,
    // so it may hold no pointer or raw opcode, no tool name and no option. Opcode 0x77 in the last
    // row thus reads as "an unknown command".
    EXPECT_THAT(
        std::string(call().message()),
        testing::Not(testing::AnyOf(testing::HasSubstr("0x"), testing::HasSubstr("tovarctl"),
                                    testing::HasSubstr("--"))));
    EXPECT_EQ(std::string(call().line()) + "\n", output.err);
    // The pointers differ from run to run, so the line is matched as a pattern. The parentheses
    // around the result are escaped because they are literal, and `[^\n]+` followed by one newline
    // allows a single line and no more.
    EXPECT_THAT(output.err,
                FullyMatches(std::string(c.inbound ? "tovarin_readdata" : "tovarin_writedata") +
                             ": ctx:0x[0-9a-f]+ dev:0x[0-9a-f]+ hdl:0x[0-9a-f]+ \\(" +
                             std::to_string(c.result) + "\\) [^\n]+\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Results, FailedTransferTest,
    testing::Values(
        FailedTransfer{true, CMD_FLASH_READ, LIBUSB_ERROR_TIMEOUT, TOVARIN_E_TIMEOUT,
                       "timed out waiting for the board's reply to CMD_FLASH_READ "
                       "(LIBUSB_ERROR_TIMEOUT)"},
        FailedTransfer{false, CMD_FLASH_ERASE_SECTOR, LIBUSB_ERROR_TIMEOUT, TOVARIN_E_TIMEOUT,
                       "timed out sending CMD_FLASH_ERASE_SECTOR to the board "
                       "(LIBUSB_ERROR_TIMEOUT)"},
        FailedTransfer{true, CMD_GET_VERSION, LIBUSB_ERROR_NO_DEVICE, TOVARIN_E_BOARD_LEFT,
                       "the board left the USB bus before it answered CMD_GET_VERSION "
                       "(LIBUSB_ERROR_NO_DEVICE)"},
        FailedTransfer{false, CMD_START_BOOTLOADER, LIBUSB_ERROR_NO_DEVICE, TOVARIN_E_BOARD_LEFT,
                       "the board left the USB bus before it took CMD_START_BOOTLOADER "
                       "(LIBUSB_ERROR_NO_DEVICE)"},
        FailedTransfer{true, CMD_MEM_READ, LIBUSB_ERROR_OVERFLOW, TOVARIN_E_TRANSFER,
                       "reading the board's reply to CMD_MEM_READ failed (LIBUSB_ERROR_OVERFLOW)"},
        FailedTransfer{false, CMD_FLASH_SET_WRITE_ADDR, LIBUSB_ERROR_PIPE, TOVARIN_E_TRANSFER,
                       "sending CMD_FLASH_SET_WRITE_ADDR to the board failed (LIBUSB_ERROR_PIPE)"},
        FailedTransfer{true, 0x77, -13, TOVARIN_E_TRANSFER,
                       "reading the board's reply to an unknown command failed (an unknown "
                       "libusb result)"}));

TEST_F(PacketTest, FailedTransfersReportTheirLabelAndCode) {
    // Entries are used in the order of the transfers: the send takes the first and the read the
    // second. The two results differ so that the test can tell which failure was kept.
    fake_usb::script().transfers[0] = {LIBUSB_ERROR_IO, 0};
    fake_usb::script().transfers[1] = {LIBUSB_ERROR_TIMEOUT, 0};
    Packet packet;
    const Captured output = capture([&] {
        EXPECT_EQ(send(packet), -1);
        EXPECT_EQ(receive(packet, 500), -1);
    });
    const auto first_line_end = output.err.find('\n');
    // Without this check a missing newline would go on unnoticed: npos + 1 wraps to 0, so the
    // write line would be empty and the read line would take everything.
    ASSERT_NE(first_line_end, std::string::npos);
    const std::string write_line = output.err.substr(0, first_line_end + 1);
    const std::string read_line = output.err.substr(first_line_end + 1);
    EXPECT_TRUE(write_line.starts_with("tovarin_writedata: ctx:"));
    EXPECT_TRUE(write_line.ends_with("(-1) LIBUSB_ERROR_IO - Input/output error\n"));
    EXPECT_TRUE(read_line.starts_with("tovarin_readdata: ctx:"));
    EXPECT_TRUE(read_line.ends_with("(-7) LIBUSB_ERROR_TIMEOUT - Operation timed out\n"));
    EXPECT_FALSE(board().connection.board_left());
    // The first failure is the one that names the cause.
    EXPECT_EQ(call().code(), TOVARIN_E_TRANSFER);
    // A default packet has opcode 0, which is named CMD_POLL. The read's later timeout is printed
    // as well, but it changes neither the recorded code and message nor the recorded line.
    EXPECT_STREQ(call().message(), "sending CMD_POLL to the board failed (LIBUSB_ERROR_IO)");
    EXPECT_EQ(std::string(call().line()) + "\n", write_line);
}

TEST_F(PacketTest, TimedOutReadIsATimeout) {
    fake_usb::script().transfers[0] = {LIBUSB_ERROR_TIMEOUT, 0};
    Packet packet;
    capture([&] { EXPECT_EQ(receive(packet, 500), -1); });
    EXPECT_EQ(call().code(), TOVARIN_E_TIMEOUT);
    // Besides the error code, the connection itself remembers that a reply is still owed. That
    // outlasts the report and can be asked for separately.
    EXPECT_TRUE(board().connection.reply_overdue());
}

// Once a transfer finds the board gone, it is reported once; nothing later reaches the bus.
TEST_F(PacketTest, BoardThatLeftIsReportedOnceAndNotAskedAgain) {
    for (const bool inbound : {false, true}) {
        SCOPED_TRACE(inbound ? "lost on a reply" : "lost on a send");
        // Both directions run in one test, so the second pass needs a fresh state. With the board
        // still marked as left from the first pass, its opening transfer would not be made.
        process_.restart();
        process_.open_connection();
        fake_usb::script().transfers[0] = {LIBUSB_ERROR_NO_DEVICE, 0};
        Packet packet;
        const Captured output = capture([&] {
            // The first call finds the board gone. The two after it must fail at once and in
            // silence, which the transfer count of 1 and the two-line output below confirm.
            EXPECT_EQ(inbound ? receive(packet, 500) : send(packet), -1);
            EXPECT_EQ(send(packet), -1);
            EXPECT_EQ(receive(packet, 500), -1);
            // The caller's own line is still printed after the loss, but it must not replace the
            // recorded code, which stays TOVARIN_E_BOARD_LEFT.
            call().report_failure("caller's line");
        });
        EXPECT_TRUE(board().connection.board_left());
        EXPECT_EQ(call().code(), TOVARIN_E_BOARD_LEFT);
        EXPECT_EQ(fake_usb::transfers_made(), 1U);
        EXPECT_THAT(output.err,
                    FullyMatches(std::string(inbound ? "tovarin_readdata" : "tovarin_writedata") +
                                 ": [^\n]*\\(-4\\) LIBUSB_ERROR_NO_DEVICE[^\n]*\n"
                                 "caller's line\n"));
    }
}

// The exchange in progress completes: its reply is still read; the next send is not made, and
// neither it nor the caller reports a USB failure that did not happen.
TEST_F(PacketTest, CancelStopsTheNextSendButNotTheReplyInProgress) {
    ScriptedDevice device;
    device.reply(Packet{});
    // The cancel comes before either call, as if it had arrived between a request and its reply.
    // The read must still return 0, and the send after it must return -1 without touching the
    // device.
    tovarin_cancel(&board());
    Packet packet;
    const Captured output = capture([&] {
        EXPECT_EQ(receive(packet, 100), 0);
        EXPECT_EQ(send(packet), -1);
        // A caller that sees the -1 reports its usual line. While the call is stopping this has to
        // print nothing, hence the empty stderr below.
        call().report_failure("Usb ERROR");
    });
    EXPECT_EQ(device.seen().size(), 1U);
    EXPECT_TRUE(device.seen()[0].inbound);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");
    EXPECT_TRUE(call().stopping());
}

// libusb's results: the text of each, and the code it gives a board that cannot be opened and a
// transfer that fails.
struct UsbResultRow {
    int code;
    const char* text;
    // The defaults cover the results that have no code of their own. Values are given by position,
    // so a row that differs in `transfer` alone, such as -7, has to spell out `opening` as well.
    int opening = TOVARIN_E_USB;
    int transfer = TOVARIN_E_TRANSFER;
};

void PrintTo(const UsbResultRow& c, std::ostream* os) {
    *os << "code " << c.code;
}

class UsbResults : public testing::TestWithParam<UsbResultRow> {};

TEST_P(UsbResults, NameTheResultAndGiveItsCodes) {
    const UsbResult& result = usb_result(GetParam().code);
    EXPECT_STREQ(result.text, GetParam().text);
    // The name in the library's messages is libusb's: what the line's text begins with.
    const std::string text = GetParam().text;
    // Works out the expected name from the text: "LIBUSB_ERROR_IO - Input/output error" is cut at
    // " - " to "LIBUSB_ERROR_IO". "LIBUSB_ERROR_OVERFLOW" has no separator, so find gives npos and
    // substr keeps it whole. Code 0 and unknown codes have texts that do not contain the name, so
    // they are set apart.
    const std::string name = GetParam().code == 0 ? "LIBUSB_SUCCESS"
                             : text == "Unknown"  ? "an unknown libusb result"
                                                  : text.substr(0, text.find(" - "));
    EXPECT_EQ(result.name, name);
    EXPECT_EQ(result.opening_code, GetParam().opening);
    EXPECT_EQ(result.transfer_code, GetParam().transfer);
}

// The last rows lie outside the named results: a positive number, one step below -12, and one step
// above -99. A lookup that indexed by the code without checking its range would fail on them.
INSTANTIATE_TEST_SUITE_P(
    Codes, UsbResults,
    testing::Values(
        UsbResultRow{0, "OK"}, UsbResultRow{-1, "LIBUSB_ERROR_IO - Input/output error"},
        UsbResultRow{-2, "LIBUSB_ERROR_INVALID_PARAM - Invalid parameter"},
        UsbResultRow{-3, "LIBUSB_ERROR_ACCESS - Access denied (insufficient permissions)",
                     TOVARIN_E_NO_PERMISSION},
        UsbResultRow{-4, "LIBUSB_ERROR_NO_DEVICE - No such device (it may have been disconnected)",
                     TOVARIN_E_USB, TOVARIN_E_BOARD_LEFT},
        UsbResultRow{-5, "LIBUSB_ERROR_NOT_FOUND - Entity not found"},
        UsbResultRow{-6, "LIBUSB_ERROR_BUSY - Resource busy", TOVARIN_E_BUSY},
        UsbResultRow{-7, "LIBUSB_ERROR_TIMEOUT - Operation timed out", TOVARIN_E_USB,
                     TOVARIN_E_TIMEOUT},
        UsbResultRow{-8, "LIBUSB_ERROR_OVERFLOW"},
        UsbResultRow{-9, "LIBUSB_ERROR_PIPE - Pipe error"},
        UsbResultRow{-10,
                     "LIBUSB_ERROR_INTERRUPTED - System call interrupted (perhaps due to signal)"},
        UsbResultRow{-11, "LIBUSB_ERROR_NO_MEM - Insufficient memory"},
        UsbResultRow{-12,
                     "LIBUSB_ERROR_NOT_SUPPORTED - Operation not supported or unimplemented on "
                     "this platform"},
        UsbResultRow{-99, "LIBUSB_ERROR_OTHER"}, UsbResultRow{1, "Unknown"},
        UsbResultRow{-13, "Unknown"}, UsbResultRow{-98, "Unknown"}));

// The line is the system's report; the failure's message is the caller's words.
TEST(UsbFailureReport, PrintsNullPointersTooAndRecordsTheMessage) {
    // No connection is opened here, so the context, device and handle are all null. The expected
    // "(nil)" is how glibc prints a null pointer.
    FreshProcess process;
    const Captured output = capture([&] {
        report_usb_failure(process.handle().connection, process.handle().call, "label", -7,
                           "the words");
    });
    const char* line =
        "label: ctx:(nil) dev:(nil) hdl:(nil) (-7) LIBUSB_ERROR_TIMEOUT - Operation timed out";
    EXPECT_EQ(output.err, std::string(line) + "\n");
    EXPECT_EQ(output.out, "");
    // Result -7 has two codes, TOVARIN_E_USB for opening and TOVARIN_E_TIMEOUT for a transfer. The
    // report uses the transfer one.
    EXPECT_EQ(process.handle().call.code(), TOVARIN_E_TIMEOUT);
    EXPECT_STREQ(process.handle().call.message(), "the words");
    EXPECT_STREQ(process.handle().call.line(), line);
}

}  // namespace
