// Tests of SIGINT, SIGTERM, SIGHUP and SIGQUIT during a run.
//
// A signal raised from the bus while a transfer is in progress: that exchange completes, the
// running action stops at the next one, and the run ends with 128 + the signal's number after
// closing the connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#endif

#include "api/board.h"
#include "cli/interrupt.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "tool_fixture.h"
#include "virtual_clock.h"

namespace {

// The fixture; the run's own record of a signal is ::Interrupt.
class Interrupt : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        install_interrupt_handlers();
    }
    void TearDown() override {
        for (const int signal : {SIGINT, SIGTERM}) {
            std::signal(signal, SIG_DFL);
        }
#ifndef _WIN32
        std::signal(SIGHUP, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
#endif
        ToolTest::TearDown();
    }

    // Counted after the read that clears the board at start-up: transfer 0 is the status
    // request, 1 and 2 its poll and reply; the first option's transfers begin at 3.
    static void raise_during_transfer(std::size_t index, int signal) {
        fake_usb::script().signals[index + 1] = signal;
    }

    void expect_closed(const ToolRun& run) const {
        using fake_usb::Call;
        const std::vector<fake_usb::CallRecord> tail(run.calls.end() - 3, run.calls.end());
        EXPECT_EQ(tail, (std::vector<fake_usb::CallRecord>{
                            {Call::release_interface, 0}, {Call::close, 0}, {Call::exit, 0}}));
        EXPECT_EQ(fake_usb::open_handles(), 0);
    }
};

// Transfers 3 and 4 are the flash access and the write pointer, 5 to 8 two erases; the slot's
// first chunk, its header, waits for the rest of the slot, so 9 moves the pointer past it,
// then each write and its reply. The signal comes during the second write: its reply is read,
// nothing more is sent, the header is still erased, and the range is named for the user to
// program again. A closed terminal's SIGHUP and the quit key's SIGQUIT end the run as SIGTERM
// does.
TEST_F(Interrupt, WhileProgrammingNamesTheRangeAndEndsWith128PlusTheSignal) {
    std::vector<std::pair<int, int>> stops{{SIGINT, 130}};
#ifndef _WIN32
    stops.emplace_back(SIGHUP, 129);  // Windows has neither
    stops.emplace_back(SIGQUIT, 131);
#endif
    for (const auto& [signal, status] : stops) {
        use_board({});
        const auto old = noise(FlashSize, 3);
        std::copy(old.begin(), old.end(), board().flash().begin());
        const auto data = noise(70000, 4);
        write_file("f.bin", data);
        raise_during_transfer(13, signal);

        const ToolRun run = run_tool({"--flashslot", "2", path("f.bin"), "--info"});

        EXPECT_EQ(run.status, status);
        EXPECT_EQ(run.err,
                  "00200000-0021ffff is only partly programmed; program it again\ninterrupted\n");
        EXPECT_EQ(run.out,
                  "flashing '" + path("f.bin") +
                      "' (70000 bytes to 00200000.)...\n"
                      "\rErasing: 0.0% (0 of 2 sectors).\rErasing: 50.0% (1 of 2 sectors).\n"
                      "\rFlashing: 0.0% (0 bytes).\n");
        EXPECT_EQ(board().count(CMD_FLASH_WRITE), 2U);
        EXPECT_EQ(board().count(CMD_FLASH_READ), 0U);  // --info did not run
        EXPECT_TRUE(board().violations().empty());
        auto expected = old;
        std::fill_n(expected.begin() + 0x200000, 2 * SectorSize, 0xFF);
        std::copy_n(data.begin() + 32, 64, expected.begin() + 0x200020);
        EXPECT_TRUE(flash(0, FlashSize) == expected);
        expect_closed(run);
    }
}

