// The model on the in-process fake bus, driven by the library's own calls: the flash-access
// discipline as the tool meets it, and whole tool runs that must leave no violation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board_on_fake_bus.h"
#include "flash/flash_read.h"
#include "model_test_support.h"
#include "temp_dir.h"
#include "tool_run.h"
#include "virtual_clock.h"

namespace model_test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// A freshly started tool with an open connection to the board.
class ToolOnBoard : public testing::Test {
  protected:
    // The board has to be plugged in before the connection is opened. A failed ASSERT here makes
    // GoogleTest skip the test body, so no test runs with a handle that is not open.
    void SetUp() override {
        process_.plug_board();
        ASSERT_EQ(process_.open_connection(), 0);
    }
    // Asks process_ on each call, because some tests plug in another board halfway. Call it again
    // after plug_board() instead of keeping a reference from before.
    Board& board() { return process_.board(); }
    tovarin_board& handle() { return process_.handle(); }

    FreshProcess process_;
};

TEST_F(ToolOnBoard, FlashReadWithoutAccessGetsNoReplyAndIsAViolation) {
    std::array<std::uint8_t, 32> unit{};
    // A filler that a reply would overwrite, so finding it afterwards shows that the failed read
    // copied nothing.
    unit.fill(0xEE);
    int result = 0;
    const Captured output = capture([&] {
        // Goes straight to the packet-level read. tovarin_readflash() would ask for the flash
        // access first and hide the refusal that this test needs.
        result = tovarin::flash::cmd_read_flashdata(handle().connection, handle().call, unit);
    });
    EXPECT_EQ(result, -1);
    EXPECT_THAT(output.err, HasSubstr("LIBUSB_ERROR_TIMEOUT"));
    EXPECT_EQ(unit[0], 0xEE);  // untouched
    EXPECT_EQ(board().count(CMD_FLASH_READ), 1u);
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 0u);
    ASSERT_EQ(board().violations().size(), 1u);
    EXPECT_THAT(board().violations()[0], HasSubstr("FLASH_READ (0x01) refused"));
    EXPECT_THAT(board().violations()[0], HasSubstr("since power-up"));
}

// The access goes to one board; a fresh one then takes its place behind the same connection, so
// that the library reads a board it has not asked for the flash.
TEST_F(ToolOnBoard, ReadflashOfAToolThatSkipsTheAccessFails) {
    std::vector<std::uint8_t> buffer(64, 0xEE);
    ASSERT_EQ(tovarin_readflash(&handle(), buffer.data(), 32, 0), 0);
    process_.plug_board();
    int result = 0;
    capture([&] { result = tovarin_readflash(&handle(), buffer.data(), 64, 0x100000); });
    EXPECT_EQ(result, TOVARIN_E_TIMEOUT);
    // 64 bytes would take two reads of 32, but the first one that times out ends the call, so only
    // one read is counted beside the address.
    EXPECT_EQ(board().violations().size(), 2u);  // the read address and the read
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 0u);
}

TEST_F(ToolOnBoard, NormalFlashReadCausesNoViolation) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Since 7 is odd, i * 7 runs through all 256 byte values without a repeat, so a unit that
        // is swapped, doubled or shifted cannot go unnoticed.
        board().flash()[0x300000 + i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> buffer(256);
    int result = -1;
    const Captured output =
        capture([&] { result = tovarin_readflash(&handle(), buffer.data(), 256, 0x300000); });
    EXPECT_EQ(result, 0);
    EXPECT_THAT(output.err, IsEmpty());
    EXPECT_EQ(bytes_of(board().flash().subspan(0x300000, 256)), buffer);
    EXPECT_THAT(board().violations(), IsEmpty());
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 1u);
    EXPECT_EQ(board().count(CMD_FLASH_SET_READ_ADDR), 1u);
    // 256 bytes in units of 32 make 8 reads after a single address, so the board has to move its
    // read address on by itself.
    EXPECT_EQ(board().count(CMD_FLASH_READ), 8u);
    // ElementsAre wants exactly one sleep: the pause follows the access request and is not
    // repeated for each read.
    EXPECT_THAT(virtual_clock::sleeps(), ElementsAre(FlashAccessPause));  // the 400 ms pause
}

