// Tests of the driver: usage, passes, exits, connection.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/transfer.h"
#include "scripted_device.h"
#include "tool_run.h"
#include "usb_id_line.h"

using fake_usb::Call;
using tovarin::link::LateReplyTimeout;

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
    "--bootloader                               start microcontroller bootloader\n"
    "--version                                  show version\n"
    "--quiet                                    no progress output\n"
    "--verify                                   verify flash after writing\n"
    "--list                                     list attached boards\n"
    "--device <bus>:<dev>|<port>|<serial>|all   use this board (repeatable; all: every board)\n"
    "--eraseslot <slot>                         erase a slot\n"
    "--compareslot <slot> <name>                compare a slot with a file\n"
    "--comparerbf <slot> <corename> [<romname>] compare a slot with a core\n"
    "--makeslot <name> <corename> [<romname>]   write a core's slot image to a file\n"
    "--json                                     machine-readable output (JSON Lines)\n"
    "--trace                                    trace every command and reply (error stream)\n";

// Tests here run the whole tool through run_tool and judge it by its exit status, its two output
// streams and the libusb calls it made. The scripted device plays the board, and
// fake_usb::script() holds the list of attached boards. Exit status follows one scheme: -1 when a
// run is refused or finds no board to work on, 1 when a device operation failed on the way, 0
// otherwise.
class DriverTest : public testing::Test {
  protected:
    // A board that answers the status query at start-up and nothing else.
    void answer_status() {
        // The hold must be in place before the reply is queued. The tool starts with a short read
        // that has to find nothing; without the hold that read would take the status reply, and
        // the query after it would time out.
        device_.hold_replies_until_a_request();
        // One reply serves one run. A test that runs the tool twice has to call answer_status()
        // again before the second run.
        device_.reply(Packet{});
    }

    // Members are built in this order and destroyed in reverse, so the fresh process exists before
    // the scripted device and outlives it.
    FreshProcess process_;
    ScriptedDevice device_;
};

// An empty command line is the shortest way to the usage text. The comparison covers every blank
// and line break, so a new, renamed or moved option needs the same edit in Usage.
TEST_F(DriverTest, UsageTextIsExact) {
    EXPECT_EQ(run_tool({}).out, Usage);
}

// The parameter is the list of words after the program name, so an empty vector stands for the
// tool started without arguments.
class UsageExit : public DriverTest,
                  public testing::WithParamInterface<std::vector<std::string>> {};

// No status reply is queued, because these runs must end before a connection is tried. The usage
// text goes to standard output and the error stream stays empty, which sets these runs apart from
// a refused command line.
TEST_P(UsageExit, PrintsUsageAndNeverTouchesTheDevice) {
    const ToolRun run = run_tool(GetParam());
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, Usage);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.calls.empty());
}

// Two kinds of line end here: those that hold only settings, such as --quiet or --device, and so
// give the tool nothing to do, and those that ask for help. In "--start 1 --help --bogus" the core
// is not started and the wrong word is not reported, since help wins over both.
INSTANTIATE_TEST_SUITE_P(
    BeforeTheConnection, UsageExit,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--verbose"},
                    std::vector<std::string>{"--debug", "--verbose"},
                    std::vector<std::string>{"--quiet", "--verify"},
                    std::vector<std::string>{"--debug", "--help"},
                    std::vector<std::string>{"-h", "--addr", "0"},
                    std::vector<std::string>{"--verbose", "--help", "--info"},
                    // Help anywhere, even after actions and before a word that is wrong.
                    std::vector<std::string>{"--addr", "0", "-h"},
                    std::vector<std::string>{"--start", "1", "--help", "--bogus"},
                    std::vector<std::string>{"--device", "1-1"},
                    std::vector<std::string>{"--device", "1:2", "--verbose"}));

