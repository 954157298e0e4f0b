// The real tovarctl, with the real libusb, against the board model on umockdev's emulated bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.h"
#include "options.h"
#include "process.h"
#include "usb_id_line.h"

namespace {

using namespace e2e;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// ---- Opening and closing --------------------------------------------------------------

struct VerbosityCase {
    // Doubles as the last part of the test's name through the lambda at the instantiation, so
    // GoogleTest needs it to be unique within the suite and made of letters, digits and
    // underscores.
    const char* name;
    // Go ahead of the `--addr 0` that the tests append, so an empty list gives the quiet run.
    std::vector<std::string> flags;
    // The whole standard output, compared exactly, so a line printed at the wrong verbosity fails
    // the case.
    std::string out;
    // GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
    // case would show up as a dump of its bytes.
    friend void PrintTo(const VerbosityCase& c, std::ostream* os) { print_case_name(c, os); }
};

// Takes WithParamInterface rather than TestWithParam because EmulatedBoard already derives from
// testing::Test, and a second Test base would make the fixture ambiguous.
class OpenAndClose : public EmulatedBoard, public testing::WithParamInterface<VerbosityCase> {};

TEST_P(OpenAndClose, PrintsTheConnectionStepsOfItsVerbosity) {
    std::vector<std::string> tool_args = GetParam().flags;
    // GetParam() returns a const reference, so the flags are copied first and the action is added
    // to the copy.
    tool_args.insert(tool_args.end(), {"--addr", "0"});

    // The '@' makes run_command() put the trace into this test's temporary directory, where
    // path("trace.txt") finds it again below.
    const ProcessResult result = run({"--trace", "@trace.txt"}, tool_args);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_THAT(result.err, IsEmpty());
    // Only the status query travels: request, poll, and the poll's reply.
    EXPECT_EQ(report(),
              "0x00 CMD_POLL 1\n0x04 CMD_REQUEST_STATUS 1\npackets 2\n"
              "kernel-driver-detaches 0\ninterface-releases 1\nviolations 0\n");
    // The trace holds one line more than the report's `packets 2`, because the reply coming back
    // is traced too while the report counts what the tool sent.
    const std::vector<std::uint8_t> trace = read_file(path("trace.txt"));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3);
}

