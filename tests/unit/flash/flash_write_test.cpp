// Tests of erasing and programming, and of the run-length encoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "flash/flash_write.h"
#include "flash/runlength_encoder.h"
#include "flash_fixture.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "regex_matcher.h"
#include "scripted_device.h"

namespace {

using namespace tovarin::flash;

// Start of sector 2. It is sector-aligned but no multiple of the slot size, so writes from here
// hold back no header chunk and the steps follow the data in plain order.
constexpr std::uint32_t A = 0x20000;

// Bytes other than 0xFF with no two neighbours equal.
std::vector<std::uint8_t> data_bytes(std::size_t size) {
    // The period 251 is prime and so shares no factor with the 32-byte chunk: neighbouring chunks
    // differ, and one programmed in its neighbour's place fails the flash comparison. The largest
    // value is 250, so 0xFF appears only where a test puts it.
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(i % 251);
    }
    return data;
}

std::string writes_step(int count) {
    char text[16];
    std::snprintf(text, sizeof text, "W%d", count);
    return text;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "@%x", value);
    return text;
}

// Tests write through the fixture's board, then judge the result in two ways: by the packets sent,
// folded into short steps, and by the bytes left in flash. Both are needed, because a skipped run
// and a run programmed as 0xFF leave the same flash contents.
class FlashWrite : public FlashFixture {
  protected:
    // The programming phase in short: "W<n>" for n writes in a row, "@<address>" for a move of
    // the write pointer.
    std::vector<std::string> programming_phase() const {
        const auto sent = requests();
        // Erases come before programming, so the last erase marks the boundary. The pointer
        // setting sent ahead of the erases therefore stays out of the steps.
        const auto last_erase = std::find_if(sent.rbegin(), sent.rend(), [](const auto& p) {
            return p[0] == CMD_FLASH_ERASE_SECTOR;
        });
        std::vector<std::string> steps;
        int writes = 0;
        // The base of a reverse iterator is the element behind the one found, here the first
        // packet after the last erase. With no erase in the trace it is the first packet, and the
        // whole trace is folded.
        for (auto it = last_erase.base(); it != sent.end(); ++it) {
            if ((*it)[0] == CMD_FLASH_WRITE) {
                ++writes;
                continue;
            }
            // The pending writes go out before the step that interrupted them, which keeps the
            // steps in the order sent. The counter restarts so that the next group counts from
            // zero.
            if (writes > 0) {
                steps.push_back(writes_step(writes));
                writes = 0;
            }
            // The payload begins at byte 2 and carries the address with the low byte first. The
            // top byte is widened to unsigned before the shift, as shifting it as an int could
            // reach the sign bit.
            const std::uint32_t address = (*it)[2] | ((*it)[3] << 8) | ((*it)[4] << 16) |
                                          (static_cast<std::uint32_t>((*it)[5]) << 24);
            // A packet that is neither a write nor a pointer move becomes "?", which matches no
            // expected step, so a stray command fails the comparison.
            steps.push_back((*it)[0] == CMD_FLASH_SET_WRITE_ADDR ? hex(address) : "?");
        }
        // A phase that ends in writes has no later step to flush them.
        if (writes > 0) {
            steps.push_back(writes_step(writes));
        }
        return steps;
    }

    // Runs the write with its output captured, so messages do not leak into the test log. A caller
    // that wants to check them passes output; otherwise they are dropped.
    int write(const std::vector<std::uint8_t>& data, std::uint32_t address,
              Captured* output = nullptr) {
        int result = 0;
        const Captured captured = capture([&] { result = write_flash(data, address); });
        if (output != nullptr) {
            *output = captured;
        }
        return result;
    }

    // The range must lie inside the flash, since subspan does not check its bounds.
    bool flash_holds(const std::vector<std::uint8_t>& data, std::uint32_t address) {
        const auto flash = board().flash().subspan(address, data.size());
        return std::equal(flash.begin(), flash.end(), data.begin());
    }
};

// One layout of a sector at A and the steps it must give. The shape edits data_bytes in place, and
// whatever it leaves alone has to be programmed.
struct Sequence {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> shape;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const Sequence& c, std::ostream* os) {
    *os << c.name;
}

class WorkedSequence : public FlashWrite, public testing::WithParamInterface<Sequence> {};