TEST_F(DriverTest, VersionIsPrintedWithoutTouchingTheDevice) {
    // --version wins from any position: the --info before it does not run, and the --bogus after
    // it is not refused.
    for (const auto& words : {std::vector<std::string>{"--version"},
                              std::vector<std::string>{"--verbose", "--version", "--bogus"},
                              std::vector<std::string>{"--info", "--version"}}) {
        const ToolRun run = run_tool(words);
        EXPECT_EQ(run.status, 0);
        // The version and the USB ID come from the build and from looked_for_id(), so a build with
        // another ID still passes. Only the wording around them is fixed here.
        EXPECT_EQ(run.out, std::string("tovarctl ") + TOVARCTL_PROJECT_VERSION +
                               "\nlooks for USB ID " + looked_for_id() +
                               " (TOVARIN_USB_VID, TOVARIN_USB_PID)\n");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.calls.empty());
    }
}

// One command line that must be refused, with the exact text for the error stream. In the tables
// below, usage is true where the line's form is wrong (unknown option, wrong order, missing
// argument) and false where an argument is present but its value is not accepted.
struct Refusal {
    std::vector<std::string> words;
    std::string err;
    bool usage;  // the usage text follows
};

// GoogleTest calls this to show the parameter of a failing case; without it the struct would
// appear as raw bytes. The quotes make an empty word or a trailing blank visible, as in '1 '.
void PrintTo(const Refusal& c, std::ostream* os) {
    for (const std::string& word : c.words) {
        *os << "'" << word << "' ";
    }
}

class RefusedCommandLine : public DriverTest, public testing::WithParamInterface<Refusal> {};

// The whole line is checked before anything runs, so good actions to the left of the bad word must
// leave no trace either: no libusb call and nothing but the usage text on standard output.
TEST_P(RefusedCommandLine, OpensNothingAndRunsNothing) {
    // The board is ready to answer, so an action that did slip through would get past the start-up
    // query and show up in the checks below.
    answer_status();
    const ToolRun run = run_tool(GetParam().words);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(run.out, GetParam().usage ? Usage : "");
    EXPECT_TRUE(run.calls.empty());
}

// A suggestion appears only for a word one edit away from an option; besides the edits named
// below, one changed letter counts, as in -H for -h. '--ad' lacks two letters of '--addr' and gets
// none. In the first case '--strat' stands where --flashrbf could take its optional ROM name, yet
// it is reported as an unknown option and not taken as a file.
INSTANTIATE_TEST_SUITE_P(
    UnknownOption, RefusedCommandLine,
    testing::Values(Refusal{{"--flashrbf", "2", "core.rbf", "--strat", "2"},
                            "tovarctl: unknown option '--strat'; did you mean '--start'?\n",
                            true},
                    Refusal{
                        {"--start", "1", "--bogus"}, "tovarctl: unknown option '--bogus'\n", true},
                    Refusal{{"--addr", "0", "--Addr", "5"},
                            "tovarctl: unknown option '--Addr'; did you mean '--addr'?\n",
                            true},
                    Refusal{{"--addr=5"}, "tovarctl: unknown option '--addr=5'\n", true},
                    Refusal{{"--ad"}, "tovarctl: unknown option '--ad'\n", true},
                    Refusal{{"3"}, "tovarctl: unknown option '3'\n", true},
                    // One edit away from an option: a letter missing, one too many, two swapped.
                    Refusal{{"--verbos", "--info"},
                            "tovarctl: unknown option '--verbos'; did you mean '--verbose'?\n",
                            true},
                    Refusal{{"--info", "--infoo"},
                            "tovarctl: unknown option '--infoo'; did you mean '--info'?\n",
                            true},
                    Refusal{{"--flahsrbf", "3", "c.rbf"},
                            "tovarctl: unknown option '--flahsrbf'; did you mean '--flashrbf'?\n",
                            true},
                    Refusal{{"-H"}, "tovarctl: unknown option '-H'; did you mean '-h'?\n", true},
                    Refusal{{""}, "tovarctl: unknown option ''\n", true}));

