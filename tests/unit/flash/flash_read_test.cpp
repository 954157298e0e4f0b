// Tests of flash reading and the core directory.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "device/device_control.h"
#include "flash/flash_read.h"
#include "flash_fixture.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"

namespace {

// Reads, verifies and lists flash contents on the emulated board, and judges the outcome by the
// bytes, the requests the board counted and the text printed. Tests put data straight into the
// board's memory, so reading is checked without relying on the write path. An operation asks for
// flash access if it is not yet granted, sets the read pointer once and then fetches units of 32
// bytes. Withheld replies, set up by opening the board again with faults, show what remains when a
// read breaks off.
class FlashRead : public FlashFixture {
  protected:
    tovarin_difference difference() {
        tovarin_difference found{};
        call().difference(found);
        return found;
    }
    void fill_flash_with_pattern() {
        auto flash = board().flash();
        for (std::size_t i = 0; i < flash.size(); ++i) {
            // i * 7 alone would repeat every 256 bytes. Adding i >> 8 shifts each following page
            // by one, so data from a neighbouring page does not match.
            flash[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8)) & 0xFF);
        }
    }
    // Has 32 bytes more than a slot, room for one further unit. The 0xEE fill marks the bytes that
    // a read did not touch.
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(SlotSize + 32, 0xEE);
};

TEST_F(FlashRead, SizeZeroSetsThePointerAndReadsNothing) {
    EXPECT_EQ(read_flash(buffer_, 0, 0x1234), 0);
    const auto sent = requests();
    // Just the access request and the pointer are sent; with a size of zero no unit is asked for.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0][0], CMD_FLASH_ACCESS);
    EXPECT_EQ(sent[1][0], CMD_FLASH_SET_READ_ADDR);
    EXPECT_EQ(virtual_clock::sleeps(), (std::vector<std::uint32_t>{400}));
    EXPECT_EQ(progress_reports(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}));
}

// The board sends whole units: they are stored whole as far as the buffer reaches (a dump's
// last line), and never past it (a caller's buffer of the range's size).
TEST_F(FlashRead, ReadsWholeUnitsAsFarAsTheBufferReachesAndReportsPastTheTotal) {
    fill_flash_with_pattern();
    EXPECT_EQ(read_flash(buffer_, 100, 0x300000), 0);
    // 100 bytes take four units, 128 bytes, and the buffer receives them all, but the transferred
    // count stays at the 100 asked for.
    EXPECT_EQ(call().transferred(), 100U);
    EXPECT_EQ(board().count(CMD_FLASH_READ), 4U);
    const auto flash = board().flash().subspan(0x300000, 128);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), buffer_.begin()));
    EXPECT_EQ(buffer_[128], 0xEE);
    // The total is the requested 100 while the position moves by whole units, so the last report
    // is 128 * 1000 / 100 = 1280 thousandths.
    EXPECT_EQ(progress_reports(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                      {0, 0}, {320, 32}, {640, 64}, {960, 96}, {1280, 128}}));

    std::fill(buffer_.begin(), buffer_.end(), 0xEE);
    // The span ends at 100, so of the fourth unit just 100 - 96 = 4 bytes are stored.
    EXPECT_EQ(read_flash(std::span(buffer_).first(100), 100, 0x300000), 0);
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 100, buffer_.begin()));
    EXPECT_EQ(buffer_[100], 0xEE);
}

TEST_F(FlashRead, SetsTheReadPointerOncePerRange) {
    EXPECT_EQ(read_flash(buffer_, 256, 0x300000), 0);
    EXPECT_EQ(board().count(CMD_FLASH_SET_READ_ADDR), 1U);
    EXPECT_EQ(board().count(CMD_FLASH_READ), 8U);
    const auto sent = requests();
    // Request 0 asks for access and request 1 sets the pointer; its byte 4 holds the top byte of
    // 0x300000.
    EXPECT_EQ(sent[1][4], 0x30);
}