// Overwrites count bytes with the erased value 0xFF. The caller keeps from + count within the
// data, as fill_n checks no bounds.
void erased(std::vector<std::uint8_t>& data, std::size_t from, std::size_t count) {
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(from), count, std::uint8_t{0xFF});
}

// The steps show what was skipped, and the flash comparison shows that skipping lost nothing: a
// skip one chunk too long would leave 0xFF where data belongs.
TEST_P(WorkedSequence, SkipsOnlyWhatTheEncoderAllowsAndProgramsTheRest) {
    auto data = data_bytes(SectorSize);
    GetParam().shape(data);
    ASSERT_EQ(write(data, A), 0);
    EXPECT_EQ(programming_phase(), GetParam().expected);
    EXPECT_TRUE(flash_holds(data, A));
    EXPECT_TRUE(board().violations().empty());
}

// A step names the address the pointer moves to, so the list starts one skip behind A and includes
// the sector's end: 65536 / 512 = 128 moves, the last to 0x30000.
std::vector<std::string> all_skipped() {
    std::vector<std::string> steps;
    for (std::uint32_t address = A + 512; address <= A + SectorSize; address += 512) {
        steps.push_back(hex(address));
    }
    return steps;
}

// A run is skipped only if it is longer than 32 bytes, in whole chunks and at most 512 bytes at a
// time. Run600At32 programs one chunk, skips 512 to 544, then 64 of the remaining 88 to 608; the
// last 24 go out with data, and (65536 - 608) / 32 = 2029 writes follow. In Run100At40 the chunk
// at 32 holds the run's first 8 bytes and is programmed; 76 remain at 64, so 64 are skipped to
// 128. Last40 leaves exactly 32 for the final chunk, too few to skip.
INSTANTIATE_TEST_SUITE_P(
    Runs, WorkedSequence,
    testing::Values(
        Sequence{"AllErased", [](auto& d) { erased(d, 0, SectorSize); }, all_skipped()},
        Sequence{"Exactly32", [](auto& d) { erased(d, 0, 32); }, {"W2048"}},
        Sequence{"Run33", [](auto& d) { erased(d, 0, 33); }, {hex(A + 32), "W2047"}},
        Sequence{"Run100At64", [](auto& d) { erased(d, 64, 100); }, {"W2", hex(A + 160), "W2043"}},
        Sequence{"Run600At32",
                 [](auto& d) { erased(d, 32, 600); },
                 {"W1", hex(A + 544), hex(A + 608), "W2029"}},
        Sequence{"Run100At40", [](auto& d) { erased(d, 40, 100); }, {"W2", hex(A + 128), "W2044"}},
        Sequence{"Last32", [](auto& d) { erased(d, SectorSize - 32, 32); }, {"W2048"}},
        Sequence{"Last40", [](auto& d) { erased(d, SectorSize - 40, 40); }, {"W2048"}},
        Sequence{"Last64",
                 [](auto& d) { erased(d, SectorSize - 64, 64); },
                 {"W2046", hex(A + SectorSize)}},
        Sequence{"ZerosAreAlwaysProgrammed",
                 [](auto& d) { std::fill_n(d.begin(), 1000, std::uint8_t{0}); },
                 {"W2048"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A range that includes the first bytes of a slot programs the slot's first chunk, which
// holds its header, after every other chunk of the slot in the range: the write pointer moves
// past it and back. A header chunk the encoder passes over as erased has nothing to wait for.
struct HeaderCase {
    const char* name;
    std::uint32_t address;
    // May cover several sectors or reach into the next slot; the data is made to this length
    // before the shape edits it.
    std::uint32_t size;
    std::function<void(std::vector<std::uint8_t>&)> shape;
    std::vector<std::string> expected;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class SlotHeader : public FlashWrite, public testing::WithParamInterface<HeaderCase> {};

// The final contents would be the same in either order, so only the step list proves that the
// header went last.
TEST_P(SlotHeader, IsProgrammedAfterTheRestOfItsSlot) {
    const HeaderCase& c = GetParam();
    auto data = data_bytes(c.size);
    c.shape(data);
    ASSERT_EQ(write(data, c.address), 0);
    EXPECT_EQ(programming_phase(), c.expected);
    EXPECT_TRUE(flash_holds(data, c.address));
    EXPECT_TRUE(board().violations().empty());
}

// Equal to one slot's size, so S, 2 * S and 3 * S are the starts of slots 1, 2 and 3.
constexpr std::uint32_t S = 0x100000;

// Two sectors are 131072 / 32 = 4096 chunks: the first is held, 4095 follow from S + 32, and the
// pointer returns to S for the last one. With two slots, the first header is programmed before the
// second slot begins, not at the end of the whole range. In RunAcrossTheSlotsStart the 512-byte
// skip begins 64 bytes before 2 * S and lands at 2 * S + 448, leaving (65536 - 448) / 32 = 2034
// writes.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SlotHeader,
    testing::Values(HeaderCase{"TwoSectorsOfASlot",
                               S,
                               2 * SectorSize,
                               [](auto&) {},
                               {hex(S + 32), "W4095", hex(S), "W1"}},
                    HeaderCase{"EachOfTwoSlots",
                               S,
                               SlotSize + SectorSize,
                               [](auto&) {},
                               {hex(S + 32), "W32767", hex(S), "W1", hex(2 * S + 32), "W2047",
                                hex(2 * S), "W1"}},
                    // The skip behind the held chunk moves the pointer itself.
                    HeaderCase{"RunBehindTheHeader",
                               S,
                               SectorSize,
                               [](auto& d) { erased(d, 32, 600); },
                               {hex(S + 544), hex(S + 608), "W2029", hex(S), "W1"}},
                    HeaderCase{"ErasedHeader",
                               S,
                               SectorSize,
                               [](auto& d) { erased(d, 0, 64); },
                               {hex(S + 64), "W2046"}},
                    // A range that begins inside a slot holds back only the next slot's header.
                    HeaderCase{"NextSlotsHeader",
                               2 * S - SectorSize,
                               2 * SectorSize,
                               [](auto&) {},
                               {"W2048", hex(2 * S + 32), "W2047", hex(2 * S), "W1"}},
                    // A skip that passes the slot's start passes over its header with it.
                    HeaderCase{"RunAcrossTheSlotsStart",
                               2 * S - SectorSize,
                               2 * SectorSize,
                               [](auto& d) { erased(d, SectorSize - 64, 512); },
                               {"W2046", hex(2 * S + 448), "W2034"}}),
    [](const auto& info) { return std::string(info.param.name); });

// However a run stops before its last chunk, the slot's header is still erased: the slot
// lists as empty, never as a core that is not all there.
TEST_F(FlashWrite, StoppedRunLeavesTheSlotEmpty) {
    // The image fills two sectors, but only its first 70,000 bytes are data; the erased tail is
    // skipped and adds no writes.
    std::vector<std::uint8_t> image(2 * SectorSize, 0xFF);
    const auto data = data_bytes(70000);
    std::copy(data.begin(), data.end(), image.begin());
    // The length is stored high byte first: 0x011170 is 70000. None of the three bytes is 0xFF, so
    // the header chunk is really programmed.
    image[0] = 0x01;  // a header of 70,000 bytes: a core once it is there
    image[1] = 0x11;
    image[2] = 0x70;
    // Rounded up to whole chunks: 70000 / 32 is 2187.5, so 2188 writes. The header's is the last
    // of them, which makes writes - 1 the latest stop that still leaves the header out.
    const std::uint32_t writes = (70000 + 31) / 32;
    for (const std::uint32_t nth : {1U, 2U, 1000U, writes - 1}) {
        SCOPED_TRACE(nth);
        tovarin_emu::Faults faults;
        // The nth write gets no reply, and the run must end there.
        faults.withhold.push_back({CMD_FLASH_WRITE, nth});
        open_board(faults);
        EXPECT_EQ(write(image, 3 * S), -1);
        tovarin_slot info{};
        ASSERT_EQ(read_core_info(3, info), 0);
        EXPECT_EQ(info.state, TOVARIN_SLOT_EMPTY);
        const auto header = board().flash().subspan(3 * S, 32);
        EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](auto b) { return b == 0xFF; }));
    }
    // The same image on a board without faults is the counter-check: the slot lists as a core, so
    // the empty state above came from the stop and not from a bad header.
    open_board();
    ASSERT_EQ(write(image, 3 * S), 0);
    tovarin_slot info{};
    ASSERT_EQ(read_core_info(3, info), 0);
    EXPECT_EQ(info.state, TOVARIN_SLOT_CORE);
    EXPECT_EQ(info.size, 70000U);
}

TEST_F(FlashWrite, SkippedRunReportsProgressInStepsOf512) {
    std::vector<std::uint8_t> data(SectorSize, 0xFF);
    ASSERT_EQ(write(data, A), 0);
    // The programming phase's reports follow its reset.
    const auto& reports = progress_reports();
    // The erase phase reports (0, 0) too, so the search runs from the back to find the reset that
    // opens programming.
    const auto reset = std::find(reports.rbegin(), reports.rend(), std::make_pair(0U, 0U));
    std::vector<std::uint32_t> positions;
    for (auto it = reset.base(); it != reports.end(); ++it) {
        positions.push_back(it->second);
    }
    // 65536 / 512 = 128 reports, one for each skip. The last one stands at the full size although
    // nothing was programmed.
    ASSERT_EQ(positions.size(), 128U);
    EXPECT_EQ(positions.front(), 512U);
    EXPECT_EQ(positions.back(), SectorSize);
}

// Of the 33 erased bytes 32 are skipped, so the first chunk programmed starts at offset 32 with
// the one left over, followed by the 31 data bytes from offset 33.
TEST_F(FlashWrite, ChunkThatStartsARunOf33CarriesOneErasedByte) {
    auto data = data_bytes(SectorSize);
    erased(data, 0, 33);
    ASSERT_EQ(write(data, A), 0);
    const auto sent = requests();
    const auto first_write = std::find_if(sent.begin(), sent.end(),
                                          [](const auto& p) { return p[0] == CMD_FLASH_WRITE; });
    // Stops the test here if nothing was written, since the next lines dereference the iterator.
    ASSERT_NE(first_write, sent.end());
    EXPECT_EQ((*first_write)[2], 0xFF);
    EXPECT_TRUE(std::equal(first_write->begin() + 3, first_write->end(), data.begin() + 33));
}

// Arguments the library must refuse, with the exact text expected on the error stream.
struct BadArguments {
    std::uint32_t address;
    std::uint32_t size;
    const char* message;
};

// Prints the numbers in hexadecimal, as the cases are written; without it a failure would show the
// struct's raw bytes.
void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << std::hex << "address 0x" << c.address << " size 0x" << c.size;
}