TEST_F(ToolOnBoard, AfterACoreStartTheToolAsksForTheFlashAgain) {
    // The first three bytes of a slot hold the core size with the high byte first: 00 01 02 is 1 *
    // 256 + 2 = 258. Slot 2 starts at 0x200000.
    board().flash()[0x200000] = 0x00;
    board().flash()[0x200001] = 0x01;
    board().flash()[0x200002] = 0x02;
    tovarin_slot entry{};
    const Captured output = capture([&] {
        EXPECT_EQ(tovarin_getcoreinfo(&handle(), 2, &entry), 0);
        // Starting a core ends the flash access, so the library must forget that it had it. If it
        // did not, the next getcoreinfo would be refused and leave a violation; hence two access
        // requests in total.
        EXPECT_EQ(tovarin_startcore(&handle(), 2, nullptr), 0);
        EXPECT_EQ(tovarin_getcoreinfo(&handle(), 2, &entry), 0);
    });
    EXPECT_THAT(output.out, HasSubstr("Size of Core: 258"));
    EXPECT_EQ(entry.state, TOVARIN_SLOT_CORE);
    EXPECT_EQ(entry.size, 258u);
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 2u);
    EXPECT_THAT(board().violations(), IsEmpty());
}

TEST_F(ToolOnBoard, WriteflashProgramsTheModelWithoutViolation) {
    // The background is 0xFF, the value of erased flash, so only the first 1000 bytes and the one
    // set below need programming.
    std::vector<std::uint8_t> image(tovarin_emu::SectorBytes * 2, 0xFF);
    for (std::size_t i = 0; i < 1000; ++i) {
        // 251 is a prime, so the pattern does not repeat in step with 32-byte packets, and a chunk
        // written at the wrong place differs from the image.
        image[i] = static_cast<std::uint8_t>(i % 251);
    }
    // A lone byte far behind the other data, which a writer that stops at the first blank stretch
    // would lose. The index needs SectorBytes to be at least 0x10000.
    image[0x1FFFF] = 0x00;
    // Old contents that an erase must clear first.
    std::fill_n(board().flash().begin() + 0x400000, image.size(), std::uint8_t{0x0F});
    int result = -1;
    capture([&] {
        result = tovarin_writeflash(&handle(), image.data(),
                                    static_cast<std::uint32_t>(image.size()), 0x400000, 0);
    });
    EXPECT_EQ(result, 0);
    // The comparison includes the long 0xFF stretches, where any 0x0F left from the old contents
    // would show a missing erase.
    EXPECT_EQ(bytes_of(board().flash().subspan(0x400000, image.size())), image);
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 2u);
    EXPECT_THAT(board().violations(), IsEmpty());
}

TEST_F(ToolOnBoard, FailingEraseStopsTheWriter) {
    Faults faults;
    faults.failing_erase = 1;
    process_.plug_board({}, faults);  // the same connection, another board behind it
    std::vector<std::uint8_t> image(tovarin_emu::SectorBytes, 0x00);
    int result = 0;
    capture([&] {
        result = tovarin_writeflash(&handle(), image.data(), tovarin_emu::SectorBytes, 0, 0);
    });
    EXPECT_EQ(result, TOVARIN_E_ERASE);
    // The writer has to look at the result of the erase before it programs anything. The failure
    // is the board's own, so it is not held against the host as a violation.
    EXPECT_EQ(board().count(CMD_FLASH_WRITE), 0u);
    EXPECT_THAT(board().violations(), IsEmpty());
}

