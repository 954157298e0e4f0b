// Tests of the packet exchange and its failure report.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "link/packet.h"
#include "link/usb_connection.h"
#include "scripted_device.h"
#include "tool_run.h"

namespace {

class PacketTest : public testing::Test {
  protected:
    void SetUp() override { process_.open_connection(); }

    FreshProcess process_;
};

TEST_F(PacketTest, SendsAll34BytesOnTheOutEndpointWithTheWriteTimeout) {
    ScriptedDevice device;
    Packet packet;
    packet.opcode = 0x90;
    packet.param = 7;
    packet.payload[31] = 0xAB;
    EXPECT_EQ(tovarin_writedata(packet), 0);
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

TEST_F(PacketTest, ReadOverwritesTheRecordAndTakesTheCallersTimeout) {
    ScriptedDevice device;
    Packet reply;
    reply.payload = {1, 2, 3};
    device.reply(reply);
    Packet packet;
    packet.opcode = 0x55;
    EXPECT_EQ(tovarin_readdata(packet, 4000), 0);
    EXPECT_EQ(packet.opcode, 0);
    EXPECT_EQ(packet.payload[2], 3);
    EXPECT_EQ(device.seen().at(0).timeout_ms, 4000U);
    EXPECT_EQ(fake_usb::calls().back(),
              (fake_usb::CallRecord{fake_usb::Call::interrupt_transfer, EndpointIn}));
}

TEST_F(PacketTest, ShortReplyCountsAsReceived) {
    ScriptedDevice device;
    Packet reply;
    reply.payload[0] = 0x42;
    device.reply(reply, 3);
    Packet packet;
    packet.payload.fill(0xEE);
    EXPECT_EQ(tovarin_readdata(packet, 100), 0);
    EXPECT_EQ(packet.payload[0], 0x42);
    EXPECT_EQ(packet.payload[1], 0xEE);  // not cleared before the read
}

TEST_F(PacketTest, FailedTransfersReportTheirLabelAndCode) {
    fake_usb::script().transfers[0] = {LIBUSB_ERROR_NO_DEVICE, 0};
    fake_usb::script().transfers[1] = {LIBUSB_ERROR_TIMEOUT, 0};
    Packet packet;
    const Captured output = capture([&] {
        EXPECT_EQ(tovarin_writedata(packet), -1);
        EXPECT_EQ(tovarin_readdata(packet, 500), -1);
    });
    const auto first_line_end = output.err.find('\n');
    ASSERT_NE(first_line_end, std::string::npos);
    const std::string write_line = output.err.substr(0, first_line_end + 1);
    const std::string read_line = output.err.substr(first_line_end + 1);
    EXPECT_TRUE(write_line.starts_with("tovarin_writedata: ctx:"));
    EXPECT_TRUE(write_line.ends_with(
        "(-4) LIBUSB_ERROR_NO_DEVICE - No such device (it may have been disconnected)\n"));
    EXPECT_TRUE(read_line.starts_with("tovarin_readdata: ctx:"));
    EXPECT_TRUE(read_line.ends_with("(-7) LIBUSB_ERROR_TIMEOUT - Operation timed out\n"));
}

struct CodeText {
    int code;
    const char* text;
};

void PrintTo(const CodeText& c, std::ostream* os) {
    *os << "code " << c.code;
}

class UsbErrorText : public testing::TestWithParam<CodeText> {};

TEST_P(UsbErrorText, NamesTheCode) {
    EXPECT_STREQ(usb_error_text(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, UsbErrorText,
    testing::Values(
        CodeText{0, "OK"}, CodeText{-1, "LIBUSB_ERROR_IO - Input/output error"},
        CodeText{-2, "LIBUSB_ERROR_INVALID_PARAM - Invalid parameter"},
        CodeText{-3, "LIBUSB_ERROR_ACCESS - Access denied (insufficient permissions)"},
        CodeText{-4, "LIBUSB_ERROR_NO_DEVICE - No such device (it may have been disconnected)"},
        CodeText{-5, "LIBUSB_ERROR_NOT_FOUND - Entity not found"},
        CodeText{-6, "LIBUSB_ERROR_BUSY - Resource busy"},
        CodeText{-7, "LIBUSB_ERROR_TIMEOUT - Operation timed out"},
        CodeText{-8, "LIBUSB_ERROR_OVERFLOW"}, CodeText{-9, "LIBUSB_ERROR_PIPE - Pipe error"},
        CodeText{-10, "LIBUSB_ERROR_INTERRUPTED - System call interrupted (perhaps due to signal)"},
        CodeText{-11, "LIBUSB_ERROR_NO_MEM - Insufficient memory"},
        CodeText{-12,
                 "LIBUSB_ERROR_NOT_SUPPORTED - Operation not supported or unimplemented on this "
                 "platform"},
        CodeText{-99, "LIBUSB_ERROR_OTHER"}, CodeText{1, "Unknown"}, CodeText{-13, "Unknown"},
        CodeText{-98, "Unknown"}));

TEST(PrintUsbError, PrintsNullPointersToo) {
    reset_tool_state();
    const Captured output = capture([] { print_usb_error("label", -7); });
    EXPECT_EQ(output.err,
              "label: ctx:(nil) dev:(nil) hdl:(nil) (-7) LIBUSB_ERROR_TIMEOUT - Operation timed "
              "out\n");
    EXPECT_EQ(output.out, "");
}

}  // namespace