class RefusedWrite : public FlashWrite, public testing::WithParamInterface<BadArguments> {};

// Through the public call, whose length alone names the range: it is refused before the
// buffer is read.
TEST_P(RefusedWrite, SendsNothing) {
    std::vector<std::uint8_t> data(0x20000, 0);
    Captured output;
    // The lambda is called on the spot so that result can be const while output is filled by the
    // same call.
    const int result = [&] {
        int r = 0;
        output = capture([&] {
            r = tovarin_writeflash(&handle(), data.data(), GetParam().size, GetParam().address, 0);
        });
        return r;
    }();
    EXPECT_EQ(result, TOVARIN_E_ARGUMENT);
    EXPECT_EQ(output.err, GetParam().message);
    EXPECT_EQ(output.out, "");
    // The reason is both returned and kept as the call's code, and the two must agree.
    EXPECT_EQ(call().code(), TOVARIN_E_ARGUMENT);
    EXPECT_EQ(board().packets_received(), 0U);
}

// The cases fix the order of the checks: address first, then length, then range. A misaligned
// address with length 0 is reported as a bad address. 0xFF0000 + 0x20000 ends one sector behind
// the 16 MiB flash. 0xFFFF0000 + 0x20000 wraps in 32 bits to 0x10000, which would look in range,
// so this case catches a check that compares the plain sum.
INSTANTIATE_TEST_SUITE_P(
    Checks, RefusedWrite,
    testing::Values(BadArguments{0x1000, 0x10000, "tovarin_writeflash: bad address\n"},
                    BadArguments{0x1000, 0, "tovarin_writeflash: bad address\n"},
                    BadArguments{0, 0, "tovarin_writeflash: bad length\n"},
                    BadArguments{0x10000, 0xFFFFFFFF, "tovarin_writeflash: bad length\n"},
                    BadArguments{0xFF0000, 0x20000, "tovarin_writeflash: bad range\n"},
                    BadArguments{0x1000000, 0x10000, "tovarin_writeflash: bad range\n"},
                    BadArguments{0xFFFF0000, 0x20000, "tovarin_writeflash: bad range\n"}));

