// Boards plugged in and pulled out while a program runs, as a plain libusb program (the probe)
// and the tool see them: the device list and hotplug callbacks, transfers around a pull, a
// board that leaves by itself, and a board that comes back with its flash.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
using testing::AllOf;
using testing::Ge;
using testing::HasSubstr;
using testing::Lt;
using testing::StartsWith;

// A change that the probe's watch or hotplug step saw: "812 ms: left 1-1 device 002".
struct Change {
    long long ms = 0;
    std::string what;  // "left 1-1 device 002"
};

std::vector<Change> changes(const std::string& out) {
    std::vector<Change> seen;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        long long ms = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%lld ms: %n", &ms, &consumed) == 1 && consumed > 0) {
            seen.push_back({ms, line.substr(static_cast<std::size_t>(consumed))});
        }
    }
    return seen;
}

const std::string Opened = "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\n";
const std::string Version = "send: LIBUSB_SUCCESS 34\nreceive: LIBUSB_SUCCESS 34 f0 00 02 01\n";
const std::string Gone = "send: LIBUSB_ERROR_NO_DEVICE 0\nreceive: LIBUSB_ERROR_NO_DEVICE 0\n";

// ---- At given times ---------------------------------------------------------------------

struct WatchCase {
    const char* name;
    std::string step;    // the probe's step
    std::string prefix;  // before what it names in each change
    friend void PrintTo(const WatchCase& c, std::ostream* os) { print_case_name(c, os); }
};

class TimedPlugging : public EmulatedBoard, public testing::WithParamInterface<WatchCase> {};

// A host that polls must see each change within a second of its time. The probe's clock starts
// a little after the command does, so a change may seem a little early, never much.
TEST_P(TimedPlugging, ShowsWithinASecondInOrderWithTheBussNextDeviceNumbers) {
    const WatchCase& c = GetParam();

    const ProcessResult result =
        run_command({"--boards", "2", "--board", "2", "--unplugged", "--plug-at", "2:500",
                     "--unplug-at", "1:900", "--plug-at", "1:1300"},
                    {USB_PROBE, c.step, "2600"});

    ASSERT_EQ(result.status, 0) << result.err;
    if (c.step == "watch") {
        EXPECT_THAT(result.out, StartsWith("present 1-1 device 002\n")) << result.out;
    }
    const std::vector<Change> seen = changes(result.out);
    ASSERT_EQ(seen.size(), 3u) << result.out;
    // Boards 1 and 2 reserve devices 2 and 3; the next numbers go to boards plugged in later.
    const std::vector<std::pair<std::string, long long>> expected{{"arrived 1-2 device 004", 500},
                                                                  {"left 1-1 device 002", 900},
                                                                  {"arrived 1-1 device 005", 1300}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].what, c.prefix + expected[i].first);
        EXPECT_THAT(seen[i].ms, AllOf(Ge(expected[i].second - 400), Lt(expected[i].second + 1000)))
            << seen[i].what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimedPlugging,
                         testing::Values(WatchCase{"polled_device_list", "watch", ""},
                                         WatchCase{"hotplug_callbacks", "hotplug", "hotplug "}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read waiting for a reply when the board is pulled ends then, not at its time-out.
TEST_F(EmulatedBoard, APullEndsATransferInFlightWithNoDevice) {
    const ProcessResult result =
        run_command({"--unplug-at", "1:1000"},
                    {USB_PROBE, "open", "1-1", "claim", "receive-within", "5000", "send", "f0"});

    ASSERT_EQ(result.status, 0) << result.err;
    long long ms = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(),
                          "open 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\n"
                          "receive: LIBUSB_ERROR_NO_DEVICE 0 after %lld ms\n",
                          &ms),
              1)
        << result.out;
    EXPECT_THAT(ms, AllOf(Ge(500), Lt(2500)));
    EXPECT_THAT(result.out, testing::EndsWith("\nsend: LIBUSB_ERROR_NO_DEVICE 0\n"));
}

// A time that had not come when the command ended tested nothing, as a fault that never fired.
TEST_F(EmulatedBoard, APlugTimeThatNeverCameIsAnUnfiredFault) {
    expect_unfired_faults();
    const ProcessResult result =
        run_command({"--boards", "2", "--unplug-at", "2:60000", "--plug-at", "1:50"},
                    {"/bin/sh", "-c", "sleep 0.3"});

    EXPECT_EQ(result.status, 3);
    EXPECT_THAT(result.err, HasSubstr("fault --unplug-at 2:60000 never fired on board 1-2"));
    EXPECT_THAT(report(), HasSubstr("board 2 (port 1-2)\n"));
    EXPECT_THAT(report(), testing::EndsWith("violations 0\nunfired --unplug-at 2:60000\n"));
    EXPECT_EQ(report().find("unfired --plug-at"), std::string::npos);
}

// ---- On request -------------------------------------------------------------------------

