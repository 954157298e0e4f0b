// Whole runs of the flash-reading actions and --info.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "regex_matcher.h"
#include "tool_fixture.h"

namespace {

using FlashReadActions = ToolTest;

// Lists sixteen empty slots, padding numbers below 10 with a space so that the number takes two
// columns throughout. A line is therefore 15 characters long including its newline, and the tests
// below rely on that 15 when they replace a single line.
std::string empty_core_list() {
    std::string lines;
    for (int slot = 0; slot < 16; ++slot) {
        lines += "core " + std::string(slot < 10 ? " " : "") + std::to_string(slot) + ": empty\n";
    }
    return lines;
}

TEST_F(FlashReadActions, InfoOfAnErasedBoard) {
    const ToolRun run = run_tool({"--info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "spiactive: 1 usbcap: 1 bricked: 0 cfgdone: 01 nstatus: 01\n" + empty_core_list());
    EXPECT_EQ(run.err, "");
    // The sixteen slot headers are read under a single access command, not one for each slot.
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 1U);
}

TEST_F(FlashReadActions, InfoListsACoreIn55Characters) {
    tovarin_emu::BoardConfig config;
    // The last two bytes are printed in the opposite order: byte 9, 0xBE, comes out first as
    // cfgdone, then byte 8, 0x0C, as nstatus.
    config.status = {0x00, 0x00, 0xA0, 0, 0, 0, 0, 0, 0x0C, 0xBE};
    use_board({}, config);
    // A slot starts with its length in three bytes, highest first: 0x059D8B is 5 * 65536 + 0x9D *
    // 256 + 0x8B = 368011, the number expected in the listing.
    const std::uint8_t header[] = {0x05, 0x9D, 0x8B};
    std::copy(std::begin(header), std::end(header), board().flash().begin() + 0x300000);
    const ToolRun run = run_tool({"--info"});
    const std::string core3 = "core  3: " + std::string(29, ' ') + "n/a  368011 bytes\n";
    // 55 characters and the newline: 9 for the slot label, 29 of padding and 17 for the rest.
    EXPECT_EQ(core3.size(), 56U);
    std::string expected =
        "spiactive: 0 usbcap: 0 bricked: 1 cfgdone: be nstatus: 0c\n" + empty_core_list();
    expected.replace(expected.find("core  3: empty\n"), 15, core3);
    EXPECT_EQ(run.out, expected);
}

// No line of zeros for a status that never came: a script would take it for the board's.
TEST_F(FlashReadActions, InfoSaysTheStatusIsUnreadableWhenTheQueryFailed) {
    // The reply to the first status query never comes. The slot headers are still read afterwards,
    // so the core list follows in full.
    use_board(withholding(CMD_POLL, 1));
    const ToolRun run = run_tool({"--info"});
    EXPECT_EQ(run.out, "status: unreadable\n" + empty_core_list());
    EXPECT_TRUE(run.err.ends_with("Read from flash timeout\n"));
    EXPECT_EQ(run.status, 1);
}

TEST_F(FlashReadActions, UnreadableSlotHeaderIsListedUnreadableAndFailsTheRun) {
    // --info takes one flash read per slot, starting at slot 0, so the second read is the header
    // of slot 1. The slots after it must still be listed.
    use_board(withholding(CMD_FLASH_READ, 2));
    std::string cores = empty_core_list();
    cores.replace(cores.find("core  1: empty\n"), 15, "core  1: unreadable\n");
    const ToolRun run = run_tool({"--info"});
    EXPECT_EQ(run.out, "spiactive: 1 usbcap: 1 bricked: 0 cfgdone: 01 nstatus: 01\n" + cores);
    // The whole stream has to match, so one failed slot gives exactly one pair of lines. The rest
    // of the first line is left open because it holds pointers that change from run to run.
    EXPECT_THAT(run.err, FullyMatches("tovarin_readdata: [^\n]*\nRead from flash timeout\n"));
    EXPECT_EQ(run.status, 1);
}

// The issue's own example: the verbosity option after the first action runs nothing at all.
TEST_F(FlashReadActions, InfoThenAVerbosityOptionRunsNothing) {
    const ToolRun run = run_tool({"--info", "--verbose"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, "tovarctl: --verbose must come before the first action\n");
    EXPECT_TRUE(run.out.starts_with("tovarctl (beta "));
    // Even --info, which stands first, has sent nothing: the order of the options is checked
    // before an action runs.
    EXPECT_EQ(board().packets_received(), 0U);
}

TEST_F(FlashReadActions, ReadSlotWritesTheSlotAndLeavesAddressAndLengthForTheDump) {
    const auto slot3 = noise(SlotSize);
    std::copy(slot3.begin(), slot3.end(), board().flash().begin() + 0x300000);
    // --dumpflash is given no address or length here, so it takes 0x300000 and 1048576 from
    // --readslot.
    const ToolRun run = run_tool({"--readslot", "3", path("a.bin"), "--dumpflash"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file("a.bin"), slot3);
    EXPECT_TRUE(
        run.out.starts_with("getting '" + path("a.bin") + "' (1048576 bytes from 00300000.)...\n"));
    // The dump covers the same megabyte: 65,536 lines from 0x300000 on.
    EXPECT_NE(run.out.find(".\n00300000: "), std::string::npos);
    EXPECT_NE(run.out.find("\n003ffff0: "), std::string::npos);
    EXPECT_EQ(run.out.find("\n00400000: "), std::string::npos);
    // One read brings 32 bytes, so a slot takes 32,768 of them. The dump reads the flash again
    // instead of reusing what --readslot fetched, hence twice that.
    EXPECT_EQ(board().count(CMD_FLASH_READ), 2 * SlotSize / 32);
}

TEST_F(FlashReadActions, ReadImageStartsAtTheCurrentAddress) {
    const auto image = noise(FlashSize, 7);
    std::copy(image.begin(), image.end(), board().flash().begin());
    // --readslot 5 moves the current address to 0x500000; --readimage takes no address of its own
    // and still asks for the full 16 megabytes from there.
    const ToolRun run = run_tool({"--readslot", "5", path("a.bin"), "--readimage", path("b.bin")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("getting '" + path("b.bin") + "' (16777216 bytes from 00500000.)...\n"),
              std::string::npos);
    // The board's addresses wrap at the end of the flash.
    std::vector<std::uint8_t> rotated(image.begin() + 0x500000, image.end());
    // The 11 megabytes from 0x500000 to the end come first, then the 5 megabytes from address 0.
    rotated.insert(rotated.end(), image.begin(), image.begin() + 0x500000);
    EXPECT_EQ(read_file("b.bin"), rotated);
}

// A dump reads whole 32-byte units; the progress line counts only the length asked for, ends
// there, and the dump starts on a line of its own.
TEST_F(FlashReadActions, ShortDumpsCountOnlyTheLengthAskedFor) {
    struct Case {
        const char* length;
        const char* progress;
        int lines;
        std::uint32_t units;
    };
    const std::string ff = " ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff  ................\n";
    for (const Case& c : {
             Case{"8", "\rReading Flash: 0.0% (0 bytes).\rReading Flash: 100.0% (8 bytes).\n", 1,
                  1},
             Case{"20", "\rReading Flash: 0.0% (0 bytes).\rReading Flash: 100.0% (20 bytes).\n", 2,
                  1},
             Case{"40",
                  "\rReading Flash: 0.0% (0 bytes).\rReading Flash: 80.0% (32 bytes)."
                  "\rReading Flash: 100.0% (40 bytes).\n",
                  3, 2},
         }) {
        SCOPED_TRACE(c.length);
        use_board({});
        const ToolRun run = run_tool({"--addr", "0x300000", "--len", c.length, "--dumpflash"});
        std::string dump;
        for (int line = 0; line < c.lines; ++line) {
            char address[16];
            std::snprintf(address, sizeof address, "%08x:", 0x300000 + 16 * line);
            dump += address + ff;
        }
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.progress + dump);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(board().count(CMD_FLASH_READ), c.units);
    }
}

TEST_F(FlashReadActions, FailedReadKeepsWhatArrivedBesideTheFile) {
    // Two reads of 32 bytes succeed before the third gets no reply, which gives the 64 bytes
    // expected below.
    use_board(withholding(CMD_FLASH_READ, 3));
    const auto slot0 = noise(96, 3);
    std::copy(slot0.begin(), slot0.end(), board().flash().begin());
    const ToolRun run = run_tool({"--readslot", "0", path("a.bin"), "--dumpflash"});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(exists("a.bin"));
    EXPECT_EQ(read_file("a.bin.partial"),
              std::vector<std::uint8_t>(slot0.begin(), slot0.begin() + 64));
    // The paths go through regex_literal because a character such as the dot in a.bin would
    // otherwise act as a pattern.
    EXPECT_THAT(run.err, FullyMatches("tovarin_readdata: [^\n]*\\(-7\\)[^\n]*\n'" +
                                      regex_literal(path("a.bin")) +
                                      "' left unchanged; the 64 bytes read are in '" +
                                      regex_literal(path("a.bin.partial")) + "'\n"));
    // --readslot left the length at the 64 bytes kept; the dump shows them.
    EXPECT_NE(run.out.find("00000030: "), std::string::npos);
    EXPECT_EQ(run.out.find("00000040: "), std::string::npos);
}

// The read pointer must have moved before anything is read: a failed move reads nothing,
// where before the pointer's old place was read as if it were the slot.
TEST_F(FlashReadActions, FailedReadPointerMoveReadsNothing) {
    tovarin_emu::Faults faults;
    faults.failed_sends.push_back({CMD_FLASH_SET_READ_ADDR, 1});
    use_board(faults);
    const auto slot3 = noise(SlotSize, 4);
    std::copy(slot3.begin(), slot3.end(), board().flash().begin() + 0x300000);
    write_file("x.bin", {1, 2, 3});
    const ToolRun run =
        run_tool({"--readslot", "3", path("x.bin"), "--readslot", "3", path("y.bin")});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, FullyMatches("tovarin_writedata: [^\n]*\\(-1\\) "
                                      "LIBUSB_ERROR_IO[^\n]*\nUsb ERROR\n'" +
                                      regex_literal(path("x.bin")) +
                                      "' left unchanged; nothing was read\n"));
    EXPECT_EQ(read_file("x.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(files(), (std::vector<std::string>{"x.bin", "y.bin"}));
    // Only the second read asked for data, and it got the slot.
    EXPECT_EQ(board().count(CMD_FLASH_READ), SlotSize / 32);
    EXPECT_EQ(read_file("y.bin"), slot3);
}

TEST_F(FlashReadActions, FailedReadPointerMoveShowsNoDumpAndNoCore) {
    tovarin_emu::Faults faults;
    faults.failed_sends.push_back({CMD_FLASH_SET_READ_ADDR, 1});
    faults.failed_sends.push_back({CMD_FLASH_SET_READ_ADDR, 5});
    use_board(faults);
    for (const std::uint32_t slot : {3U, 4U}) {
        const std::uint8_t header[] = {0x00, 0x10, 0x00};
        std::copy(std::begin(header), std::end(header), board().flash().begin() + slot * SlotSize);
    }
    const ToolRun run = run_tool({"--addr", "0x300000", "--dumpflash", "--info"});
    EXPECT_EQ(run.status, 1);
    // The dump shows nothing; slot 3's header could not be read, so it is listed unreadable.
    // The failure's line on the error stream ended the progress line first.
    std::string expected =
        "\rReading Flash: 0.0% (0 bytes).\nspiactive: 1 usbcap: 1 bricked: 0 cfgdone: 01 "
        "nstatus: 01\n" +
        empty_core_list();
    expected.replace(expected.find("core  3: empty\n"), 15, "core  3: unreadable\n");
    expected.replace(expected.find("core  4: empty\n"), 15,
                     "core  4: " + std::string(29, ' ') + "n/a    4096 bytes\n");
    EXPECT_EQ(run.out, expected);
    EXPECT_THAT(run.err, FullyMatches("(tovarin_writedata: [^\n]*\\(-1\\) "
                                      "LIBUSB_ERROR_IO[^\n]*\nUsb ERROR\n){2}"));
    EXPECT_EQ(board().count(CMD_FLASH_READ), 15U);
}

// A reply that comes short holds the request's own bytes; none of them may reach a file.
TEST_F(FlashReadActions, ShortReplyStoresNothingOfTheRequest) {
    tovarin_emu::Faults faults;
    // The third reply ends after 20 of its 34 bytes. That unit is dropped whole, so the file keeps
    // the two full units before it, 64 bytes.
    faults.short_replies.push_back({CMD_FLASH_READ, 3, 20});
    use_board(faults);
    const auto slot3 = noise(96, 6);
    std::copy(slot3.begin(), slot3.end(), board().flash().begin() + 0x300000);
    const ToolRun run = run_tool({"--readslot", "3", path("x.bin")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tovarin_readdata: short reply (20 of 34 bytes)\n'" + path("x.bin") +
                           "' left unchanged; the 64 bytes read are in '" + path("x.bin.partial") +
                           "'\n");
    EXPECT_FALSE(exists("x.bin"));
    EXPECT_EQ(read_file("x.bin.partial"),
              std::vector<std::uint8_t>(slot3.begin(), slot3.begin() + 64));
}

TEST_F(FlashReadActions, FailedDumpShowsOnlyWhatArrived) {
    // 96 bytes are three reads; the second fails, so 32 bytes arrived and the dump ends after its
    // second line.
    use_board(withholding(CMD_FLASH_READ, 2));
    const ToolRun run = run_tool({"--len", "96", "--dumpflash"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("00000010: "), std::string::npos);
    EXPECT_EQ(run.out.find("00000020: "), std::string::npos);
}

TEST_F(FlashReadActions, UnwritableFileEndsTheRunBeforeReading) {
    // The directory does not exist, so opening fails. Status -1 marks a run that ended there,
    // unlike the 1 of a failed action after which the run goes on.
    const ToolRun run = run_tool({"--readslot", "1", path("missing/a.bin")});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, "error opening: '" + path("missing/a.bin") + "'\ntovarctl: '" +
                           path("missing/a.bin") + "': No such file or directory\n");
    EXPECT_EQ(board().count(CMD_FLASH_READ), 0U);
}

#ifdef __linux__
// A device is written directly. Nothing reached it, so the length is 0 and the dump after it
// takes its default 256 bytes rather than the megabyte that was read.
TEST_F(FlashReadActions, WriteErrorOnTheOutputFileIsReported) {
    const ToolRun run = run_tool({"--readslot", "1", "/dev/full", "--dumpflash"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "error writing: '/dev/full'\ntovarctl: '/dev/full': No space left on device\n");
    // Slot 1 starts at 0x100000 and 256 bytes are sixteen lines, so the last one is at 0x1000f0.
    EXPECT_NE(run.out.find("\n001000f0: "), std::string::npos);
    EXPECT_EQ(run.out.find("\n00100100: "), std::string::npos);
    // 32,768 reads for the slot and 8 for the dump.
    EXPECT_EQ(board().count(CMD_FLASH_READ), SlotSize / 32 + 256 / 32);
}
#endif  // Linux's /dev/full

}  // namespace