// The flash holds sixteen slots, 0 to 15, so slot 16 would start right at its end. Address and
// length are well formed on their own, which leaves the range check to refuse it.
TEST_F(FlashWrite, SlotBeyondTheFlashIsRefused) {
    std::vector<std::uint8_t> data(SlotSize, 0);
    const Captured output = capture([&] {
        EXPECT_EQ(tovarin_writeflash(&handle(), data.data(), SlotSize, slot_address(16), 0),
                  TOVARIN_E_ARGUMENT);
    });
    EXPECT_EQ(output.err, "tovarin_writeflash: bad range\n");
    EXPECT_EQ(board().packets_received(), 0U);
}

// One sector gives the singular wording and a single index, 0x20000 / 0x10000 = 2.
TEST_F(FlashWrite, VerboseMessagesOfOneSector) {
    call().set_level(TOVARIN_LEVEL_VERBOSE);
    std::vector<std::uint8_t> data(SectorSize, 0xFF);
    Captured output;
    ASSERT_EQ(write(data, A, &output), 0);
    EXPECT_EQ(output.out,
              "Erasing Sector 0x0002...\nErasing complete\n"
              "Flashing data (addr:00020000 size:00010000)...\nFlashing complete\n");
    EXPECT_EQ(output.err, "");
}

