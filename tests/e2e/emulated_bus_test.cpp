// What tovarin-emu's emulated bus gives a plain libusb program: transfer results under the send
// and reply faults, claims, and a flash write gone wrong as the board stores it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"

namespace {

using namespace e2e;
using testing::EndsWith;
using testing::HasSubstr;

const std::string Opened = "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\n";
// The version query's reply as the probe shows it: opcode, param, the two version bytes.
const std::string VersionReply = "receive: LIBUSB_SUCCESS 34 f0 00 02 01\n";

struct TransferCase {
    const char* name;
    std::vector<std::string> emu_args;
    std::string out;                  // after Opened
    std::uint64_t versions_executed;  // GET_VERSION packets that the board took
    friend void PrintTo(const TransferCase& c, std::ostream* os) { print_case_name(c, os); }
};

class TransferFaults : public EmulatedBoard, public testing::WithParamInterface<TransferCase> {};

TEST_P(TransferFaults, ShowAsOnTheBusAndOnlyWholePacketsReachTheBoard) {
    const TransferCase& c = GetParam();

    const ProcessResult result = run_command(
        c.emu_args,
        {USB_PROBE, "open", "1-1", "claim", "send", "f0", "receive", "send", "f0", "receive"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, Opened + c.out);
    EXPECT_THAT(report(), HasSubstr("0xf0 CMD_GET_VERSION " + std::to_string(c.versions_executed) +
                                    "\npackets " + std::to_string(c.versions_executed) + "\n"));
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferFaults,
    testing::Values(TransferCase{"none",
                                 {},
                                 "send: LIBUSB_SUCCESS 34\n" + VersionReply +
                                     "send: LIBUSB_SUCCESS 34\n" + VersionReply,
                                 2},
                    // The first query never reaches the board, so nothing answers it.
                    TransferCase{"send_fails",
                                 {"--fail-send", "0xf0:1"},
                                 "send: LIBUSB_ERROR_IO 0\nreceive: LIBUSB_ERROR_TIMEOUT 0\n"
                                 "send: LIBUSB_SUCCESS 34\n" +
                                     VersionReply,
                                 1},
                    TransferCase{"second_send_cut_short",
                                 {"--short-send", "0xf0:2:5"},
                                 "send: LIBUSB_SUCCESS 34\n" + VersionReply +
                                     "send: LIBUSB_SUCCESS 5\nreceive: LIBUSB_ERROR_TIMEOUT 0\n",
                                 1},
                    TransferCase{"reply_cut_short",
                                 {"--short-reply", "0xf0:1:3"},
                                 "send: LIBUSB_SUCCESS 34\nreceive: LIBUSB_SUCCESS 3 f0 00 02\n"
                                 "send: LIBUSB_SUCCESS 34\n" +
                                     VersionReply,
                                 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A flash write gone wrong ---------------------------------------------------------

struct CorruptCase {
    const char* name;
    std::uint32_t address;
    bool written;  // the tool programs that byte (a run of 0xFF it skips)
    friend void PrintTo(const CorruptCase& c, std::ostream* os) { print_case_name(c, os); }
};

class CorruptWrite : public EmulatedBoard, public testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptWrite, InvertsOnlyAByteThatIsWritten) {
    const CorruptCase& c = GetParam();
    // Data, then 0xFF to the end of its sector: the tool programs the data's units only.
    const std::vector<std::uint8_t> data = pattern(100);
    write_file(path("f.bin"), data);

    const ProcessResult result =
        run({"--flash", "@flash.img", "--corrupt-write", std::to_string(c.address)},
            {"--flashslot", "2", "@f.bin"});

    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::uint8_t> expected(FlashBytes, 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + 0x200000);
    if (c.written) {
        expected[c.address] = static_cast<std::uint8_t>(~expected[c.address]);
    }
    const std::vector<std::uint8_t> flash = read_file(path("flash.img"));
    ASSERT_EQ(flash.size(), expected.size());
    EXPECT_TRUE(flash == expected);
    EXPECT_EQ(flash[c.address], expected[c.address]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptWrite,
    testing::Values(CorruptCase{"data_byte", 0x200005, true},
                    // Behind the data in its last unit: written as 0xFF, so stored as 0x00.
                    CorruptCase{"padding_in_a_written_unit", 0x200070, true},
                    CorruptCase{"erased_run_never_written", 0x200400, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
