// Whether tovarin-emu's faults really happen: a fault that could never fire is refused before
// the command runs, one that did not fire by the end is named and fails the run, and a late
// reply reaches the host's next read, as a plain libusb program and the tool see it, in the
// same run or the next one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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
using testing::Not;
using testing::StartsWith;

constexpr int ExitUsage = 2;
constexpr int ExitUnfired = 3;

// ---- Refused at start -----------------------------------------------------------------

struct NeverCase {
    const char* name;
    std::vector<std::string> emu_args;
    std::string err_line;  // the first line of the error stream; the usage text follows
    friend void PrintTo(const NeverCase& c, std::ostream* os) { print_case_name(c, os); }
};

class FaultThatCannotFire : public EmulatedBoard, public testing::WithParamInterface<NeverCase> {};

TEST_P(FaultThatCannotFire, IsRefusedBeforeTheCommandRuns) {
    const ProcessResult result = run(GetParam().emu_args, {"--info"});

    EXPECT_EQ(result.status, ExitUsage);
    EXPECT_THAT(result.err, StartsWith(GetParam().err_line + "\nUsage: tovarin-emu "));
    EXPECT_EQ(result.out, "");  // the tool never ran
    EXPECT_FALSE(fs::exists(path("report.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultThatCannotFire,
    testing::Values(
        NeverCase{"withhold_of_a_pointer_move",
                  {"--withhold", "0xB0:1"},
                  "tovarin-emu: --withhold 0xB0:1 can never fire: the board never replies to "
                  "0xb0 (CMD_FLASH_SET_READ_ADDR)"},
        NeverCase{"late_reply_to_the_flash_access",
                  {"--late-reply", "7:2"},
                  "tovarin-emu: --late-reply 7:2 can never fire: the board never replies to 0x07 "
                  "(CMD_FLASH_ACCESS)"},
        NeverCase{"short_reply_to_the_status_request",
                  {"--short-reply=0x04:1:3"},
                  "tovarin-emu: --short-reply=0x04:1:3 can never fire: the board never replies "
                  "to 0x04 (CMD_REQUEST_STATUS)"},
        NeverCase{"withhold_of_the_bootloader_command",
                  {"--withhold", "0xf1:1"},
                  "tovarin-emu: --withhold 0xf1:1 can never fire: the board never replies to "
                  "0xf1 (CMD_START_BOOTLOADER)"},
        NeverCase{"late_reply_to_an_unknown_opcode",
                  {"--boards", "2", "--board", "2", "--late-reply", "0x55:1"},
                  "tovarin-emu: --late-reply 0x55:1 can never fire: the board never replies to "
                  "0x55 (an unknown opcode)"},
        NeverCase{"reply_left_by_a_command_without_one",
                  {"--left-reply", "0x04"},
                  "tovarin-emu: --left-reply 0x04 can never fire: the board never replies to "
                  "0x04 (CMD_REQUEST_STATUS)"},
        NeverCase{"write_pointer_move_spelt_in_octal",
                  {"--withhold", "0261:1"},
                  "tovarin-emu: --withhold 0261:1 can never fire: the board never replies to "
                  "0xb1 (CMD_FLASH_SET_WRITE_ADDR)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Named at the end -----------------------------------------------------------------

struct UnfiredCase {
    const char* name;
    std::vector<std::string> emu_args;
    std::vector<std::string> tool_args;
    int tool_status;                   // what the command itself ends with
    std::vector<std::string> unfired;  // as the report and the error stream name them
    friend void PrintTo(const UnfiredCase& c, std::ostream* os) { print_case_name(c, os); }
};

class UnfiredFault : public EmulatedBoard, public testing::WithParamInterface<UnfiredCase> {
  protected:
    std::string unfired_lines() const {
        std::string lines;
        for (const std::string& fault : GetParam().unfired) {
            lines += "unfired " + fault + "\n";
        }
        return lines;
    }
    std::string complaints() const {
        std::string lines;
        for (const std::string& fault : GetParam().unfired) {
            lines += "tovarin-emu: fault " + fault + " never fired\n";
        }
        return lines;
    }
};

TEST_P(UnfiredFault, FailsTheRunAndIsNamedAsGiven) {
    expect_unfired_faults();
    const ProcessResult result = run(GetParam().emu_args, GetParam().tool_args);

    EXPECT_EQ(result.status, ExitUnfired);
    EXPECT_THAT(result.err, EndsWith(complaints()));
    EXPECT_THAT(report(), EndsWith(unfired_lines()));
}

TEST_P(UnfiredFault, IsStillNamedButLeavesTheStatusAloneWhenAllowed) {
    std::vector<std::string> emu_args = GetParam().emu_args;
    emu_args.insert(emu_args.begin(), "--allow-unfired");

    const ProcessResult result = run(emu_args, GetParam().tool_args);

    EXPECT_EQ(result.status, GetParam().tool_status);
    EXPECT_THAT(result.err, EndsWith(complaints()));
    EXPECT_THAT(report(), EndsWith(unfired_lines()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnfiredFault,
    testing::Values(
        // The count is never reached.
        UnfiredCase{"withhold_beyond_the_last_read",
                    {"--withhold", "0x01:17"},
                    {"--info"},
                    0,
                    {"--withhold 0x01:17"}},
        UnfiredCase{"late_reply_to_a_command_never_sent",
                    {"--late-reply=0x90:1"},
                    {"--jtagslot", "2"},
                    0,
                    {"--late-reply=0x90:1"}},
        UnfiredCase{"short_reply_beyond_the_count",
                    {"--short-reply", "8:2:3"},
                    {"--jtagslot", "2"},
                    0,
                    {"--short-reply 8:2:3"}},
        UnfiredCase{"send_faults_on_commands_never_sent",
                    {"--fail-send", "0x02:1", "--short-send", "0x03:1:3"},
                    {"--jtagslot", "2"},
                    0,
                    {"--fail-send 0x02:1", "--short-send 0x03:1:3"}},
        UnfiredCase{"erase_write_and_disconnect_never_reached",
                    {"--fail-erase", "1", "--corrupt-write", "0x10", "--disconnect-after", "999"},
                    {"--jtagslot", "2"},
                    0,
                    {"--fail-erase 1", "--corrupt-write 0x10", "--disconnect-after 999"}},
        // The one that fired is not named; the one after it never came. The tool's own
        // failure stays its own on the error stream.
        UnfiredCase{"one_of_two_withholds",
                    {"--withhold", "0x08:1", "--withhold", "0x08:2"},
                    {"--jtagslot", "2"},
                    1,
                    {"--withhold 0x08:2"}},
        // A fault given again replaces the one before it.
        UnfiredCase{"erase_given_twice",
                    {"--fail-erase", "1", "--fail-erase", "2"},
                    {"--jtagslot", "2"},
                    0,
                    {"--fail-erase 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedBoard, AFaultOnABoardTheCommandNeverUsesIsNamedWithItsBoard) {
    expect_unfired_faults();
    const ProcessResult result = run({"--boards", "2", "--board", "2", "--withhold", "0x08:1"},
                                     {"--device", "1-1", "--jtagslot", "2"});

    EXPECT_EQ(result.status, ExitUnfired);
    EXPECT_THAT(result.err, EndsWith("tovarin-emu: fault --withhold 0x08:1 never fired on board "
                                     "1-2\n"));
    const std::string text = report();
    const std::size_t second = text.find("board 2 (port 1-2)\n");
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_THAT(text.substr(0, second), Not(HasSubstr("unfired")));
    EXPECT_THAT(text.substr(second), EndsWith("\nviolations 0\nunfired --withhold 0x08:1\n"));
}

TEST_F(EmulatedBoard, FaultsThatFiredLeaveTheCommandsStatusAndNoLine) {
    write_file(path("small.bin"), pattern(100));

    const ProcessResult result = run({"--withhold", "0x08:1", "--fail-erase", "1"},
                                     {"--jtagslot", "2", "--flashslot", "0", "@small.bin"});

    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, Not(HasSubstr("never fired")));
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
}

// ---- A late reply ---------------------------------------------------------------------

// A plain libusb program sees the late reply where a real board would put it: not in the read
// that waited for it, but in the next one.
TEST_F(EmulatedBoard, ALateReplyComesInTheNextRead) {
    const ProcessResult result = run_command(
        {"--late-reply", "0xf0:1", "--firmware-version", "5,6"},
        {USB_PROBE, "open", "1-1", "claim", "send", "f0", "receive", "receive", "receive"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\nsend: LIBUSB_SUCCESS 34\n"
              "receive: LIBUSB_ERROR_TIMEOUT 0\n"
              "receive: LIBUSB_SUCCESS 34 f0 00 05 06\n"
              "receive: LIBUSB_ERROR_TIMEOUT 0\n");
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
}

// A host that sends on without reading it takes the late reply for the next request's; the
// board counts the reply as unread at that request.
TEST_F(EmulatedBoard, ALateReplyLeftUnreadIsTakenForTheNextRequest) {
    const ProcessResult result =
        run_command({"--late-reply", "0xf0:1", "--firmware-version", "5,6"},
                    {USB_PROBE, "open", "1-1", "claim", "send", "f0", "receive", "send", "08",
                     "receive", "receive"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\nsend: LIBUSB_SUCCESS 34\n"
              "receive: LIBUSB_ERROR_TIMEOUT 0\n"
              "send: LIBUSB_SUCCESS 34\n"
              "receive: LIBUSB_SUCCESS 34 f0 00 05 06\n"
              "receive: LIBUSB_SUCCESS 34 08 00 00 00\n");
    EXPECT_THAT(report(), HasSubstr("\nviolations 1\n"));
    EXPECT_THAT(report(), HasSubstr("reply to 0xf0 never read before the next packet"));
}

// A reply left behind by an earlier program is there before any packet: the first read gets
// it, the next finds nothing.
TEST_F(EmulatedBoard, AReplyLeftBehindAnswersTheFirstRead) {
    const ProcessResult result = run_command(
        {"--left-reply", "0x90"}, {USB_PROBE, "open", "1-1", "claim", "receive", "receive"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\n"
              "receive: LIBUSB_SUCCESS 34 90 00 a5 a5\n"
              "receive: LIBUSB_ERROR_TIMEOUT 0\n");
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
}

// Slot 0's read times out at its 100th unit and fails; the reply that comes afterwards must
// not be taken for slot 1's first unit: the tool drains it before its next request (without
// that, b.bin would start with slot 0's bytes).
TEST_F(EmulatedBoard, ALateReplyIsNotTakenForTheNextReadsBytes) {
    std::vector<std::uint8_t> flash(FlashBytes, 0xFF);
    const std::vector<std::uint8_t> slot0 = noise(SlotBytes, 31);
    const std::vector<std::uint8_t> slot1 = noise(SlotBytes, 32);
    std::copy(slot0.begin(), slot0.end(), flash.begin());
    std::copy(slot1.begin(), slot1.end(), flash.begin() + SlotBytes);
    write_file(path("flash.img"), flash);

    const ProcessResult result = run({"--flash", "@flash.img", "--late-reply", "0x01:100"},
                                     {"--readslot", "0", "@a.bin", "--readslot", "1", "@b.bin"});

    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("tovarin_readdata"));
    EXPECT_FALSE(fs::exists(path("a.bin")));
    EXPECT_TRUE(read_file(path("b.bin")) == slot1) << "b.bin is not slot 1 of the flash";
    // Compared, not printed: a tool one reply behind leaves a violation per packet.
    EXPECT_TRUE(report().ends_with("\nviolations 0\n"));
    EXPECT_TRUE(read_file(path("flash.img")) == flash);
}

// Runs one after another on one board, in one shell under one emulator: a reply that one run
// never read must not be taken by the next run for an answer of its own.
class RunAfterRun : public EmulatedBoard {
  protected:
    void SetUp() override {
        EmulatedBoard::SetUp();
        write_file(path("flash.img"), flash_);
        write_file(path("ram.img"), ram_);
    }

    // `script` runs in bash in the test's folder, with $T the tool.
    ProcessResult runs(const std::vector<std::string>& faults, const std::string& script) {
        std::vector<std::string> words{"--flash", "@flash.img", "--ram", "@ram.img"};
        words.insert(words.end(), faults.begin(), faults.end());
        return run_command(words, {"/bin/bash", "-c", "cd \"$1\" && T=\"$0\"; " + script, TOVARCTL,
                                   path("").string()});
    }

    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path(""))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::uint8_t> slot3(std::size_t count = SlotBytes) const {
        return {flash_.begin() + 3 * SlotBytes, flash_.begin() + 3 * SlotBytes + count};
    }
    std::vector<std::uint8_t> ram_at_0x100() const {
        return {ram_.begin() + 0x100, ram_.begin() + 0x140};
    }

    // The board as the emulator ends: untouched by reads.
    void expect_board_unchanged() const {
        EXPECT_TRUE(read_file(path("flash.img")) == flash_);
        EXPECT_TRUE(read_file(path("ram.img")) == ram_);
    }

    const std::vector<std::uint8_t> flash_ = noise(FlashBytes, 51);
    const std::vector<std::uint8_t> ram_ = noise(RamBytes, 52);
};

// The 40th unit of slot 3 answers after its read gave up: the first run fails and takes that
// reply itself before it lets the board go, so the runs after it read what the board holds
// (a flash dump would begin with the late unit's bytes otherwise).
TEST_F(RunAfterRun, AReplyOwedAtTheEndIsTakenBeforeTheBoardIsReleased) {
    const ProcessResult result =
        runs({"--late-reply", "0x01:40"},
             "\"$T\" --quiet --readslot 3 a1.bin; echo \"first $?\"; "
             "\"$T\" --quiet --len 64 --addr 0x100 --readmem m1.bin; echo \"second $?\"; "
             "\"$T\" --quiet --addr 0x300000 --len 64 --dumpflash > dump.txt; echo \"third $?\"; "
             "\"$T\" --info | head -n 1");

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "getting 'a1.bin' (1048576 bytes from 00300000.)...\nfirst 1\n"
              "getting 'm1.bin' (64 bytes from 00000100.)...\nsecond 0\nthird 0\n"
              "spiactive: 1 usbcap: 1 bricked: 0 cfgdone: 01 nstatus: 01\n");
    EXPECT_EQ(mask_pointers(result.err),
              usb_error_line("tovarin_readdata", -7, Timeout) +
                  "'a1.bin' left unchanged; the 1248 bytes read are in 'a1.bin.partial'\n");
    EXPECT_EQ(read_file(path("a1.bin.partial")), slot3(39 * 32));
    EXPECT_TRUE(read_file(path("m1.bin")) == ram_at_0x100()) << "m1.bin is not the RAM";
    const std::vector<std::uint8_t> dump = read_file(path("dump.txt"));
    EXPECT_EQ(dumped_bytes({dump.begin(), dump.end()}), slot3(64));
    EXPECT_EQ(folder(), (std::vector<std::string>{"a1.bin.partial", "dump.txt", "flash.img",
                                                  "m1.bin", "ram.img", "report.txt"}));
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
    expect_board_unchanged();
}

// A reply that an earlier program sent for and never read waits on the board: the next run
// reads and drops it before its first request, so its memory read is not shifted by one
// reply, and neither are the runs after it.
TEST_F(RunAfterRun, AReplyAnEarlierProgramLeftIsDroppedBeforeTheFirstRequest) {
    const ProcessResult result =
        runs({"--left-reply", "0x01"},
             "\"$T\" --quiet --len 64 --addr 0x100 --readmem m1.bin; echo \"first $?\"; "
             "\"$T\" --quiet --addr 0x300000 --len 64 --dumpflash > dump.txt; echo \"second $?\"; "
             "\"$T\" --info | head -n 1");

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "getting 'm1.bin' (64 bytes from 00000100.)...\nfirst 0\nsecond 0\n"
              "spiactive: 1 usbcap: 1 bricked: 0 cfgdone: 01 nstatus: 01\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(read_file(path("m1.bin")) == ram_at_0x100()) << "m1.bin is not the RAM";
    const std::vector<std::uint8_t> dump = read_file(path("dump.txt"));
    EXPECT_EQ(dumped_bytes({dump.begin(), dump.end()}), slot3(64));
    EXPECT_EQ(folder(), (std::vector<std::string>{"dump.txt", "flash.img", "m1.bin", "ram.img",
                                                  "report.txt"}));
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
    expect_board_unchanged();
}

}  // namespace