// Several sectors give the plural wording with the first and last index, both inclusive.
TEST_F(FlashWrite, SixSectorsEraseInOrderAndReportTheirIndex) {
    call().set_level(TOVARIN_LEVEL_VERBOSE);
    std::vector<std::uint8_t> data(6 * SectorSize, 0xFF);
    Captured output;
    ASSERT_EQ(write(data, 0x300000, &output), 0);
    EXPECT_TRUE(output.out.starts_with("Erasing Sectors 0x0030-0x0035...\n"));
    std::vector<int> erased_sectors;
    for (const auto& packet : requests()) {
        if (packet[0] == CMD_FLASH_ERASE_SECTOR) {
            // The sector's index starts at payload byte 0; that byte is enough here, as the
            // indices stay below 256.
            erased_sectors.push_back(packet[2]);
        }
    }
    EXPECT_EQ(erased_sectors, (std::vector<int>{0x30, 0x31, 0x32, 0x33, 0x34, 0x35}));
    // Positions are the index of the sector just erased: the phase ends at 5 of 6.
    const auto& reports = progress_reports();
    // The first number is the share done in thousandths, rounded down: 1000 / 6 = 166 and 5000 / 6
    // = 833. Entry 6 is the reset that opens the programming phase, so entries 0 to 5 belong to
    // the erases.
    EXPECT_EQ(reports[0], std::make_pair(0U, 0U));
    EXPECT_EQ(reports[1], std::make_pair(166U, 1U));
    EXPECT_EQ(reports[5], std::make_pair(833U, 5U));
    EXPECT_EQ(reports[6], std::make_pair(0U, 0U));
}

// No level is set here, so the test covers the level the fixture starts with. Joining both streams
// checks them in one comparison.
TEST_F(FlashWrite, QuietAtVerbosityZero) {
    std::vector<std::uint8_t> data(SectorSize, 0xFF);
    Captured output;
    ASSERT_EQ(write(data, A, &output), 0);
    EXPECT_EQ(output.out + output.err, "");
}

TEST_F(FlashWrite, WholeFlashErasesAll256Sectors) {
    call().set_level(TOVARIN_LEVEL_VERBOSE);
    std::vector<std::uint8_t> data(FlashSize, 0xFF);
    // This write sends over 32,000 packets, so the trace is switched off and the checks below use
    // the board's counters instead of requests().
    board().record_trace(false);
    Captured output;
    ASSERT_EQ(write(data, 0, &output), 0);
    EXPECT_TRUE(output.out.starts_with("Erasing Sectors 0x0000-0x00ff...\n"));
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 256U);
    EXPECT_EQ(board().count(CMD_FLASH_WRITE), 0U);
    // One pointer setting before the erases, then one move for each 512 bytes skipped: 1 + 32768.
    EXPECT_EQ(board().count(CMD_FLASH_SET_WRITE_ADDR), 1U + FlashSize / 512);
}