// During the flash access nothing has been erased: the flash is as it was, no range is named.
TEST_F(Interrupt, BeforeTheFirstEraseNamesNoRange) {
    const auto old = noise(FlashSize, 3);
    std::copy(old.begin(), old.end(), board().flash().begin());
    write_file("f.bin", noise(70000, 4));
    raise_during_transfer(3, SIGTERM);

    const ToolRun run = run_tool({"--flashslot", "2", path("f.bin")});

    EXPECT_EQ(run.status, 143);
    EXPECT_EQ(run.err, "interrupted\n");
    EXPECT_EQ(board().count(CMD_FLASH_SET_WRITE_ADDR), 0U);
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 0U);
    EXPECT_TRUE(flash(0, FlashSize) == old);
    expect_closed(run);
}

// SIGTERM during the third unit of an image read: the backup it was to replace is untouched,
// the three units are kept beside it.
TEST_F(Interrupt, WhileReadingKeepsTheOldFileAndEndsWith143) {
    const auto image = noise(4096, 5);
    std::copy(image.begin(), image.end(), board().flash().begin());
    const auto backup = noise(5000, 6);
    write_file("backup.bin", backup);
    raise_during_transfer(9, SIGTERM);

    const ToolRun run = run_tool({"--readimage", path("backup.bin"), "--jtagslot", "1"});

    EXPECT_EQ(run.status, 143);
    EXPECT_EQ(run.err, "'" + path("backup.bin") + "' left unchanged; the 96 bytes read are in '" +
                           path("backup.bin.partial") + "'\ninterrupted\n");
    EXPECT_EQ(run.out, "getting '" + path("backup.bin") +
                           "' (16777216 bytes from 00000000.)...\n"
                           "\rReading Flash: 0.0% (0 bytes).\n");
    EXPECT_EQ(read_file("backup.bin"), backup);
    EXPECT_EQ(read_file("backup.bin.partial"),
              std::vector<std::uint8_t>(image.begin(), image.begin() + 96));
    EXPECT_EQ(files(), (std::vector<std::string>{"backup.bin", "backup.bin.partial"}));
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 0U);
    expect_closed(run);
}

// The last exchange of an action completes, and so does the action: its file is whole.
TEST_F(Interrupt, DuringTheLastExchangeTheActionStillCompletes) {
    const auto ram = noise(32, 7);
    std::copy(ram.begin(), ram.end(), board().ram().begin() + 0x100);
    raise_during_transfer(3, SIGINT);

    const ToolRun run =
        run_tool({"--addr", "0x100", "--len", "32", "--readmem", path("m.bin"), "--dumpmem"});

    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "interrupted\n");
    EXPECT_EQ(read_file("m.bin"), ram);
    EXPECT_EQ(files(), std::vector<std::string>{"m.bin"});
    EXPECT_EQ(board().count(CMD_MEM_READ), 1U);  // the dump did not run
    expect_closed(run);
}

// During the status query nothing but the query has happened: no option runs.
TEST_F(Interrupt, AtStartUpRunsNoOption) {
    raise_during_transfer(0, SIGINT);
    const ToolRun run = run_tool({"--info"});
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "interrupted\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(board().packets_received(), 1U);
    expect_closed(run);
}

// While slot headers are being listed, the listing stops rather than show slots it never read.
TEST_F(Interrupt, WhileListingStopsTheListing) {
    raise_during_transfer(6, SIGINT);  // slot 0's header read: access 3, pointer 4, read 5 and 6
    const ToolRun run = run_tool({"--info"});
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "interrupted\n");
    EXPECT_EQ(run.out,
              "spiactive: 1 usbcap: 1 bricked: 0 cfgdone: 01 nstatus: 01\ncore  0: empty\n");
    expect_closed(run);
}

#ifndef _WIN32
// One keystroke may arrive twice (a terminal and a wrapper both pass it on): a second signal
// within a second of the first is the same request, and the run goes on stopping as asked.
// The one-second rule reads the clock the test moves.
TEST_F(Interrupt, SecondSignalWithinASecondIsTheSameRequest) {
    ::Interrupt interrupt(virtual_clock::now_ms);
    const SignalsReach reach(interrupt);
    std::raise(SIGINT);
    std::raise(SIGTERM);
    virtual_clock::advance(1000);  // a second to the millisecond: still the same request
    std::raise(SIGINT);
    EXPECT_EQ(interrupt.signal(), SIGINT);
}