// What the first pass takes cannot change once an action has run.
INSTANTIATE_TEST_SUITE_P(
    FirstPassOptionAfterAnAction, RefusedCommandLine,
    testing::Values(
        Refusal{{"--info", "--verbose"},
                "tovarctl: --verbose must come before the first action\n",
                true},
        Refusal{
            {"--info", "--debug"}, "tovarctl: --debug must come before the first action\n", true},
        Refusal{
            {"--info", "--verify"}, "tovarctl: --verify must come before the first action\n", true},
        Refusal{
            {"--info", "--quiet"}, "tovarctl: --quiet must come before the first action\n", true},
        Refusal{{"--info", "--json"}, "tovarctl: --json must come before the first action\n", true},
        Refusal{{"--addr", "0", "--device", "1-1"},
                "tovarctl: --device must come before the first action\n",
                true}));

// 08 and 019 read as octal would stop at the 8 or 9; the plain line stays for other words.
INSTANTIATE_TEST_SUITE_P(
    LeadingZero, RefusedCommandLine,
    testing::Values(Refusal{{"--addr", "08"},
                            "tovarctl: --addr: '08' is not a number (a leading 0 makes it octal)\n",
                            false},
                    Refusal{
                        {"--start", "019"},
                        "tovarctl: --start: '019' is not a number (a leading 0 makes it octal)\n",
                        false},
                    Refusal{{"--len", "-09"},
                            "tovarctl: --len: '-09' is not a number (a leading 0 makes it octal)\n",
                            false},
                    Refusal{{"--addr", "08x"}, "tovarctl: --addr: '08x' is not a number\n", false},
                    Refusal{{"--addr", "9a"}, "tovarctl: --addr: '9a' is not a number\n", false}));

// The message names all arguments of the option, even when some were given: "--readslot 3" still
// gets "<slot> <name>". For --flashrbf the ROM name is in brackets here, although the usage text
// shows it without, because the slot and the core alone are enough.
INSTANTIATE_TEST_SUITE_P(
    MissingArgument, RefusedCommandLine,
    testing::Values(
        Refusal{{"--addr"}, "tovarctl: --addr needs <num>\n", true},
        Refusal{{"--jtagslot", "1", "--len"}, "tovarctl: --len needs <num>\n", true},
        Refusal{{"--verbose", "--device"},
                "tovarctl: --device needs <bus>:<dev>|<port>|<serial>|all\n",
                true},
        Refusal{{"--readslot", "3"}, "tovarctl: --readslot needs <slot> <name>\n", true},
        Refusal{{"--flashslot", "2"}, "tovarctl: --flashslot needs <slot> <name>\n", true},
        Refusal{{"--flashrbf", "3"},
                "tovarctl: --flashrbf needs <slot> <corename> [<romname>]\n",
                true},
        Refusal{{"--writemem"}, "tovarctl: --writemem needs <name>\n", true},
        Refusal{{"--readmem"}, "tovarctl: --readmem needs <name>\n", true},
        Refusal{{"--readimage"}, "tovarctl: --readimage needs <name>\n", true},
        Refusal{{"--flashimage"}, "tovarctl: --flashimage needs <name>\n", true},
        Refusal{{"--start"}, "tovarctl: --start needs <slot>\n", true},
        Refusal{{"--jtagslot"}, "tovarctl: --jtagslot needs <slot>\n", true}));

// The whole word must be a number that fits 32 bits. 4294967296 is one more than 0xffffffff.
// 0x100000003 cut to 32 bits would be 3, a real slot, so the range has to be checked before the
// value is narrowed. The next value does not fit 64 bits either and must get the same message. A
// blank behind the digits is refused, while one in front is accepted, as
// NumbersAtTheirLimitsAreAccepted shows.
INSTANTIATE_TEST_SUITE_P(
    NotANumber, RefusedCommandLine,
    testing::Values(
        Refusal{{"--flashrbf", "two", "core.rbf"},
                "tovarctl: --flashrbf: 'two' is not a number\n",
                false},
        Refusal{{"--flashslot", "08", "f.bin"},
                "tovarctl: --flashslot: '08' is not a number (a leading 0 makes it octal)\n",
                false},
        Refusal{{"--len", "1k", "--dumpmem"}, "tovarctl: --len: '1k' is not a number\n", false},
        Refusal{{"--addr", "0x"}, "tovarctl: --addr: '0x' is not a number\n", false},
        Refusal{{"--addr", "4294967296"},
                "tovarctl: --addr: '4294967296' is larger than 0xffffffff\n",
                false},
        Refusal{{"--start", "0x100000003"},
                "tovarctl: --start: '0x100000003' is larger than 0xffffffff\n",
                false},
        Refusal{{"--addr", "0x1000000000000000000000000"},
                "tovarctl: --addr: '0x1000000000000000000000000' is larger than 0xffffffff\n",
                false},
        Refusal{{"--start", ""}, "tovarctl: --start: '' is not a number\n", false},
        // A refusal far to the right still comes before any action.
        Refusal{{"--info", "--dumpflash", "--jtagslot", "1 "},
                "tovarctl: --jtagslot: '1 ' is not a number\n",
                false}));