// A length short of a sector programs the bytes and leaves the rest of the sector erased.
TEST_F(FlashWrite, LengthShortOfASectorPadsItWithErasedBytes) {
    // Zeros everywhere make the erase visible: 0xFF behind the data can only come from it, and a
    // zero in the next sector shows that it stopped in time.
    std::fill(board().flash().begin(), board().flash().end(), std::uint8_t{0});
    // 1024 whole chunks and 7 bytes more, so the last chunk has to be filled up with 25 erased
    // bytes.
    const auto data = data_bytes(0x8000 + 7);
    ASSERT_EQ(write(data, 0x50000), 0);
    EXPECT_TRUE(flash_holds(data, 0x50000));
    const auto rest = board().flash().subspan(0x50000 + data.size(), SectorSize - data.size());
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 1U);
    EXPECT_EQ(board().flash()[0x60000], 0);  // the next sector is not touched
}

// Programming flash can only clear bits, so new data needs an erased sector. The 0xFF parts of the
// new image depend on it even more: they are mostly skipped, and old bytes would show through.
TEST_F(FlashWrite, WritingOverOldDataErasesFirst) {
    auto old_data = data_bytes(2 * SectorSize);
    ASSERT_EQ(write(old_data, 0x400000), 0);
    std::vector<std::uint8_t> new_data(2 * SectorSize, 0xFF);
    std::fill_n(new_data.begin() + 1000, 3000, std::uint8_t{0x5A});
    ASSERT_EQ(write(new_data, 0x400000), 0);
    EXPECT_TRUE(flash_holds(new_data, 0x400000));
}

TEST_F(FlashWrite, NeverTouchesBytesOutsideTheRange) {
    // A copy, because the span from flash() shows the board's present contents and would change
    // with the write.
    const std::vector<std::uint8_t> before(board().flash().begin(), board().flash().end());
    auto data = data_bytes(SectorSize);
    erased(data, 100, 5000);
    ASSERT_EQ(write(data, 0x7F0000), 0);
    const auto flash = board().flash();
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x7F0000, before.begin()));
    EXPECT_TRUE(std::equal(flash.begin() + 0x800000, flash.end(), before.begin() + 0x800000));
}

// A fault on the board and how far a six-sector write gets before it stops.
struct WriteFault {
    const char* name;
    tovarin_emu::Faults faults;
    const char* own_message;
    std::vector<int> sectors_erased;  // of the six at 0x300000
    // Write commands the board counted, including one whose reply was withheld.
    std::uint64_t writes;
};

void PrintTo(const WriteFault& c, std::ostream* os) {
    *os << c.name;
}

class FailedWrite : public FlashWrite, public testing::WithParamInterface<WriteFault> {};

TEST_P(FailedWrite, StopsAtTheFirstFailureAndLeavesTheBoardAsFarAsItGot) {
    open_board(GetParam().faults);
    // Old contents everywhere, so an erase shows.
    std::fill(board().flash().begin(), board().flash().end(), std::uint8_t{0});
    auto data = data_bytes(6 * SectorSize);
    Captured output;
    EXPECT_EQ(write(data, 0x300000, &output), -1);
    const std::string err = output.err;
    // Drops the first line of the error output and compares only what follows it. With no newline
    // at all, npos + 1 wraps to 0 and the whole text is kept.
    const std::string own = err.substr(err.find('\n') + 1);
    EXPECT_EQ(own, GetParam().own_message);
    std::vector<int> erased_sectors;
    for (std::uint32_t sector = 0x30; sector < 0x36; ++sector) {
        // The sector's last byte tells whether it was erased: the old contents are 0, and the few
        // chunks written before the stop never reach it.
        if (board().flash()[sector * SectorSize + SectorSize - 1] == 0xFF) {
            erased_sectors.push_back(static_cast<int>(sector));
        }
    }
    EXPECT_EQ(erased_sectors, GetParam().sectors_erased);
    EXPECT_EQ(board().count(CMD_FLASH_WRITE), GetParam().writes);
}

// The count starts at 1 and runs per opcode, so an nth of 3 for erases concerns the third sector.
tovarin_emu::Faults withhold(std::uint8_t opcode, std::uint32_t nth) {
    tovarin_emu::Faults faults;
    faults.withhold.push_back({opcode, nth});
    return faults;
}