// With no run under way, before the first or after the last, there is nothing to stop at an
// exchange: a signal ends the process, with its status and without a word.
TEST_F(Interrupt, OutsideARunASignalEndsTheProcess) {
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            std::raise(SIGTERM);
            std::exit(0);
        },
        testing::ExitedWithCode(143), "^$");
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            call_tovarctl({"--version"});
            std::raise(SIGINT);
            std::exit(0);
        },
        testing::ExitedWithCode(130), "^$");
}

// A later second signal ends the process at once, but says what programming left half-done
// and takes the temporary output file with it.
TEST_F(Interrupt, LaterSecondSignalWritesThePreparedLineAndRemovesTheTemporaryFile) {
    write_file("out.bin.tmp", pattern(10));
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            ::Interrupt interrupt(virtual_clock::now_ms);
            const SignalsReach reach(interrupt);
            tovarin_board programming;
            programming.unfinished.begin(0x300000, 0x3fffff);
            interrupt.set_board(&programming);
            interrupt.prepare_unfinished_line(
                "%08x-%08x is only partly programmed; program it again", 0x300000, 0x3fffff);
            interrupt.register_temporary_file(path("out.bin.tmp").c_str());
            std::raise(SIGINT);
            virtual_clock::advance(1001);
            std::raise(SIGHUP);
            std::exit(0);
        },
        testing::ExitedWithCode(129),
        "^00300000-003fffff is only partly programmed; program it again\n$");
    EXPECT_FALSE(exists("out.bin.tmp"));
}

// Without a change under way, the late signal only ends the process.
TEST_F(Interrupt, LaterSecondSignalWithNothingUnderWaySaysNothing) {
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            ::Interrupt interrupt(virtual_clock::now_ms);
            const SignalsReach reach(interrupt);
            interrupt.prepare_unfinished_line("%08x-%08x is only partly erased; erase it again", 0,
                                              0xffff);
            std::raise(SIGTERM);
            virtual_clock::advance(1001);
            std::raise(SIGINT);
            std::exit(0);
        },
        testing::ExitedWithCode(130), "^$");
}

// Whether the thread is blocked opening a FIFO until its other end is opened. Being inside
// openat is not enough: the output capture opens its files just before the run, when a signal
// would end the process as its default does. The kernel names the FIFO's wait in wchan; where
// it hides the name, a sleep inside openat is the FIFO's, as files here open without one.
bool waiting_for_fifos_other_end(pid_t thread) {
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    std::ifstream call(task + "/syscall");
    long number = -1;
    if (!(call >> number) || number != SYS_openat) {
        return false;
    }
    std::string wait;
    std::ifstream(task + "/wchan") >> wait;
    if (wait == "wait_for_partner") {
        return true;
    }
    if (!wait.empty() && wait != "0") {
        return false;
    }
    std::ifstream status(task + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(status)),
                           std::istreambuf_iterator<char>());
    const std::size_t after_name = stat.rfind(')');
    return after_name != std::string::npos && stat.compare(after_name, 4, ") S ") == 0;
}

// A first Ctrl-C while the tool waits for a FIFO's writer ends the wait and the run, with
// nothing sent to the board and no word of a file that failed. The signal comes only once the
// tool waits in the FIFO's open, so it can neither come too early nor be waited for in vain.
TEST_F(Interrupt, WaitingForAFifosWriterGivesWayToTheFirstSignal) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const pthread_t tool = ::pthread_self();
    const auto tool_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> done = false;
    std::thread stopper([&] {
        while (!done && !waiting_for_fifos_other_end(tool_thread)) {
            std::this_thread::yield();
        }
        if (!done) {
            ::pthread_kill(tool, SIGINT);
        }
    });
    const ToolRun run = run_tool({"--flashslot", "1", path("fifo"), "--jtagslot", "1"});
    done = true;
    stopper.join();
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "interrupted\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(board().packets_received(), 2U);  // the start-up's status query only
    expect_closed(run);
}
#endif

}  // namespace