TEST_F(FlashRead, FailedReplyKeepsTheUnitsThatArrived) {
    tovarin_emu::Faults faults;
    // The third read gets no reply, so two units, 64 bytes, arrive. The new board's flash reads as
    // 0xFF there, which tells byte 63 apart from the untouched 0xEE at byte 64.
    faults.withhold.push_back({CMD_FLASH_READ, 3});
    open_board(faults);
    Captured output;
    output = capture([&] { EXPECT_EQ(read_flash(buffer_, 256, 0), -1); });
    EXPECT_EQ(call().transferred(), 64U);
    EXPECT_EQ(call().code(), TOVARIN_E_TIMEOUT);
    EXPECT_EQ(buffer_[63], 0xFF);
    EXPECT_EQ(buffer_[64], 0xEE);
    EXPECT_TRUE(output.err.starts_with("tovarin_readdata: "));
    EXPECT_EQ(std::count(output.err.begin(), output.err.end(), '\n'), 1);
}

// The read-back of what was programmed: the flash's contents are set by hand, so that the
// comparison is judged against bytes the test knows.
class VerifyFlash : public FlashRead {
  protected:
    // Places the bytes directly in the board's memory, sending no command, and returns them as the
    // expected data. The range must lie inside the flash, because the copy checks no bounds.
    std::vector<std::uint8_t> programmed(std::uint32_t address, std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
        }
        std::copy(bytes.begin(), bytes.end(), board().flash().begin() + address);
        return bytes;
    }
};