tovarin_emu::Faults failing_erase(std::uint32_t nth) {
    tovarin_emu::Faults faults;
    faults.failing_erase = nth;
    return faults;
}

// A refused third erase leaves sector 0x32 as it was, while a withheld reply comes after the erase
// was done, so 0x32 counts as erased there. In both cases no write is sent. The withheld fourth
// write reply comes when all six sectors are already erased.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedWrite,
    testing::Values(
        // The erase reply carries the verdict: 0xFF ends the write without a message of its own.
        WriteFault{"EraseVerdict", failing_erase(3), "", {0x30, 0x31}, 0},
        WriteFault{
            "EraseReplyMissing", withhold(CMD_FLASH_ERASE_SECTOR, 3), "", {0x30, 0x31, 0x32}, 0},
        WriteFault{"WriteReplyMissing",
                   withhold(CMD_FLASH_WRITE, 4),
                   "Usb ERROR\n",
                   {0x30, 0x31, 0x32, 0x33, 0x34, 0x35},
                   4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashWrite, EraseVerdictIsFailureOnlyForFF) {
    // An erased sector needs no write replies, so the erase reply is the only one read.
    const std::vector<std::uint8_t> data(SectorSize, 0xFF);
    // 0xFE is taken as success, which shows that the verdict is compared with 0xFF itself and not
    // tested for being nonzero.
    for (const auto& [verdict, result, out, err] :
         {std::tuple{0xFE, 0, "", ""},
          std::tuple{0xFF, -1, "", "tovarin_writeflash: erase of sector 0x0002 failed\n"}}) {
        ScriptedDevice device;
        Packet reply;
        reply.payload[0] = static_cast<std::uint8_t>(verdict);
        device.reply(reply);
        Captured output;
        EXPECT_EQ(write(data, A, &output), result) << verdict;
        EXPECT_EQ(output.err, err);
        EXPECT_EQ(output.out, out);
        // The fixture's write returns just -1; the kind of failure is read from the call's code.
        EXPECT_EQ(call().code(), result < 0 ? TOVARIN_E_ERASE : 0);
    }
}

// Progress counts answered chunks only: the fourth was sent but not confirmed, so the last
// position is 3 * 32 = 96.
TEST_F(FlashWrite, MissingWriteReplyAfterThreeChunksStopsAt96Bytes) {
    tovarin_emu::Faults faults;
    faults.withhold.push_back({CMD_FLASH_WRITE, 4});
    open_board(faults);
    auto data = data_bytes(SectorSize);
    EXPECT_EQ(write(data, A), -1);
    EXPECT_EQ(progress_reports().back().second, 96U);
}

// With erased data the first programming step is a pointer move and not a write, so the failure
// falls on the move.
TEST_F(FlashWrite, FailedPointerMoveStopsTheWrite) {
    std::vector<std::uint8_t> data(SectorSize, 0xFF);
    // Transfers: access, pointer, erase send and reply, then the first skip's pointer move.
    fake_usb::script().transfers[4] = {LIBUSB_ERROR_IO, 0};
    Captured output;
    EXPECT_EQ(write(data, A, &output), -1);
    EXPECT_THAT(output.err, FullyMatches("tovarin_writedata: [^\n]*\\(-1\\) [^\n]*\nUsb ERROR\n"));
    // The failed transfer is index 4 and thus the fifth; a count of 5 shows that nothing was sent
    // after it.
    EXPECT_EQ(fake_usb::transfers_made(), 5U);
}

TEST(RunlengthEncoder, WithoutASourceYieldsMinusOneAndCopiesNothing) {
    RunlengthEncoder rle;
    std::array<std::uint8_t, PacketPayloadSize> chunk{};
    // The fill value is a marker: a chunk still full of it proves that the encoder did not touch
    // the buffer.
    chunk.fill(0xAB);
    EXPECT_EQ(runlength_next(rle, chunk), -1);
    EXPECT_EQ(runlength_next(rle, chunk), -1);
    EXPECT_TRUE(std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0xAB; }));
}