// The last argument turns each case's name into the test's suffix, for example
// Verbosity/OpenAndClose.PrintsTheConnectionStepsOfItsVerbosity/quiet, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Verbosity, OpenAndClose,
                         testing::Values(VerbosityCase{"quiet", {}, ""},
                                         VerbosityCase{"verbose",
                                                       {"--verbose"},
                                                       "searching for Tovarin on USB bus\n"
                                                       "Found Tovarin on USB bus\n"
                                                       "Got Tovarin device\n"},
                                         VerbosityCase{"debug",
                                                       {"--debug"},
                                                       "tovarin_usb_init\n"
                                                       "searching for Tovarin on USB bus\n"
                                                       "Found Tovarin on USB bus\n"
                                                       "Got Tovarin device\n"
                                                       "tovarin_usb_close\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shares VerbosityCase with OpenAndClose, but here `out` ends at the search, since there is no
// board to find.
class NoBoard : public EmulatedBoard, public testing::WithParamInterface<VerbosityCase> {};

TEST_P(NoBoard, EndsTheRunBeforeAnyAction) {
    std::vector<std::string> tool_args = GetParam().flags;
    tool_args.insert(tool_args.end(), {"--addr", "0"});

    const ProcessResult result = run({"--no-board"}, tool_args);

    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, GetParam().out);
    // The error text is the same for both verbosities; what the case varies is standard output
    // alone.
    EXPECT_EQ(result.err, "No Tovarin found on Bus\ninitialization failed.\n" + looked_for_line());
}

INSTANTIATE_TEST_SUITE_P(
    Verbosity, NoBoard,
    testing::Values(VerbosityCase{"quiet", {}, ""},
                    VerbosityCase{"verbose", {"--verbose"}, "searching for Tovarin on USB bus\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedBoard, RefusedClaimEndsTheRun) {
    const ProcessResult result = run({"--refuse-claim"}, {"--addr", "0"});

    // Nothing was opened, so the run must end with the failure status even though `--addr 0` by
    // itself would succeed.
    EXPECT_EQ(result.status, 255);
    EXPECT_THAT(result.out, IsEmpty());
    EXPECT_EQ(result.err,
              "Tovarin is in use by another program\ncould not claim interface.\n"
              "initialization failed.\n");
}

TEST_F(EmulatedBoard, KernelDriverIsDetachedBeforeTheClaim) {
    // The emulated interface cannot be claimed while the driver holds it, so the run only
    // succeeds when the tool detached it first.
    const ProcessResult result = run({"--kernel-driver"}, {"--addr", "0"});

    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.err, IsEmpty());
    // The newline in front ties the match to the start of a report line, and the one behind keeps
    // a count such as 10 from passing as 1.
    EXPECT_THAT(report(), HasSubstr("\nkernel-driver-detaches 1\n"));
}

// ---- Choosing the board ----------------------------------------------------------------

struct ChoiceCase {
    const char* name;
    // Shapes the emulated bus: what is attached and whether the tool may open it. Empty means one
    // accessible board.
    std::vector<std::string> emu_args;
    std::vector<std::string> tool_args;
    int status;
    std::string out;
    std::string err;
    // The number on the report's `packets` line. 0 shows that the tool sent the board nothing; 2
    // is the status request and its poll, the traffic of a plain open.
    std::uint32_t packets;
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { print_case_name(c, os); }
};

class BoardChoice : public EmulatedBoard, public testing::WithParamInterface<ChoiceCase> {};

// The port path and device number come from the emulated sysfs through the real libusb.
TEST_P(BoardChoice, OpensOnlyTheBoardAsked) {
    // Both argument lists come from the case, so listing, selecting and malformed selectors share
    // one body and differ in the table below.
    const ProcessResult result = run(GetParam().emu_args, GetParam().tool_args);

    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err, GetParam().err);
    // The closing newline keeps `packets 2` from matching `packets 20`. No newline is asked for in
    // front, since with no packets sent there need be no opcode line before this one.
    EXPECT_THAT(report(), HasSubstr("packets " + std::to_string(GetParam().packets) + "\n"));
}

// The emulated board sits at bus 1, device 2, port 1-1, so `1-1` and `001:002` pick the same
// board, while `1-2` and `1:3` each miss it by one. A miss is reported with the selector as typed,
// and a malformed selector stops the tool without any search message.
INSTANTIATE_TEST_SUITE_P(
    Selectors, BoardChoice,
    testing::Values(
        ChoiceCase{"list", {}, {"--list"}, 0, "Tovarin on bus 001 device 002, port 1-1\n", "", 0},
        // Listing needs no rights on the device node.
        ChoiceCase{"list_without_access",
                   {"--deny-access"},
                   {"--list"},
                   0,
                   "Tovarin on bus 001 device 002, port 1-1\n",
                   "",
                   0},
        ChoiceCase{"list_of_no_board",
                   {"--no-board"},
                   {"--list"},
                   255,
                   "",
                   "No Tovarin found on Bus\n" + looked_for_line(),
                   0},
        ChoiceCase{"by_port", {}, {"--device", "1-1", "--addr", "0"}, 0, "", "", 2},
        ChoiceCase{"by_address", {}, {"--device", "001:002", "--addr", "0"}, 0, "", "", 2},
        ChoiceCase{"no_board_at_that_port",
                   {},
                   {"--device", "1-2", "--addr", "0"},
                   255,
                   "",
                   "no Tovarin at 1-2; `tovarctl --list` shows the attached boards\n"
                   "No Tovarin found on Bus\ninitialization failed.\n",
                   0},
        ChoiceCase{"no_board_at_that_address",
                   {},
                   {"--device", "1:3", "--addr", "0"},
                   255,
                   "",
                   "no Tovarin at 1:3; `tovarctl --list` shows the attached boards\n"
                   "No Tovarin found on Bus\ninitialization failed.\n",
                   0},
        ChoiceCase{"malformed",
                   {},
                   {"--device", "1.1", "--addr", "0"},
                   255,
                   "",
                   "tovarctl: --device: '1.1' is not a board selector; give <bus>:<dev> (e.g. "
                   "1:7) or a port path (e.g. 1-4.2)\n",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Faults, as the tool reports them -------------------------------------------------

struct FaultCase {
    const char* name;
    // The fault to inject, or empty for a healthy board. The faults here are expected to fire:
    // run_command() fails the test when the report lists one as unfired.
    std::vector<std::string> emu_args;
    std::vector<std::string> tool_args;
    // The tool's exit status: 1 where a command failed, 0 for the case without a fault.
    int status;
    std::string err;  // the whole error stream, pointers masked
    friend void PrintTo(const FaultCase& c, std::ostream* os) { print_case_name(c, os); }
};

class Faults : public EmulatedBoard, public testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, ReachTheToolAsOnHardware) {
    // Written for all cases to keep the body uniform, though just the erase case names it on its
    // command line.
    write_file(path("small.bin"), pattern(100));

    const ProcessResult result = run(GetParam().emu_args, GetParam().tool_args);

    EXPECT_EQ(result.status, GetParam().status);
    // libusb's messages carry context, device and handle addresses that differ between runs.
    // mask_pointers() replaces them with PTR, the form that usb_error_line() builds for the
    // expected text.
    EXPECT_EQ(mask_pointers(result.err), GetParam().err);
    // Even under a fault the tool must keep to the protocol the board model checks; the violation
    // count is the report's last line, hence EndsWith.
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
}

// A fault names its target as opcode:occurrence, counted from 1, and the opcode may be decimal or
// hex: `8:1` and `0x08:1:3` both mean the first packet with opcode 8. The third number of a short
// reply is the bytes delivered, so `:3` leads to "3 of 34 bytes".
INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    testing::Values(
        FaultCase{"jtag_slot_confirmed", {}, {"--jtagslot", "2"}, 0, ""},
        // A missing reply: libusb gives up at the tool's timeout and discards its transfer.
        FaultCase{"status_reply_withheld",
                  {"--withhold", "0x00:1"},
                  {"--addr", "0"},
                  1,
                  usb_error_line("tovarin_readdata", -7, Timeout) + "Read from flash timeout\n"},
        // ... and the next command gets its own reply: only the first jtagslot fails.
        FaultCase{"jtag_reply_withheld_once",
                  {"--withhold", "8:1"},
                  {"--jtagslot", "2", "--jtagslot", "3"},
                  1,
                  usb_error_line("tovarin_readdata", -7, Timeout) + "setjtagslot COMM ERROR -1\n"},
        // Three bytes arrive: the reply fails as a missing one would.
        FaultCase{"jtag_reply_cut_short",
                  {"--short-reply", "0x08:1:3"},
                  {"--jtagslot", "2"},
                  1,
                  "tovarin_readdata: short reply (3 of 34 bytes)\nsetjtagslot COMM ERROR -1\n"},
        // The loss is reported once; the close does not report the release again.
        FaultCase{"board_leaves_the_bus",
                  {"--disconnect-after", "3"},
                  {"--jtagslot", "1", "--jtagslot", "2"},
                  1,
                  usb_error_line("tovarin_readdata", -4, NoDevice) + "setjtagslot COMM ERROR -1\n" +
                      "the board left the USB bus; options after '--jtagslot' were not run\n"},
        FaultCase{"erase_fails",
                  {"--fail-erase", "1"},
                  {"--flashslot", "0", "@small.bin"},
                  1,
                  "tovarin_writeflash: erase of sector 0x0000 failed\n"
                  "00000000-0000ffff is only partly programmed; program it again\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedBoard, StatusReplyComesFromTheCommandLine) {
    // Bytes 0 to 2: spiactive, usbcap, bricked; byte 8 nstatus, byte 9 cfgdone.
    const ProcessResult result = run({"--status", "0001f000000000003412"}, {"--info"});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "spiactive: 0 usbcap: 1 bricked: 1 cfgdone: 12 nstatus: 34\n" + NoCores);
    EXPECT_THAT(result.err, IsEmpty());
}

// ---- A board that persists between runs -----------------------------------------------

TEST_F(EmulatedBoard, FlashImageKeepsTheBoardBetweenRuns) {
    const std::vector<std::uint8_t> data = pattern(100);
    write_file(path("f.bin"), data);

    // Slot 2 begins at 0x200000 in the flash, which is where the expected image below places the
    // file.
    const ProcessResult write = run({"--flash", "@board.img"}, {"--flashslot", "2", "@f.bin"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));

    // A missing image was an erased board; the slot now holds the file, 0xFF behind it.
    std::vector<std::uint8_t> expected(FlashBytes, 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + 0x200000);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print two 16 MiB vectors on a
    // mismatch.
    EXPECT_TRUE(read_file(path("board.img")) == expected);

    // A new emulator process: the image file is all that links it to the write. The 128 bytes
    // cover the 100 of the file and 28 erased ones behind it.
    const ProcessResult read =
        run({"--flash", "@board.img"}, {"--addr", "0x200000", "--len", "128", "--dumpflash"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
    const std::vector<std::uint8_t> slot_start(expected.begin() + 0x200000,
                                               expected.begin() + 0x200000 + 128);
    // dumped_bytes() turns the hex dump on standard output back into bytes, so the dump's text
    // layout is not part of the comparison.
    EXPECT_EQ(dumped_bytes(read.out), slot_start);
}

TEST_F(EmulatedBoard, RamImageKeepsTheBoardBetweenRuns) {
    const std::vector<std::uint8_t> data = pattern(40);
    write_file(path("data.bin"), data);

    const ProcessResult write =
        run({"--ram", "@ram.img"}, {"--addr", "0x1000", "--writemem", "@data.bin"});
    ASSERT_EQ(write.status, 0) << write.err;
    const std::vector<std::uint8_t> image = read_file(path("ram.img"));
    // Must be an ASSERT: with a shorter image the comparison below would read past the end of the
    // vector.
    ASSERT_EQ(image.size(), RamBytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 0x1000));

    // Reads back exactly the 40 bytes written, so the new file can be compared whole with the
    // data.
    const ProcessResult read =
        run({"--ram", "@ram.img"}, {"--addr", "0x1000", "--len", "40", "--readmem", "@back.bin"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read_file(path("back.bin")), data);
    EXPECT_THAT(report(), EndsWith("\nviolations 0\n"));
}

// A wrong image ends the run before the command starts, and is left as it was.
struct ImageCase {
    const char* name;
    std::string option;                          // --flash or --ram
    std::string file;                            // "@name": in the test's directory
    // Ignored when `setup` is given, and 0 in those cases.
    std::size_t size;                            // of the file there before, unless `setup`
    // An empty function means a plain file of `size` bytes. A lambda that does nothing is not
    // empty: the missing-folder case uses one so that no file is written and the check for
    // unchanged contents is skipped.
    std::function<void(const fs::path&)> setup;  // for the cases that are not plain files
    std::string err;                             // "@name" expanded
    friend void PrintTo(const ImageCase& c, std::ostream* os) { print_case_name(c, os); }
};

class WrongImage : public EmulatedBoard, public testing::WithParamInterface<ImageCase> {};

TEST_P(WrongImage, IsRefusedBeforeTheCommandRuns) {
    const ImageCase& c = GetParam();
    // run_process() does not expand '@' names as run_command() does, so the file is expanded here
    // and the marker gets its full path below.
    const fs::path file = expand(c.file);
    const std::vector<std::uint8_t> contents = noise(c.size, 5);
    if (c.setup) {
        c.setup(file);
    } else {
        write_file(file, contents);
    }

    // Calls run_process() directly, without run()'s `--report`, so the marker that `touch` would
    // create is what tells whether the command started.
    const ProcessResult result =
        run_process({TOVARIN_EMU, c.option, file.string(), "--", "touch", path("ran").string()});

    // 125 sets a refused image apart from a wrong command line, which ends with 2, and from a
    // command that cannot be found, which ends with 127.
    EXPECT_EQ(result.status, 125);
    EXPECT_THAT(result.out, IsEmpty());
    // A name ends at the first character that is not a letter, digit, '_', '.' or '-'. In
    // '@no/such/dir/x.img' just `@no` is replaced and the rest follows unchanged, which still
    // yields the full path.
    EXPECT_EQ(result.err, expand_names(c.err));
    EXPECT_FALSE(fs::exists(path("ran")));
    if (!c.setup) {
        EXPECT_TRUE(read_file(file) == contents);
    }
    // The emulator prepares a new image under this suffix next to the real one, as the
    // missing-folder message shows; a refusal must not leave it behind.
    EXPECT_FALSE(fs::exists(file.string() + ".tovarin-emu-new"));
}

// The sizes in the messages follow from the table: 400 * 1024 is 409600, and a full flash image of
// 16777216 bytes is half of what `--ram` accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongImage,
    testing::Values(
        ImageCase{"folder_missing", "--flash", "@no/such/dir/x.img", 0, [](const fs::path&) {},
                  "tovarin-emu: cannot create '@no/such/dir/x.img.tovarin-emu-new': No such file "
                  "or directory\n"},
        // A core given by mistake would have grown to 16 MiB.
        ImageCase{"flash_image_of_another_size", "--flash", "@core.rbf", 400 * 1024, nullptr,
                  "tovarin-emu: '@core.rbf' holds 409600 bytes; a flash image holds 0 or 16777216 "
                  "bytes\n"},
        ImageCase{"ram_image_of_the_flash_size", "--ram", "@flash.img", FlashBytes, nullptr,
                  "tovarin-emu: '@flash.img' holds 16777216 bytes; a RAM image holds 0 or "
                  "33554432 bytes\n"},
        ImageCase{"not_a_file", "--flash", "@folder", 0,
                  [](const fs::path& file) { fs::create_directory(file); },
                  "tovarin-emu: '@folder' is not a regular file; the flash image must be one\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedBoard, EmptyImageIsAnErasedBoard) {
    write_file(path("flash.img"), {});

    const ProcessResult result = run({"--flash", "@flash.img"}, {"--addr", "0"});

    ASSERT_EQ(result.status, 0) << result.err;
    // Zero bytes is one of the two accepted sizes. The run must leave the file grown to the full
    // flash size and filled with 0xFF, as for an image that did not exist.
    EXPECT_TRUE(read_file(path("flash.img")) == std::vector<std::uint8_t>(FlashBytes, 0xFF));
}

// ---- tovarin-emu's own command line ---------------------------------------------------

// Every option of the emulator's table is in its help and taken by its parser.
TEST(EmulatorCommandLine, HelpDescribesEveryOption) {
    const ProcessResult result = run_process({TOVARIN_EMU, "--help"});

    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.err, IsEmpty());
    const std::vector<std::string_view> words = tovarin_emu::option_words();
    // Guards the loop: with an empty table it would check nothing and pass.
    ASSERT_THAT(words, testing::Contains("--flash"));
    for (const std::string_view option : words) {
        const std::string word(option);
        // The spaces on both sides make the option stand as a whole word, so `--boards` in the
        // help does not count as a description of `--board`.
        EXPECT_THAT(result.out, HasSubstr(" " + word + " ")) << word;
        // Without a command the call fails with status 2 whether or not the option is known, so
        // the status alone proves little. The missing "unknown option" text is what shows that the
        // parser takes the word.
        const ProcessResult alone = run_process({TOVARIN_EMU, word});
        EXPECT_EQ(alone.status, 2) << word;
        EXPECT_THAT(alone.err, Not(HasSubstr("unknown option"))) << word;
    }
    // Checked apart from the loop, since `--help` alone ends with 0 and would not meet the loop's
    // demand for 2.
    EXPECT_THAT(result.out, HasSubstr(" --help "));
}

struct WrongWords {
    const char* name;
    // The emulator's own options, placed before the `--` that separates them from the command.
    std::vector<std::string> options;  // none at all: no command either
    friend void PrintTo(const WrongWords& c, std::ostream* os) { print_case_name(c, os); }
};

// Needs no EmulatedBoard: tovarctl is not run and no report is read, so the test makes its own
// temporary directory for the marker.
class WrongCommandLine : public testing::TestWithParam<WrongWords> {};

TEST_P(WrongCommandLine, IsRefusedWithoutRunningTheCommand) {
    const TempDir dir("tovarin-e2e");
    const fs::path marker = dir / "marker";
    // The words for the case without options: nothing follows the `--`, so the command itself is
    // missing. Other cases replace this list entirely.
    std::vector<std::string> words{TOVARIN_EMU, "--"};
    if (!GetParam().options.empty()) {
        words = {TOVARIN_EMU};
        words.insert(words.end(), GetParam().options.begin(), GetParam().options.end());
        words.insert(words.end(), {"--", "touch", marker.string()});
    }

    const ProcessResult result = run_process(words);

    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.out, IsEmpty());
    EXPECT_THAT(result.err, StartsWith("tovarin-emu: "));
    EXPECT_THAT(result.err, HasSubstr("Usage: tovarin-emu"));
    // The command would have been valid, so the marker's absence shows that the options were
    // checked before anything was started.
    EXPECT_FALSE(fs::exists(marker));
}

// Several cases lie just outside a limit: 66 hex digits are 33 bytes where 32 fit, 34 bytes is a
// whole reply and so not a short one, 0x1000000 is the first address behind the 16 MiB flash, and
// 1000001 is one microsecond over a second. Occurrences count from 1, which rules out the zeroth.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongCommandLine,
    testing::Values(WrongWords{"no_command", {}}, WrongWords{"unknown_option", {"--bogus"}},
                    WrongWords{"withhold_without_count", {"--withhold", "0x06"}},
                    WrongWords{"withhold_zeroth", {"--withhold", "6:0"}},
                    WrongWords{"opcode_above_a_byte", {"--withhold", "0x100:1"}},
                    WrongWords{"short_reply_not_short", {"--short-reply", "6:1:34"}},
                    WrongWords{"status_not_hex", {"--status", "0g"}},
                    WrongWords{"status_above_32_bytes", {"--status", std::string(66, '0')}},
                    WrongWords{"version_one_byte", {"--firmware-version", "1"}},
                    WrongWords{"fail_zeroth_erase", {"--fail-erase", "0"}},
                    // Numbers as the tool reads them: a leading 0 is octal, and nothing may
                    // follow the digits.
                    WrongWords{"octal_eight", {"--fail-erase", "08"}},
                    WrongWords{"count_with_a_unit", {"--disconnect-after", "1k"}},
                    WrongWords{"late_reply_zeroth", {"--late-reply", "0xf0:0"}},
                    WrongWords{"allow_unfired_with_value", {"--allow-unfired=1"}},
                    WrongWords{"fail_zeroth_send", {"--fail-send", "0xf0:0"}},
                    WrongWords{"short_send_not_short", {"--short-send", "0xf0:1:34"}},
                    WrongWords{"corrupt_write_beyond_the_flash", {"--corrupt-write", "0x1000000"}},
                    WrongWords{"no_boards", {"--boards", "0"}},
                    WrongWords{"seventeen_boards", {"--boards", "17"}},
                    WrongWords{"board_beyond_the_boards", {"--boards", "2", "--board", "3"}},
                    WrongWords{"flash_without_the_number", {"--boards", "2", "--flash", "f.img"}},
                    WrongWords{"frame_above_a_second", {"--frame-us", "1000001"}},
                    WrongWords{"flag_with_value", {"--no-board=yes"}},
                    WrongWords{"signal_unknown", {"--signal-at", "0x02:1:BOGUS"}},
                    WrongWords{"signal_zero", {"--signal-at", "0x02:1:0"}},
                    WrongWords{"signal_at_zeroth", {"--signal-at", "0x02:0:INT"}},
                    WrongWords{"signal_without_packet", {"--signal-at", "INT"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommandEnd {
    const char* name;
    std::vector<std::string> command;
    // What the emulator itself must exit with, not necessarily what the command returned: a signal
    // has to be translated into a number.
    int status;
    friend void PrintTo(const CommandEnd& c, std::ostream* os) { print_case_name(c, os); }
};

class CommandStatus : public testing::TestWithParam<CommandEnd> {};

TEST_P(CommandStatus, BecomesTheEmulatorsStatus) {
    std::vector<std::string> words{TOVARIN_EMU, "--"};
    words.insert(words.end(), GetParam().command.begin(), GetParam().command.end());

    // Runs the command without any emulator option, so the status can come from nothing but the
    // way the command ended.
    EXPECT_EQ(run_process(words).status, GetParam().status);
}

// These follow the shell's convention: a command killed by a signal gives 128 plus its number, so
// SIGTERM (15) becomes 143, and a command that is not found gives 127.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandStatus,
    testing::Values(CommandEnd{"exit_code", {"/bin/sh", "-c", "exit 7"}, 7},
                    CommandEnd{"killed", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
                    CommandEnd{"not_found", {"/nonexistent/tovarctl"}, 127}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmulatorCleanup, RemovesTheTestbedDirectory) {
    // The shell inside the emulator expands the variable, so it prints the directory of this run's
    // testbed while that still exists. By the time run_process() returns, the emulator has ended
    // and should have removed it.
    const ProcessResult result =
        run_process({TOVARIN_EMU, "--", "/bin/sh", "-c", "echo \"$UMOCKDEV_DIR\""});

    ASSERT_EQ(result.status, 0);
    const std::string testbed = result.out.substr(0, result.out.find('\n'));
    // An unset variable would leave an empty string, and a path that is empty does not exist, so
    // the last check would pass without having tested anything.
    ASSERT_THAT(testbed, StartsWith("/"));
    EXPECT_FALSE(fs::exists(testbed));
}

}  // namespace