TEST_F(ToolOnBoard, MemoryRoundTripThroughTheTool) {
    // 100 is 3 * 32 + 4, so the transfer does not end on a full payload: the last write carries a
    // short length, and the last read returns more than the buffer may take.
    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0xA0 ^ i);
    }
    std::vector<std::uint8_t> back(100);
    capture([&] {
        EXPECT_EQ(tovarin_writemem(&handle(), data.data(), 100, 0x8000), 0);
        EXPECT_EQ(tovarin_readmem(&handle(), back.data(), 100, 0x8000), 0);
    });
    EXPECT_EQ(back, data);
    // Looks at the RAM directly as well, because a wrong address used by both the write and the
    // read would cancel out in the round trip.
    EXPECT_EQ(bytes_of(board().ram().subspan(0x8000, 100)), data);
    EXPECT_THAT(board().violations(), IsEmpty());
}

TEST_F(ToolOnBoard, BootloaderTakesTheBoardOffTheBus) {
    int result = -1;
    int version = 0;
    const Captured output = capture([&] {
        result = tovarin_bootloader(&handle());
        // The handle is still open but the board has gone, which must come back as its own error
        // and not as a timeout.
        version = tovarin_getversion(&handle(), nullptr, nullptr);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(version, TOVARIN_E_BOARD_LEFT);
    EXPECT_THAT(output.err, HasSubstr("LIBUSB_ERROR_NO_DEVICE"));
    EXPECT_FALSE(board().present());
}

// Whole runs of the tool, as `tovarctl <words>` would run.
class ToolRunOnBoard : public testing::Test {
  protected:
    std::string path(const char* name) const { return (directory_ / name).string(); }

    // No connection is opened here, unlike in ToolOnBoard: each test plugs in its board and leaves
    // the rest to run_tool().
    FreshProcess process_;
    TempDir directory_;
};

TEST_F(ToolRunOnBoard, InfoListsTheCoresWithoutViolation) {
    BoardConfig config;
    config.status[2] = 0x10;  // bricked
    Board& board = process_.plug_board(config);
    const std::array<std::uint8_t, 3> header{0x05, 0x9D, 0x8B};
    // The size in the header of slot 3, high byte first: 0x059D8B is 368011, the number expected
    // in the listing.
    std::copy(header.begin(), header.end(), board.flash().begin() + 0x300000);

    const ToolRun run = run_tool({"--info"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("spiactive: 1 usbcap: 1 bricked: 1 cfgdone: 01 nstatus: 01"));
    EXPECT_THAT(run.out, HasSubstr("core  3:                              n/a  368011 bytes\n"));
    EXPECT_THAT(run.out, HasSubstr("core  0: empty"));
    EXPECT_THAT(board.violations(), IsEmpty());
    EXPECT_EQ(board.count(CMD_FLASH_ACCESS), 1u);
    EXPECT_EQ(board.count(CMD_FLASH_READ), 16u);
}

TEST_F(ToolRunOnBoard, FlashSlotThenReadSlotRoundTripsWithoutViolation) {
    std::vector<char> content(100000);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 13) % 256);
    }
    {
        // The inner block closes the stream, and so flushes the file, before the tool opens it.
        std::ofstream in(path("in.bin"), std::ios::binary);
        in.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    Board& board = process_.plug_board();
    fake_usb::record_calls(false);  // long run
    // The start between the write and the read takes the flash access away, so the read has to ask
    // for it a second time.
    const ToolRun run = run_tool(
        {"--flashslot", "2", path("in.bin"), "--start", "2", "--readslot", "2", path("out.bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(board.violations(), IsEmpty());
    EXPECT_EQ(board.count(CMD_FLASH_ACCESS), 2u);  // again after the core start

    std::ifstream out(path("out.bin"), std::ios::binary);
    std::vector<char> back((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    // The tool reads back the whole slot, not just the 100000 bytes written. The size must be
    // right before the comparisons below step through both buffers.
    ASSERT_EQ(back.size(), tovarin_emu::SlotBytes);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), back.begin()));
    // The rest of the slot must be blank. The cast is needed because a signed char holding 0xFF is
    // -1 and would never equal 255.
    EXPECT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(content.size()), back.end(),
                            [](char c) { return static_cast<std::uint8_t>(c) == 0xFF; }));
}

}  // namespace
}  // namespace model_test
