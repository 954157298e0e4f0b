// What tovarin-emu's emulated bus gives a plain libusb program.
//
// Transfer results under the send and reply faults, a flash write gone wrong as the board stores
// it, claims, several boards and the pace of a real board.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"

namespace {

using namespace e2e;
using testing::EndsWith;
using testing::HasSubstr;

// What opening port 1-1 and claiming it print when both succeed. TransferFaults puts it before
// each case's own output, and the test with two probe processes expects it once per process.
const std::string Opened = "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\n";
// The version query's reply as the probe shows it: opcode, param, the two version bytes.
const std::string VersionReply = "receive: LIBUSB_SUCCESS 34 f0 00 02 01\n";

// One fault, or none, and what two rounds of send and receive then print. Both rounds stand in
// `out`, so a case also shows that the round without the fault went as usual.
struct TransferCase {
    const char* name;
    std::vector<std::string> emu_args;
    std::string out;                  // after Opened
    std::uint64_t versions_executed;  // GET_VERSION packets that the board took
    // googletest finds this friend by argument-dependent lookup and prints a failing case through
    // it; without it the struct would be shown as raw bytes.
    friend void PrintTo(const TransferCase& c, std::ostream* os) { print_case_name(c, os); }
};

// WithParamInterface and not TestWithParam: EmulatedBoard already brings testing::Test, and a
// fixture may have that base just once.
class TransferFaults : public EmulatedBoard, public testing::WithParamInterface<TransferCase> {};

// Runs the same probe words for each case and compares two views of the fault: the libusb results
// the host saw, and the packets the board counted.
TEST_P(TransferFaults, ShowAsOnTheBusAndOnlyWholePacketsReachTheBoard) {
    const TransferCase& c = GetParam();

    // Two identical queries, so that a fault aimed at the first or the second packet of opcode
    // 0xf0 leaves the other round to compare with.
    const ProcessResult result = run_command(
        c.emu_args,
        {USB_PROBE, "open", "1-1", "claim", "send", "f0", "receive", "send", "f0", "receive"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, Opened + c.out);
    // The count is expected twice, for the opcode and as the total on the next line, so a packet
    // of another opcode would fail the check too. For second_send_cut_short both are 1: the five
    // bytes of the second send are not counted as a packet.
    EXPECT_THAT(report(), HasSubstr("0xf0 CMD_GET_VERSION " + std::to_string(c.versions_executed) +
                                    "\npackets " + std::to_string(c.versions_executed) + "\n"));
    // The report has to end here. An `unfired` line would come after the violations, so this also
    // shows that the case's fault took place.
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
}

// The fault values read as opcode, which packet of that opcode, and for the short ones the bytes
// that get through. 0xf0:2:5 lets 5 bytes of the second query pass: the send itself still
// succeeds, but no reply follows and the receive times out. 0xf0:1:3 cuts the first reply to f0 00
// 02, while the board has executed both queries.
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
    // Counted from the start of the whole flash, not of the slot, so it serves both as the
    // option's value and as an index into the image.
    std::uint32_t address;
    bool written;  // the tool programs that byte (a run of 0xFF it skips)
    friend void PrintTo(const CorruptCase& c, std::ostream* os) { print_case_name(c, os); }
};

class CorruptWrite : public EmulatedBoard, public testing::WithParamInterface<CorruptCase> {};

// Programs 100 bytes into slot 2 with a fault on one address. The tool is not asked to verify, so
// it ends with status 0 even when a byte was stored wrongly; the damage is looked for in the flash
// file that the emulator leaves.
TEST_P(CorruptWrite, InvertsOnlyAByteThatIsWritten) {
    const CorruptCase& c = GetParam();
    // Data, then 0xFF to the end of its sector: the tool programs the data's units only.
    const std::vector<std::uint8_t> data = pattern(100);
    write_file(path("f.bin"), data);

    // A byte in the skipped run is never written, so its fault cannot fire: that is the case
    // under test, and the report must say so.
    std::vector<std::string> emu_args{"--flash", "@flash.img", "--corrupt-write",
                                      std::to_string(c.address)};
    // An unfired fault would otherwise turn the emulator's status into a failure of its own. The
    // option is given for this case alone, so that a fault which misses a written byte still fails
    // the run.
    if (!c.written) {
        emu_args.push_back("--allow-unfired");
    }
    const ProcessResult result = run(emu_args, {"--flashslot", "2", "@f.bin"});

    ASSERT_EQ(result.status, 0) << result.err;
    // Compares two truth values: the report must name the fault as unfired exactly when the byte
    // is not written.
    EXPECT_EQ(report().find("\nunfired --corrupt-write ") != std::string::npos, !c.written);
    // The expected image is built from erased flash, with the data at the start of slot 2: slots
    // are 0x100000 bytes, so 2 * 0x100000 = 0x200000.
    std::vector<std::uint8_t> expected(FlashBytes, 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + 0x200000);
    if (c.written) {
        // The operator ~ works on a promoted int, so the result is cut back to one byte. For the
        // padding case 0xFF becomes 0x00.
        expected[c.address] = static_cast<std::uint8_t>(~expected[c.address]);
    }
    const std::vector<std::uint8_t> flash = read_file(path("flash.img"));
    // An assertion, because the last check indexes the image by address and would read past the
    // end of a shorter file.
    ASSERT_EQ(flash.size(), expected.size());
    // Tells just whether the two images match; the check after it shows the two values of the byte
    // that the fault was aimed at.
    EXPECT_TRUE(flash == expected);
    EXPECT_EQ(flash[c.address], expected[c.address]);
}

// Measured from the start of the slot, the three addresses are 5, 112 and 1024, against 100 bytes
// of data: inside the data, just behind it, and far into the run of 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptWrite,
    testing::Values(CorruptCase{"data_byte", 0x200005, true},
                    // Behind the data in its last unit: written as 0xFF, so stored as 0x00.
                    CorruptCase{"padding_in_a_written_unit", 0x200070, true},
                    CorruptCase{"erased_run_never_written", 0x200400, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Splits text into lines and sorts them, for output whose order a test does not want to depend on.
// A newline at the end adds no empty line, and empty text gives an empty vector. The original
// order is lost, so it cannot show which line came first.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// ---- Claims -----------------------------------------------------------------------------

TEST_F(EmulatedBoard, OneOpenNodeHoldsTheInterfaceUntilItReleasesOrCloses) {
    // `use` picks one of the probe's open handles, numbered from 1 in the order they were opened,
    // and `child` runs its comma-separated words in another process. Handle 1 stays open after its
    // release, so the claim of handle 2 depends on the release alone; handle 2 is then closed
    // without a release, and the last child must still get the interface.
    const ProcessResult result = run_command({}, {USB_PROBE,
                                                  "open",
                                                  "1-1",
                                                  "claim",  // handle 1 holds it
                                                  "open",
                                                  "1-1",
                                                  "claim",  // handle 2, the same process
                                                  "child",
                                                  "open,1-1,claim",  // another process
                                                  "use",
                                                  "1",
                                                  "release",
                                                  "use",
                                                  "2",
                                                  "claim",
                                                  "child",
                                                  "open,1-1,claim",
                                                  "close",
                                                  "child",
                                                  "open,1-1,claim"});

    EXPECT_EQ(result.status, 0) << result.err;
    // The children's lines stand among the parent's in the order of the words above. `use` prints
    // nothing, which is why a release and the next claim follow each other directly.
    EXPECT_EQ(result.out,
              "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\n"
              "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_ERROR_BUSY\n"
              "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_ERROR_BUSY\n"
              "release: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\n"
              "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_ERROR_BUSY\n"
              "close\nopen 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\n");
}

TEST_F(EmulatedBoard, AProcessThatEndsLetsGoOfTheInterface) {
    const std::string probe = USB_PROBE;
    // Both probes run under one emulator. The first claims and quits with neither `release` nor
    // `close`, so the second claim can succeed only if the end of the process frees the interface.
    // The shell returns the status of the second probe; how the first one fared shows in the
    // output.
    const ProcessResult result = run_command(
        {}, {"/bin/sh", "-c",
             probe + " open 1-1 claim quit; " + probe + " open 1-1 claim send f0 receive"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, Opened + Opened + "send: LIBUSB_SUCCESS 34\n" + VersionReply);
}

// ---- Several boards ---------------------------------------------------------------------

TEST_F(EmulatedBoard, BoardsSitOnPortsOneToNWithTheirOwnDeviceNumbers) {
    const ProcessResult result = run_command({"--boards", "3"}, {USB_PROBE, "list"});

    EXPECT_EQ(result.status, 0) << result.err;
    // Device numbers start at 2, so the board on port 1-N has device N+1. ElementsAre also fails
    // on a fourth line.
    EXPECT_THAT(sorted_lines(result.out),
                ElementsAre("bus 001 device 002 port 1-1", "bus 001 device 003 port 1-2",
                            "bus 001 device 004 port 1-3"));
}

TEST_F(EmulatedBoard, EachBoardHasItsOwnMemoryIdentityFaultsAndReport) {
    std::vector<std::uint8_t> ram(RamBytes, 0x00);
    ram[0] = 0xA5;
    ram[1] = 0x5A;
    // Only board 2 gets a RAM file in advance; the %d in the option below stands for the board's
    // number. The files of boards 1 and 3 are read after the run and must be zero throughout.
    write_file(path("ram2.img"), ram);

    // Options before the first --board hold for all three boards, those after `--board N` for that
    // board alone. Nothing claims an interface here, and the expected sends succeed without it.
    const ProcessResult result = run_command(
        {"--boards", "3", "--ram", "@ram%d.img", "--board", "2", "--firmware-version", "7,9",
         "--board", "3", "--fail-send", "0xf0:1"},
        {USB_PROBE, "open", "1-1",  "send", "f0",      "receive", "send", "90",      "receive",  //
         "open",    "1-2",  "send", "f0",   "receive", "send",    "90",   "receive",             //
         "open",    "1-3",  "send", "f0"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "open 1-1: LIBUSB_SUCCESS\nsend: LIBUSB_SUCCESS 34\n" + VersionReply +
                              "send: LIBUSB_SUCCESS 34\nreceive: LIBUSB_SUCCESS 34 90 00 00 00\n"
                              "open 1-2: LIBUSB_SUCCESS\nsend: LIBUSB_SUCCESS 34\n"
                              "receive: LIBUSB_SUCCESS 34 f0 00 07 09\n"
                              "send: LIBUSB_SUCCESS 34\nreceive: LIBUSB_SUCCESS 34 90 00 a5 5a\n"
                              "open 1-3: LIBUSB_SUCCESS\nsend: LIBUSB_ERROR_IO 0\n");
    // Compared as a whole, so a count that slipped to a neighbour would show. Opcodes come in
    // ascending order, 0x90 before 0xf0, although 0xf0 was sent first. Board 3 has no opcode line,
    // as its one send failed.
    EXPECT_EQ(report(),
              "board 1 (port 1-1)\n0x90 CMD_MEM_READ 1\n0xf0 CMD_GET_VERSION 1\npackets 2\n"
              "kernel-driver-detaches 0\ninterface-releases 0\nviolations 0\n"
              "board 2 (port 1-2)\n0x90 CMD_MEM_READ 1\n0xf0 CMD_GET_VERSION 1\npackets 2\n"
              "kernel-driver-detaches 0\ninterface-releases 0\nviolations 0\n"
              "board 3 (port 1-3)\npackets 0\nkernel-driver-detaches 0\ninterface-releases 0\n"
              "violations 0\n");
    EXPECT_TRUE(read_file(path("ram1.img")) == std::vector<std::uint8_t>(RamBytes, 0x00));
    EXPECT_TRUE(read_file(path("ram2.img")) == ram);
    EXPECT_TRUE(read_file(path("ram3.img")) == std::vector<std::uint8_t>(RamBytes, 0x00));
}

// A board that denies access is still listed and fails at open, while one that is absent is not
// listed. The probe ends with status 0 although an open failed, so the outcome has to be read from
// its output.
TEST_F(EmulatedBoard, BusLevelFaultsHitOnlyTheirBoard) {
    const ProcessResult result = run_command(
        {"--boards", "3", "--board", "2", "--deny-access", "--board", "3", "--no-board"},
        {USB_PROBE, "list", "open", "1-2", "open", "1-1"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(sorted_lines(result.out),
                ElementsAre("bus 001 device 002 port 1-1", "bus 001 device 003 port 1-2",
                            "open 1-1: LIBUSB_SUCCESS", "open 1-2: LIBUSB_ERROR_ACCESS"));
}

// ---- The pace of a real board -----------------------------------------------------------

TEST_F(EmulatedBoard, FramePaceSpacesTheTransfersOfAnEndpoint) {
    // Ten exchanges have nine waits between them, so with these numbers the run must take at least
    // 9 * 20000 - 1000 = 179000 microseconds. There is no upper limit, so a slow machine does not
    // fail the test.
    constexpr long FrameUs = 20'000;
    constexpr long Exchanges = 10;

    const ProcessResult result =
        run_command({"--frame-us", std::to_string(FrameUs)},
                    {USB_PROBE, "open", "1-1", "exchanges", std::to_string(Exchanges)});

    ASSERT_EQ(result.status, 0) << result.err;
    long count = 0;
    long took_us = 0;
    // Two conversions must succeed. A failed open changes the text in front of the first number,
    // sscanf then returns less than 2, and the times are not compared.
    ASSERT_EQ(std::sscanf(result.out.c_str(), "open 1-1: LIBUSB_SUCCESS\nexchanges: %ld in %ld us",
                          &count, &took_us),
              2)
        << result.out;
    EXPECT_EQ(count, Exchanges);
    // The first send goes at once; each later one waits for its frame. A millisecond of slack
    // for when the host sees the first completion.
    EXPECT_GE(took_us, (Exchanges - 1) * FrameUs - 1000);
}

}  // namespace