// The same board, pulled and plugged in again: an open handle of it stays dead, a new one
// works, on the next device number.
TEST_F(EmulatedBoard, AHandleOfAPulledBoardStaysDeadWhenItComesBack) {
    const ProcessResult result =
        run_command({"--control", "@ctl"},
                    {USB_PROBE, "open",    "1-1",     "claim",   "send",    "f0",      "receive",
                     "control", "unplug",  "1",       "await",   "1-1",     "absent",  "2000",
                     "send",    "f0",      "receive", "control", "plug",    "1",       "await",
                     "1-1",     "present", "2000",    "send",    "f0",      "receive", "open",
                     "1-1",     "claim",   "send",    "f0",      "receive", "list"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, Opened + Version + "1-1 absent\n" + Gone + "1-1 present\n" + Gone +
                              Opened + Version + "bus 001 device 003 port 1-1\n");
    EXPECT_FALSE(fs::exists(path("ctl")));  // made for the run, removed with it
}

struct LeavingCase {
    const char* name;
    std::vector<std::string> emu_args;
    std::string opcode;  // of the packet after which the board leaves
    friend void PrintTo(const LeavingCase& c, std::ostream* os) { print_case_name(c, os); }
};

class LeavingBoard : public EmulatedBoard, public testing::WithParamInterface<LeavingCase> {};

TEST_P(LeavingBoard, LeavesTheListAndComesBackWhenPluggedIn) {
    const LeavingCase& c = GetParam();
    std::vector<std::string> emu_args = c.emu_args;
    emu_args.insert(emu_args.end(), {"--control", "@ctl"});

    const ProcessResult result = run_command(
        emu_args, {USB_PROBE, "open", "1-1",     "claim", "send", c.opcode, "await",  "1-1",
                   "absent",  "2000", "control", "plug",  "1",    "await",  "1-1",    "present",
                   "2000",    "open", "1-1",     "claim", "send", "f0",     "receive"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              Opened + "send: LIBUSB_SUCCESS 34\n1-1 absent\n1-1 present\n" + Opened + Version);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeavingBoard,
    testing::Values(LeavingCase{"bootloader_command", {}, "f1"},
                    LeavingCase{"injected_disconnect", {"--disconnect-after", "1"}, "f0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Plugged in again, the board starts as at power-up: its flash kept, its RAM cleared.
TEST_F(EmulatedBoard, ABoardPluggedInAgainKeepsItsFlashAndLosesItsRam) {
    const std::vector<std::uint8_t> slot = noise(5000);
    const std::vector<std::uint8_t> memory = noise(4096, 2);
    write_file(path("slot.bin"), slot);
    write_file(path("memory.bin"), memory);
    const std::string tool = TOVARCTL;
    const std::string probe = USB_PROBE;
    const std::string script =
        tool + " --quiet --writemem @memory.bin --flashslot 2 @slot.bin && " + probe +
        " control unplug 1 await 1-1 absent 2000 control plug 1 await 1-1 present 2000 && " + tool +
        " --list && " + tool +
        " --quiet --len 4096 --readmem @memory-back.bin --addr 0x200000 --len 256 --dumpflash";

    const ProcessResult result =
        run_command({"--flash", "@flash.img", "--ram", "@ram.img", "--control", "@ctl"},
                    {"/bin/sh", "-c", expand_names(script)});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("1-1 absent\n1-1 present\n"
                                      "Tovarin on bus 001 device 003, port 1-1\n"));
    EXPECT_EQ(dumped_bytes(result.out),
              std::vector<std::uint8_t>(slot.begin(), slot.begin() + 256));
    std::vector<std::uint8_t> expected_flash(FlashBytes, 0xFF);
    std::copy(slot.begin(), slot.end(), expected_flash.begin() + 2 * 1024 * 1024);
    EXPECT_EQ(first_difference(read_file(path("flash.img")), expected_flash), "");
    EXPECT_EQ(first_difference(read_file(path("memory-back.bin")),
                               std::vector<std::uint8_t>(memory.size(), 0x00)),
              "");
    EXPECT_EQ(first_difference(read_file(path("ram.img")), std::vector<std::uint8_t>(RamBytes, 0)),
              "");
}

// Wrong lines are named and left out; the right ones still act, in order.
TEST_F(EmulatedBoard, TheControlFifoNamesWrongLinesAndGoesOn) {
    const std::string probe = USB_PROBE;
    const ProcessResult result =
        run_command({"--boards", "2", "--board", "2", "--no-board", "--control", "@ctl"},
                    {"/bin/sh", "-c",
                     "printf 'bogus\\nplug 9\\n\\nunplug 1 now\\nplug 2\\nunplug 1\\n' "
                     ">\"$TOVARIN_EMU_CONTROL\" && " +
                         probe + " await 1-1 absent 2000"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "1-1 absent\n");
    EXPECT_EQ(result.err,
              "tovarin-emu: control: 'bogus' is not \"plug K\" or \"unplug K\" with K from 1 to 2\n"
              "tovarin-emu: control: 'plug 9' is not \"plug K\" or \"unplug K\" with K from 1 to "
              "2\n"
              "tovarin-emu: control: 'unplug 1 now' is not \"plug K\" or \"unplug K\" with K from "
              "1 to 2\n"
              "tovarin-emu: board 2 cannot be plugged in or pulled out: --no-board keeps it off "
              "the bus\n");
}

TEST_F(EmulatedBoard, AControlFifoThatWasThereBeforeStaysAndItsPathIsAbsolute) {
    ASSERT_EQ(mkfifo(path("ctl").c_str(), 0600), 0);

    const ProcessResult result =
        run_command({"--control", "@ctl"}, {"/bin/sh", "-c", "echo \"$TOVARIN_EMU_CONTROL\""});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, path("ctl").string() + "\n");
    struct stat status {};
    ASSERT_EQ(stat(path("ctl").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(EmulatedBoard, AControlPathThatIsNoFifoIsRefusedBeforeTheCommandRuns) {
    write_file(path("ctl"), {'x'});

    const ProcessResult result = run_command({"--control", "@ctl"}, {"/bin/sh", "-c", "echo ran"});

    EXPECT_EQ(result.status, 125);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tovarin-emu: --control '" + path("ctl").string() + "' is not a FIFO\n");
}

}  // namespace
