// Tests of SIGINT and SIGTERM during a run.
//
// Ctrl-C and SIGTERM, raised from the bus while a transfer is in progress: that exchange
// completes, the running action stops at the next one, and the run ends with 128 + the
// signal's number after closing the connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "device/commands.h"
#include "flash/geometry.h"
#include "link/interrupt.h"
#include "tool_fixture.h"

namespace {

class Interrupt : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        install_interrupt_handlers();
    }
    void TearDown() override {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        interrupt_signal = 0;
        ToolTest::TearDown();
    }

    // Transfer 0 is the status request, 1 and 2 its poll and reply; the first option's
    // transfers begin at 3.
    static void raise_during_transfer(std::size_t index, int signal) {
        fake_usb::script().signals[index] = signal;
    }

    void expect_closed(const ToolRun& run) const {
        using fake_usb::Call;
        const std::vector<fake_usb::CallRecord> tail(run.calls.end() - 3, run.calls.end());
        EXPECT_EQ(tail, (std::vector<fake_usb::CallRecord>{
                            {Call::release_interface, 0}, {Call::close, 0}, {Call::exit, 0}}));
        EXPECT_EQ(fake_usb::open_handles(), 0);
    }
};

// Transfers 3 and 4 are the flash access and the write pointer, 5 to 8 two erases, then each
// write and its reply. Ctrl-C comes during the second write: its reply is read, nothing more
// is sent, and the range is named for the user to program again.
TEST_F(Interrupt, WhileProgrammingNamesTheRangeAndEndsWith130) {
    const auto old = noise(FlashSize, 3);
    std::copy(old.begin(), old.end(), board().flash().begin());
    const auto data = noise(70000, 4);
    write_file("f.bin", data);
    raise_during_transfer(11, SIGINT);

    const ToolRun run = run_tool({"--flashslot", "2", path("f.bin"), "--info"});

    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err,
              "00200000-0021ffff is only partly programmed; program it again\ninterrupted\n");
    EXPECT_EQ(run.out, "flashing '" + path("f.bin") +
                           "' (70000 bytes to 00200000.)...\n\rFlashing: 0.0% (0 bytes)."
                           "\rFlashing: 50.0% (1 bytes).\rFlashing: 0.0% (0 bytes).\n");
    EXPECT_EQ(board().count(CMD_FLASH_WRITE), 2U);
    EXPECT_EQ(board().count(CMD_FLASH_READ), 0U);  // --info did not run
    EXPECT_TRUE(board().violations().empty());
    auto expected = old;
    std::fill_n(expected.begin() + 0x200000, 2 * SectorSize, 0xFF);
    std::copy_n(data.begin(), 64, expected.begin() + 0x200000);
    EXPECT_TRUE(flash(0, FlashSize) == expected);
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

// The first signal is caught once; the next of its kind gets the default action.
TEST_F(Interrupt, SecondSignalEndsTheProcessAtOnce) {
    std::raise(SIGINT);
    EXPECT_EQ(interrupt_signal, SIGINT);
    // std::signal is the one query every system has: it answers with the handler it replaces.
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);
    const auto term = std::signal(SIGTERM, SIG_DFL);
    EXPECT_NE(term, SIG_DFL);
    std::signal(SIGTERM, term);

#ifdef _WIN32
    // Windows' C library ends the process with status 3 for a default SIGINT.
    const auto ended_by_sigint = testing::ExitedWithCode(3);
#else
    const auto ended_by_sigint = testing::KilledBySignal(SIGINT);
#endif
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::exit(0);
        },
        ended_by_sigint, "");
}

}  // namespace