// 16 is the first number past the end. The message repeats the word as typed, so 0x10 is not
// turned into 16, nor -1 into 4294967295. With slots of 0x100000 bytes, slot 4096 would begin at
// 0x100000000, which is 0 in 32 bits, so an unchecked number could land on slot 0.
INSTANTIATE_TEST_SUITE_P(
    NoSuchSlot, RefusedCommandLine,
    testing::Values(Refusal{{"--start", "16"},
                            "tovarctl: --start: no slot 16; the flash has slots 0 to 15\n",
                            false},
                    Refusal{{"--jtagslot", "99"},
                            "tovarctl: --jtagslot: no slot 99; the flash has slots 0 to 15\n",
                            false},
                    Refusal{{"--readslot", "0x10", "a.bin"},
                            "tovarctl: --readslot: no slot 0x10; the flash has slots 0 to 15\n",
                            false},
                    Refusal{{"--flashslot", "-1", "f.bin"},
                            "tovarctl: --flashslot: no slot -1; the flash has slots 0 to 15\n",
                            false},
                    Refusal{{"--flashrbf", "4096", "core.rbf", "core.rom"},
                            "tovarctl: --flashrbf: no slot 4096; the flash has slots 0 to 15\n",
                            false}));

// The limit itself is allowed: 0x2000000 is 33554432 bytes, and 0x2000001 is the first length
// refused. -1 passes as a number and becomes 0xffffffff, so it fails on size and not as a bad
// number, and the message still shows it as typed.
INSTANTIATE_TEST_SUITE_P(
    LengthAboveTheBuffer, RefusedCommandLine,
    testing::Values(
        Refusal{{"--len", "0x2000001", "--dumpflash"},
                "tovarctl: --len: 0x2000001 is above the 32 MiB limit (33554432 bytes)\n",
                false},
        Refusal{{"--len", "-1", "--readmem", "f.bin"},
                "tovarctl: --len: -1 is above the 32 MiB limit (33554432 bytes)\n",
                false}));

// Builds the refusal for one bad selector. The --info behind it gives the line an action, so the
// tool cannot end with the usage text for want of one and the selector is the only thing wrong.
Refusal malformed_selector(const char* word) {
    return {
        {"--device", word, "--info"},
        std::string("tovarctl: --device: '") + word +
            "' is not a board selector; give <bus>:<dev> (e.g. 1:7) or a port path (e.g. 1-4.2)\n",
        false};
}

// Both forms need all their parts, in decimal, with nothing behind them. 256 does not fit a byte,
// USB ports count from 1, and the last path has eight ports where USB allows seven at most.
// '--info' shows that --device takes the next word as its argument even when it looks like an
// option.
INSTANTIATE_TEST_SUITE_P(NotABoardSelector, RefusedCommandLine,
                         testing::Values(malformed_selector(""), malformed_selector("1"),
                                         malformed_selector("1:"), malformed_selector("1:2:3"),
                                         malformed_selector("1:256"), malformed_selector("1-"),
                                         malformed_selector("1-0"), malformed_selector("1-4..2"),
                                         malformed_selector("0x1:2"), malformed_selector("1-4.2 "),
                                         malformed_selector("--info"),
                                         malformed_selector("1-1.2.3.4.5.6.7.8")));