TEST_F(VerifyFlash, MatchingRangeReadsEachUnitOnceAndSaysSo) {
    const auto image = programmed(0x300000, 0x20000);
    int result = -1;
    const Captured output = capture([&] { result = verify_flash(image, 0x20000, 0x300000); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.out, "verified 131072 bytes at 00300000\n");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(board().count(CMD_FLASH_SET_READ_ADDR), 1U);
    // 0x20000 bytes are 4096 units of 32, each read once after a single pointer setting.
    EXPECT_EQ(board().count(CMD_FLASH_READ), 0x20000U / 32);
    EXPECT_EQ(progress_reports().back(), (std::pair<std::uint32_t, std::uint32_t>{1000, 0x20000}));
}

TEST_F(VerifyFlash, NamesTheFirstDifferenceAndCountsThemAll) {
    const auto image = programmed(0x20000, 0x10000);
    auto flash = board().flash();
    // Offset 0x41 is 65, and the third unit covers 64 to 95. The image holds 65 * 13 + 5 = 850
    // there, 0x52 as a byte, so the flipped bit makes the message say wrote 52, read 42.
    flash[0x20000 + 0x41] ^= 0x10;    // the first, inside the third unit
    // The image has 0x5F at this offset, so zero is a real difference.
    flash[0x20000 + 0x42] = 0x00;     // a neighbour in the same unit
    flash[0x20000 + 0xFFFF] ^= 0xFF;  // the very last byte
    int result = 0;
    const Captured output = capture([&] { result = verify_flash(image, 0x10000, 0x20000); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(call().code(), TOVARIN_E_MISMATCH);
    EXPECT_EQ(difference().address, 0x20041U);
    EXPECT_EQ(difference().count, 3U);
    char expected[80];
    std::snprintf(expected, sizeof expected,
                  "verify failed at 00020041: wrote %02x, read %02x (3 bytes differ)\n",
                  image[0x41], image[0x41] ^ 0x10);
    EXPECT_EQ(output.err, expected);
    EXPECT_EQ(output.out, "");
    // Verification does not stop at the first difference; the count of 3 includes the very last
    // byte of the range.
    EXPECT_EQ(board().count(CMD_FLASH_READ), 0x10000U / 32);  // the whole range, to count
}

TEST_F(VerifyFlash, RangeThatEndsInsideAUnitComparesOnlyItsOwnBytes) {
    auto image = programmed(0x1000, 40);
    // Inverts the first byte after the range. It arrives with the second unit, which covers bytes
    // 32 to 63, and must not be counted.
    board().flash()[0x1000 + 40] = static_cast<std::uint8_t>(~board().flash()[0x1000 + 40]);
    const Captured output = capture([&] { EXPECT_EQ(verify_flash(image, 40, 0x1000), 0); });
    EXPECT_EQ(output.out, "verified 40 bytes at 00001000\n");
    EXPECT_EQ(board().count(CMD_FLASH_READ), 2U);
}

TEST_F(VerifyFlash, ReadThatFailsEndsItWithThePacketLayersReportOnly) {
    tovarin_emu::Faults faults;
    // Programming comes after open_board, because opening again replaces the board and its memory
    // with it.
    faults.withhold.push_back({CMD_FLASH_READ, 2});
    open_board(faults);
    const auto image = programmed(0, 0x10000);
    int result = 0;
    const Captured output = capture([&] { result = verify_flash(image, 0x10000, 0); });
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(output.err.starts_with("tovarin_readdata: ")) << output.err;
    EXPECT_EQ(std::count(output.err.begin(), output.err.end(), '\n'), 1);
    EXPECT_EQ(output.out, "");
    // The unanswered request is counted too. Two instead of 0x10000 / 32 = 2048 shows that
    // verification gave up there, with no verdict on the data.
    EXPECT_EQ(board().count(CMD_FLASH_READ), 2U);
}

TEST_F(FlashRead, RefusesABufferWithoutRoomForTheRange) {
    std::vector<std::uint8_t> small(99);
    const Captured output = capture([&] { EXPECT_EQ(read_flash(small, 100, 0), -1); });
    EXPECT_EQ(output.err, "tovarin_readflash: 100 bytes do not fit the 99-byte buffer\n");
    EXPECT_EQ(call().code(), TOVARIN_E_ARGUMENT);
    // The size is checked before anything is sent, so not even the access request goes out.
    EXPECT_EQ(board().packets_received(), 0U);
}

// The padding that programming adds is compared as erased bytes, beyond what the caller has.
TEST_F(VerifyFlash, BytesPastTheExpectedOnesMustBeErased) {
    const auto image = programmed(0x40000, 100);
    // Only the first 100 bytes were placed, so the rest of the 0x10000 range is set to the erased
    // value explicitly.
    std::fill_n(board().flash().begin() + 0x40000 + 100, 0x10000 - 100, 0xFF);
    EXPECT_EQ(verify_flash(image, 0x10000, 0x40000), 0);
    // The image ends at byte 100, so at offset 0x8000 the comparison value is ff, and the address
    // reported is 0x40000 + 0x8000 = 0x48000.
    board().flash()[0x40000 + 0x8000] = 0x7F;
    const Captured output = capture([&] { EXPECT_EQ(verify_flash(image, 0x10000, 0x40000), -1); });
    EXPECT_EQ(output.err, "verify failed at 00048000: wrote ff, read 7f (1 bytes differ)\n");
}

TEST_F(FlashRead, SlotAndImageReadTheirWholeRange) {
    std::vector<std::uint8_t> image(FlashSize);
    EXPECT_EQ(tovarin_readflash(&handle(), image.data(), SlotSize, slot_address(2)), 0);
    EXPECT_EQ(board().count(CMD_FLASH_READ), SlotSize / 32);
    // Slot 2 starts at 0x200000, so the top address byte is 0x20.
    EXPECT_EQ(requests()[1][4], 0x20);
    EXPECT_EQ(tovarin_readflash(&handle(), image.data(), FlashSize, 0), 0);
    // The board's counter is not reset between the two reads, hence the sum.
    EXPECT_EQ(board().count(CMD_FLASH_READ), (SlotSize + FlashSize) / 32);
}

struct Header {
    std::array<std::uint8_t, 3> bytes;
    int state;
    std::uint32_t size;  // as the entry gives it: a core's length, 0 otherwise
};

void PrintTo(const Header& c, std::ostream* os) {
    *os << "length " << c.size;
}

class CoreDirectory : public FlashRead, public testing::WithParamInterface<Header> {};

TEST_P(CoreDirectory, DecidesByTheSlotLength) {
    // Slot 15 is the last one, so the address calculation is tried at the end of the flash as well
    // as in the middle.
    for (const std::uint32_t slot : {3U, 15U}) {
        std::copy(GetParam().bytes.begin(), GetParam().bytes.end(),
                  board().flash().begin() + slot_address(slot));
        tovarin_slot entry{};
        EXPECT_EQ(read_core_info(slot, entry), 0);
        EXPECT_EQ(entry.slot, slot);
        EXPECT_EQ(entry.state, GetParam().state);
        EXPECT_EQ(entry.size, GetParam().size);
        EXPECT_STREQ(entry.name, "");  // a slot header holds no name
    }
}

// The length is read high byte first, so 00 00 2A is 42. The cases sit on both sides of the
// limits: 41 counts as empty and 42 as a core, 0xFFFFF is still a core and 0x100000 is empty
// again. An erased header, FF FF FF, lies above the upper limit, and 05 9D 8B gives 368011.
INSTANTIATE_TEST_SUITE_P(Lengths, CoreDirectory,
                         testing::Values(Header{{0xFF, 0xFF, 0xFF}, TOVARIN_SLOT_EMPTY, 0},
                                         Header{{0x00, 0x00, 0x2A}, TOVARIN_SLOT_CORE, 42},
                                         Header{{0x00, 0x00, 0x29}, TOVARIN_SLOT_EMPTY, 0},
                                         Header{{0x0F, 0xFF, 0xFF}, TOVARIN_SLOT_CORE, 0xFFFFF},
                                         Header{{0x10, 0x00, 0x00}, TOVARIN_SLOT_EMPTY, 0},
                                         Header{{0x05, 0x9D, 0x8B}, TOVARIN_SLOT_CORE, 368011},
                                         Header{{0x00, 0x00, 0x00}, TOVARIN_SLOT_EMPTY, 0}));

TEST_F(FlashRead, DirectoryReadsEachHeaderAtItsSlotAndAsksForTheFlashOnce) {
    tovarin_slot entry{};
    for (std::uint32_t slot = 0; slot < SlotCount; ++slot) {
        read_core_info(slot, entry);
    }
    // Sixteen headers need one access request, but a pointer setting and one unit apiece, because
    // the slots are not adjacent reads.
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 1U);
    EXPECT_EQ(board().count(CMD_FLASH_SET_READ_ADDR), 16U);
    EXPECT_EQ(board().count(CMD_FLASH_READ), 16U);
    const auto sent = requests();
    EXPECT_EQ(sent.back()[0], CMD_FLASH_READ);
    EXPECT_EQ(sent[sent.size() - 2][4], 0xF0);  // slot 15 at 0xF00000
}

TEST_F(FlashRead, DirectoryTimeoutMakesTheSlotUnreadable) {
    tovarin_emu::Faults faults;
    faults.withhold.push_back({CMD_FLASH_READ, 1});
    open_board(faults);
    // Starts with believable old values so that the checks show all three being overwritten: slot
    // 9, the core state and size 77 must not survive a failed read.
    tovarin_slot entry{.slot = 9, .state = TOVARIN_SLOT_CORE, .size = 77, .name = {}};
    const Captured output = capture([&] { EXPECT_EQ(read_core_info(0, entry), -1); });
    EXPECT_EQ(entry.slot, 0U);
    EXPECT_EQ(entry.state, TOVARIN_SLOT_UNREADABLE);
    EXPECT_EQ(entry.size, 0U);
    // The leading newline ends the packet layer's line, so the directory's own message has to be a
    // separate line after it.
    EXPECT_TRUE(output.err.ends_with("\nRead from flash timeout\n"));
}

TEST_F(FlashRead, StartedCoreMakesTheNextReadAskForTheFlashAgain) {
    EXPECT_EQ(read_flash(buffer_, 32, 0), 0);
    // start_core gets the same access state that read_flash uses. Without its change there the
    // second read would send no new request, and the count below would stay at 1.
    capture([this] {
        tovarin::device::start_core(handle().connection, call(), handle().flash_access, 0);
    });
    EXPECT_EQ(read_flash(buffer_, 32, 0), 0);
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 2U);
    EXPECT_TRUE(board().violations().empty());
}

}  // namespace
