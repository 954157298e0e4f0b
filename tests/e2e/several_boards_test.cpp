// tovarctl with several boards on tovarin-emu's bus: listing, the refusal to guess, --device,
// and two runs that want the same board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"

namespace {

using namespace e2e;
using testing::HasSubstr;

std::string idle_board(int number) {
    return "board " + std::to_string(number) + " (port 1-" + std::to_string(number) +
           ")\npackets 0\n";
}

TEST_F(EmulatedBoard, ListShowsEveryBoardByPortAndOpensNone) {
    const ProcessResult result = run({"--boards", "3"}, {"--list"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Tovarin on bus 001 device 002, port 1-1\n"
              "Tovarin on bus 001 device 003, port 1-2\n"
              "Tovarin on bus 001 device 004, port 1-3\n");
    EXPECT_EQ(result.err, "");
    for (int board = 1; board <= 3; ++board) {
        EXPECT_THAT(report(), HasSubstr(idle_board(board)));
    }
}

TEST_F(EmulatedBoard, SeveralBoardsWithoutADeviceAreRefusedAndNoneHearsAPacket) {
    const ProcessResult result = run({"--boards", "2"}, {"--info"});

    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Tovarin on bus 001 device 002, port 1-1\n"
              "Tovarin on bus 001 device 003, port 1-2\n"
              "several Tovarin boards are attached; choose one with --device\n");
    EXPECT_THAT(report(), HasSubstr(idle_board(1)));
    EXPECT_THAT(report(), HasSubstr(idle_board(2)));
}

// Only board 2 holds a core, so the listing shows which board answered.
TEST_F(EmulatedBoard, DeviceReportsTheChosenBoardAndTheOtherHearsNothing) {
    std::vector<std::uint8_t> flash(FlashBytes, 0xFF);
    write_file(path("flash1.img"), flash);
    flash[3 * SlotBytes + 1] = 0x20;  // a core of 8192 bytes in slot 3
    flash[3 * SlotBytes] = flash[3 * SlotBytes + 2] = 0x00;
    write_file(path("flash2.img"), flash);

    for (const char* selector : {"1-2", "1:3"}) {
        SCOPED_TRACE(selector);
        const ProcessResult result =
            run({"--boards", "2", "--flash", "@flash%d.img"}, {"--device", selector, "--info"});

        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr("core  3:                              n/a    8192 "
                                          "bytes\ncore  4:"));
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(report(), HasSubstr(idle_board(1)));
        EXPECT_THAT(report(), HasSubstr("board 2 (port 1-2)\n"));
        EXPECT_THAT(report(), testing::Not(HasSubstr(idle_board(2))));
    }
}

// A second run comes while the first holds the board: once the board has the first run's
// flash access, the emulator signals the shell, which starts the other. At a real board's pace
// the first run still holds the board for seconds. The flash then holds its file alone.
// (Stopping the first run meanwhile would stall the emulated bus, which reads a transfer's
// memory from the process that made it.)
TEST_F(EmulatedBoard, TwoRunsOnOneBoardProgramItOnceAndTheOtherIsTurnedAway) {
    constexpr std::size_t FileBytes = 32 * 1024;
    const std::vector<std::vector<std::uint8_t>> images{noise(FileBytes, 1), noise(FileBytes, 2)};
    write_file(path("a.bin"), images[0]);
    write_file(path("b.bin"), images[1]);

    // A trapped signal ends the first wait early; the second then waits for the first run.
    const ProcessResult result = run_command(
        {"--frame-us", "2000", "--flash", "@flash.img", "--signal-at", "0x07:1:USR1"},
        {"/bin/sh", "-c",
         "trap '\"$0\" --flashslot 2 \"$2\" >\"$3.b.out\" 2>\"$3.b.err\"; echo \"b $?\"' USR1\n"
         "\"$0\" --flashslot 2 \"$1\" >\"$3.a.out\" 2>\"$3.a.err\" &\n"
         "wait $!\n"
         "wait $!; echo \"a $?\"",
         TOVARCTL, "@a.bin", "@b.bin", "@run"});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "b 255\na 0\n");
    const std::vector<std::uint8_t> err = read_file(path("run.b.err"));
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "Tovarin is in use by another program\ncould not claim interface.\n"
              "initialization failed.\n");
    EXPECT_TRUE(read_file(path("run.b.out")).empty());
    const std::vector<std::uint8_t> first_err = read_file(path("run.a.err"));
    EXPECT_EQ(std::string(first_err.begin(), first_err.end()), "");

    std::vector<std::uint8_t> expected(FlashBytes, 0xFF);
    std::copy(images[0].begin(), images[0].end(), expected.begin() + 2 * SlotBytes);
    EXPECT_EQ(first_difference(read_file(path("flash.img")), expected), "");
    EXPECT_THAT(report(), testing::EndsWith("\nviolations 0\n"));
}

}  // namespace