// The edges that are still good command lines.
TEST_F(DriverTest, NumbersAtTheirLimitsAreAccepted) {
    // 0x2000000 is exactly the length limit. -1 and octal 037777777777 both stand for 0xffffffff,
    // the largest address: the 3 gives two bits and the ten sevens thirty more. " 010" has a
    // leading blank and a leading zero, and both are allowed.
    for (const auto& words : {std::vector<std::string>{"--len", "0x2000000", "--addr", "-1"},
                              std::vector<std::string>{"--addr", "037777777777"},
                              std::vector<std::string>{"--addr", " 010"}}) {
        answer_status();
        const ToolRun run = run_tool(words);
        // The tool's own message is added to a failure, because the status alone would not tell
        // which of the three lines was refused.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(DriverTest, NoBoardEndsWithTheConnectionsMessages) {
    // The list stays empty for both runs below, so they differ only in --verbose.
    fake_usb::script().devices.clear();
    ToolRun run = run_tool({"--addr", "0"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "No Tovarin found on Bus\ninitialization failed.\n" + looked_for_line());

    // The verbose line goes to standard output, so the error stream must be the same as in the
    // quiet run.
    run = run_tool({"--verbose", "--addr", "0"});
    EXPECT_EQ(run.out, "searching for Tovarin on USB bus\n");
    EXPECT_EQ(run.err, "No Tovarin found on Bus\ninitialization failed.\n" + looked_for_line());
}

// --verbose and --debug set one level and do not add up. The first and last lines of the output
// show which level was in force over the whole run.
TEST_F(DriverTest, LastVerbosityOptionWins) {
    answer_status();
    ToolRun run = run_tool({"--verbose", "--debug", "--addr", "0"});
    EXPECT_TRUE(run.out.starts_with("tovarin_usb_init\n"));
    EXPECT_TRUE(run.out.ends_with("tovarin_usb_close\n"));

    // The first run used up its status reply.
    answer_status();
    run = run_tool({"--debug", "--verbose", "--addr", "0"});
    // At debug level "tovarin_usb_init" would come before this line, so starts_with also shows
    // that the earlier --debug has no effect left.
    EXPECT_TRUE(run.out.starts_with("searching for Tovarin on USB bus\n"));
    EXPECT_EQ(run.out.find("tovarin_usb_close"), std::string::npos);
}

TEST_F(DriverTest, NormalEndClosesTheConnectionAndReturnsZero) {
    answer_status();
    const ToolRun run = run_tool({"--addr", "0", "--len", "0x20"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Stops the test here if there are too few calls; size() - 3 is unsigned and would wrap round
    // to a huge index.
    ASSERT_GE(run.calls.size(), 3U);
    // The interface must be released before the library is shut down. The call between the two is
    // left open.
    EXPECT_EQ(run.calls[run.calls.size() - 3], (fake_usb::CallRecord{Call::release_interface, 0}));
    EXPECT_EQ(run.calls.back(), (fake_usb::CallRecord{Call::exit}));
}

// --addr only stores a number and sends nothing, so every transfer seen here belongs to the
// start-up.
TEST_F(DriverTest, StatusQueryIsTheOnlyExchangeBeforeTheActions) {
    answer_status();
    run_tool({"--addr", "0"});
    // One short read that finds the board clear, CMD_REQUEST_STATUS, CMD_POLL, one reply read.
    ASSERT_EQ(device_.seen().size(), 4U);
    // This read comes before any request. It is there for a reply that an earlier run left behind,
    // which would otherwise be taken for the answer to the status query.
    EXPECT_TRUE(device_.seen()[0].inbound);
    EXPECT_EQ(device_.seen()[0].timeout_ms, LateReplyTimeout);
    EXPECT_EQ(device_.seen()[1].data.at(0), 0x04);
    EXPECT_EQ(device_.seen()[2].data.at(0), 0x00);
    EXPECT_TRUE(device_.seen()[3].inbound);
}

// A failed query is remembered and does not end the run. The status is 1 and not -1, because the
// board was found and opened.
TEST_F(DriverTest, FailedDeviceOperationMakesTheExitStatusOne) {
    // No status reply: the start-up query fails, the run goes on to its normal end.
    const ToolRun run = run_tool({"--addr", "0"});
    EXPECT_EQ(run.status, 1);
    // Only the end of the error text is compared, so other messages may come before it.
    EXPECT_TRUE(run.err.ends_with("Read from flash timeout\n"));
    // The library is shut down after a failure just as after a good run.
    EXPECT_EQ(run.calls.back(), (fake_usb::CallRecord{Call::exit}));
}

// Two boards on ports 1-1 and 1-2, device numbers 2 and 3, the later one first as libusb
// lists them.
void two_boards() {
    // No bus is given, and the default shows as bus 1 in the expected texts. The order matters:
    // device 3 is entry 0, so a test can tell sorted output from the order of this list.
    fake_usb::script().devices = {{.address = 3, .ports = {2}}, {.address = 2, .ports = {1}}};
}

// Like --version, --list ends the run from any position: --info does not run and --bogus is not
// refused.
TEST_F(DriverTest, ListPrintsTheBoardsAndOpensNothing) {
    two_boards();
    for (const auto& words : {std::vector<std::string>{"--list"},
                              std::vector<std::string>{"--verbose", "--list", "--info"},
                              std::vector<std::string>{"--info", "--list", "--bogus"}}) {
        const ToolRun run = run_tool(words);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out,
                  "Tovarin on bus 001 device 002, port 1-1\n"
                  "Tovarin on bus 001 device 003, port 1-2\n");
        EXPECT_EQ(run.err, "");
        // Listing has to ask libusb for the devices, so the calls cannot be empty as they are for
        // --version; only opening a board is ruled out.
        EXPECT_EQ(std::count_if(run.calls.begin(), run.calls.end(),
                                [](const auto& c) { return c.call == Call::open; }),
                  0);
    }
    EXPECT_TRUE(device_.seen().empty());
    // Each libusb context that a run created has been given back, although no connection was ever
    // closed.
    EXPECT_EQ(fake_usb::open_contexts(), 0);
}

TEST_F(DriverTest, ListWithNoBoardFails) {
    fake_usb::script().devices.clear();
    const ToolRun run = run_tool({"--list"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, "");
    // There is no "initialization failed." here, unlike in NoBoardEndsWithTheConnectionsMessages,
    // because --list does not try to connect.
    EXPECT_EQ(run.err, "No Tovarin found on Bus\n" + looked_for_line());
}

TEST_F(DriverTest, SeveralBoardsWithoutADeviceAreRefused) {
    two_boards();
    const ToolRun run = run_tool({"--info"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, "");
    // The same lines that --list prints to standard output go to the error stream here, so
    // standard output holds nothing that could be taken for the result of --info.
    EXPECT_EQ(run.err,
              "Tovarin on bus 001 device 002, port 1-1\n"
              "Tovarin on bus 001 device 003, port 1-2\n"
              "several Tovarin boards are attached; choose one with --device\n");
    // The choice is refused before any board is opened, not after trying the first one.
    EXPECT_TRUE(fake_usb::open_attempts().empty());
    EXPECT_TRUE(device_.seen().empty());
}

TEST_F(DriverTest, DeviceChoosesTheBoardToOpen) {
    two_boards();
    answer_status();
    const ToolRun run = run_tool({"--device", "1:3", "--addr", "0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The number is the place in the list from two_boards(), not the device number: 1:3 is entry
    // 0. The braces make a vector with the single element 0, so exactly one board was tried.
    EXPECT_EQ(fake_usb::open_attempts(), std::vector<std::size_t>{0});
}

// A selector without a match must not fall back to another board, even though two are attached.
// The hint names the selector and stands before the usual connection messages.
TEST_F(DriverTest, DeviceThatMatchesNoBoardFailsTheConnection) {
    two_boards();
    const ToolRun run = run_tool({"--device", "1-3", "--info"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "no Tovarin at 1-3; `tovarctl --list` shows the attached boards\n"
              "No Tovarin found on Bus\ninitialization failed.\n");
    EXPECT_TRUE(fake_usb::open_attempts().empty());
}

}  // namespace