TEST(RunlengthEncoder, NeverReadsPastItsRange) {
    // 48 is more than one chunk, so a skip is allowed, but not a multiple of 32, so the range ends
    // inside a chunk.
    std::vector<std::uint8_t> source(48, 0xFF);
    RunlengthEncoder rle;
    runlength_start(rle, std::span(source).first(48), 48);
    std::array<std::uint8_t, PacketPayloadSize> chunk{};
    EXPECT_EQ(runlength_next(rle, chunk), 32);  // a run of 48 skips one chunk
    EXPECT_EQ(runlength_next(rle, chunk), -1);  // 16 bytes left: no whole chunk
}

// The steps (chunks programmed, runs skipped) over a range that is the source and its padding.
std::vector<int> encoder_steps(std::span<const std::uint8_t> source, std::uint32_t size) {
    RunlengthEncoder rle;
    runlength_start(rle, source, size);
    std::array<std::uint8_t, PacketPayloadSize> chunk{};
    std::vector<int> steps;
    for (int step = runlength_next(rle, chunk); step >= 0; step = runlength_next(rle, chunk)) {
        // A result of 0 means a chunk to program, a positive one the bytes skipped, and a negative
        // one the end. Chunks are recorded as the negated first byte minus 1, so even a first byte
        // of 0 gives -1 and cannot be mistaken for a skip.
        steps.push_back(step == 0 ? -static_cast<int>(chunk[0]) - 1 : step);
    }
    return steps;
}

// Past the caller's bytes the range reads as erased, and a run that begins in the bytes and
// goes on into the padding is passed over as one, just as over a buffer padded in full.
TEST(RunlengthEncoder, PaddingBehindTheSourceIsOneWithARunBeforeIt) {
    // The lengths lie around one chunk (31 to 33), around the longest skip (500 to 513), and one
    // byte short of the full range.
    for (const std::uint32_t length : {1U, 31U, 32U, 33U, 500U, 512U, 513U, 1000U, 0xFFFFU}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> padded(0x10000, 0xFF);
        // Length 1000 gives data up to 599, a run of 100, data from 700 to 799 and a final run of
        // 200. Sources of up to 200 bytes are 0xFF throughout.
        for (std::uint32_t i = 0; i < length; ++i) {
            // Data, with runs of 0xFF in it and a run of 0xFF at the end of the longer sources.
            padded[i] = (i % 700 < 600 && i + 200 < length) ? static_cast<std::uint8_t>(i) : 0xFF;
        }
        // A view of the caller's bytes alone: the encoder has to supply the padding itself and
        // still match the buffer that holds it in full.
        const auto source = std::span<const std::uint8_t>(padded).first(length);
        EXPECT_EQ(encoder_steps(source, 0x10000), encoder_steps(padded, 0x10000));
    }
}

}  // namespace

namespace {

// An erase alone: the flash access, then one erase per sector naming it; the write pointer is
// not set and nothing is programmed.
TEST_F(FlashWrite, EraseAloneSendsOnlyTheFlashAccessAndTheErases) {
    // The size comes first here and the address second, the reverse of write(). 0x30000 bytes are
    // three sectors, hence four packets with the flash access.
    const Captured output = capture([this] { EXPECT_EQ(erase_flash(0x30000, 0x5D0000), 0); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[0][0], CMD_FLASH_ACCESS);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i][0], CMD_FLASH_ERASE_SECTOR);
        EXPECT_EQ(sent[i][2], 0x5C + i);  // payload byte 0: sectors 0x5d, 0x5e, 0x5f
    }
}

// Unlike the writer, which pads a short last sector, an erase takes whole sectors only, so half a
// sector (0x8000) is a bad length.
TEST_F(FlashWrite, EraseAloneRefusesWhatTheWriterRefuses) {
    for (const auto& [size, address, message] :
         {std::tuple{0x10000U, 0x1000U, "tovarin_eraseflash: bad address\n"},
          std::tuple{0x8000U, 0x10000U, "tovarin_eraseflash: bad length\n"},
          std::tuple{0x20000U, 0xFF0000U, "tovarin_eraseflash: bad range\n"}}) {
        const Captured output = capture([&] { EXPECT_EQ(erase_flash(size, address), -1); });
        EXPECT_EQ(output.err, message);
    }
    // Checked once behind the loop, so it covers all three refused calls.
    EXPECT_EQ(board().packets_received(), 0U);
}

}  // namespace
