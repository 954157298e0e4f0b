// The RAM of the model: reads by address, the begin/data/end write sequence and its
// violations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "model_test_support.h"

namespace model_test {
namespace {

using testing::HasSubstr;
using tovarin_emu::RamBytes;

// The board keeps a running write address: the begin sets it to 0x1000, the 32-byte chunk fills
// 0x1000 to 0x101F, and the 8-byte chunk goes on at 0x1020 to 0x1027. Neither data packet carries
// an address, so their order alone decides where the bytes land.
TEST(BoardMemory, WriteSequencePlacesChunksBehindEachOtherFromTheBeginAddress) {
    Board board;
    const auto data = counting(0x01, 40);
    const auto begin = exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x1000), 5);
    ASSERT_TRUE(begin);
    EXPECT_EQ(begin->bytes[0], CMD_MEM_WRITE_BEGIN);
    const auto first = exchange(board, with_data(CMD_MEM_WRITE_DATA, 32, {data.data(), 32}), 6);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes[0], CMD_MEM_WRITE_DATA);
    EXPECT_EQ(first->bytes[1], 32);  // param echoed
    // The span starts 32 bytes into data, so the bytes 0x21 to 0x28 travel here. The param 8 says
    // how many of the 32 payload bytes count; the other 24 are zeros from the cleared request.
    const auto second = exchange(board, with_data(CMD_MEM_WRITE_DATA, 8, {data.data() + 32, 8}), 7);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes[1], 8);
    ASSERT_TRUE(exchange(board, request(CMD_MEM_WRITE_END), 8));

    EXPECT_EQ(bytes_of(board.ram().subspan(0x1000, 40)), data);
    // The cells right before and right behind the 40 bytes must still hold the zero of a fresh
    // board, which catches a write that starts one early or runs one too far.
    EXPECT_EQ(board.ram()[0xFFF], 0x00);
    EXPECT_EQ(board.ram()[0x1000 + 40], 0x00);  // the zero padding of the last chunk stays out
    EXPECT_TRUE(board.violations().empty());
}

TEST(BoardMemory, EmptyWriteSequenceIsAcknowledged) {
    Board board;
    EXPECT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x40), 0));
    EXPECT_TRUE(exchange(board, request(CMD_MEM_WRITE_END), 0));
    EXPECT_TRUE(board.violations().empty());
}

TEST(BoardMemory, ANewBeginRestartsTheSequenceAtItsAddress) {
    Board board;
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x100), 0));
    ASSERT_TRUE(exchange(board, with_data(CMD_MEM_WRITE_DATA, 4, counting(1, 4)), 0));
    // The host gave up without an end; the next sequence begins elsewhere.
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x200), 0));
    ASSERT_TRUE(exchange(board, with_data(CMD_MEM_WRITE_DATA, 4, counting(9, 4)), 0));
    ASSERT_TRUE(exchange(board, request(CMD_MEM_WRITE_END), 0));
    // The first sequence never got an end of its own, yet its four bytes must be in RAM: a chunk
    // takes effect when it arrives and is not held back until the end.
    EXPECT_EQ(bytes_of(board.ram().subspan(0x100, 4)), counting(1, 4));
    EXPECT_EQ(bytes_of(board.ram().subspan(0x200, 4)), counting(9, 4));
    EXPECT_TRUE(board.violations().empty());
}

TEST(BoardMemory, WriteSequenceWrapsAtTheEndOfRam) {
    Board board;
    // Starting 8 bytes before the end, a 16-byte chunk splits in two: 0x30 to 0x37 fill the last 8
    // cells and 0x38 to 0x3F go to cells 0 to 7.
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, RamBytes - 8), 0));
    ASSERT_TRUE(exchange(board, with_data(CMD_MEM_WRITE_DATA, 16, counting(0x30, 16)), 0));
    ASSERT_TRUE(exchange(board, request(CMD_MEM_WRITE_END), 0));
    EXPECT_EQ(bytes_of(board.ram().subspan(RamBytes - 8, 8)), counting(0x30, 8));
    EXPECT_EQ(bytes_of(board.ram().subspan(0, 8)), counting(0x38, 8));
}

struct ReadCase {
    const char* name;
    std::uint32_t address;  // as sent
    // Written out for each case instead of computed, so the wrap is checked against a stated
    // result: RamBytes + 0x10 as sent must read from index 0x10.
    std::uint32_t at;       // RAM index of payload byte 0
};

// GoogleTest prints a parameter through this operator and would otherwise dump the raw bytes of
// the struct. It has to stay in the namespace of ReadCase to be found.
std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
    return os << c.name;
}

class BoardMemoryRead : public testing::TestWithParam<ReadCase> {};

TEST_P(BoardMemoryRead, RepliesThirtyTwoBytesFromTheAddressWrappingAtRamSize) {
    const ReadCase c = GetParam();
    Board board;
    // Three marked regions with values that do not overlap: 0x80 to 0xBF at the start of RAM, 0x00
    // to 0x3F at its end and 0x40 to 0x7F from 0x123400. A read from the wrong region therefore
    // cannot match by chance.
    for (std::uint32_t i = 0; i < 64; ++i) {
        board.ram()[i] = static_cast<std::uint8_t>(0x80 + i);
        board.ram()[RamBytes - 64 + i] = static_cast<std::uint8_t>(i);
        board.ram()[0x123400 + i] = static_cast<std::uint8_t>(0x40 ^ i);
    }
    const auto reply = exchange(board, addressed(CMD_MEM_READ, c.address), 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes[0], CMD_MEM_READ);
    EXPECT_EQ(reply->bytes[1], 0);
    for (std::uint32_t i = 0; i < 32; ++i) {
        // The index wraps for each byte. With at = RamBytes - 16, byte 15 is the last cell (0x3F)
        // and byte 16 is cell 0 (0x80).
        EXPECT_EQ(payload(*reply)[i], board.ram()[(c.at + i) % RamBytes]) << "byte " << i;
    }
    EXPECT_TRUE(board.violations().empty());
}

// TopAddress holds only while RamBytes divides 2^32: 0xFFFFFFF0 is 2^32 - 16, which then leaves
// RamBytes - 16. The fixed addresses around 0x123400 also need a RAM larger than that.
INSTANTIATE_TEST_SUITE_P(Addresses, BoardMemoryRead,
                         testing::Values(ReadCase{"Zero", 0, 0},
                                         ReadCase{"Inside", 0x123400, 0x123400},
                                         ReadCase{"Unaligned", 0x123411, 0x123411},
                                         ReadCase{"StraddlesTheEnd", RamBytes - 16, RamBytes - 16},
                                         ReadCase{"BeyondRam", RamBytes + 0x10, 0x10},
                                         ReadCase{"TopAddress", 0xFFFFFFF0, RamBytes - 16}),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             // The result becomes part of the test name, so each case name must be
                             // unique in its list and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(BoardMemory, ReadsNeedNoSequenceAndDoNotDisturbOne) {
    Board board;
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x10), 0));
    ASSERT_TRUE(exchange(board, with_data(CMD_MEM_WRITE_DATA, 2, counting(7, 2)), 0));
    // A read brings its own address and must leave the write address at 0x12. If both shared one
    // pointer, it would stand at 0x30 after these 32 bytes and the next chunk would miss 0x12.
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_READ, 0x10), 0));
    ASSERT_TRUE(exchange(board, with_data(CMD_MEM_WRITE_DATA, 2, counting(9, 2)), 0));
    ASSERT_TRUE(exchange(board, request(CMD_MEM_WRITE_END), 0));
    EXPECT_EQ(bytes_of(board.ram().subspan(0x10, 4)), (std::vector<std::uint8_t>{7, 8, 9, 10}));
}

// ---- Violations of the write sequence ----

struct SequenceFault {
    const char* name;
    // True opens a sequence at 0x800 before the packet, for faults inside a sequence; false sends
    // the packet to a board that has none open.
    bool begin_first;
    PacketData packet;
    // Looked for as a substring of the recorded violation, so rewording the model's messages means
    // changing these cases too.
    const char* sentence_part;
};

std::ostream& operator<<(std::ostream& os, const SequenceFault& c) {
    return os << c.name;
}

class BoardMemoryWriteViolation : public testing::TestWithParam<SequenceFault> {};

TEST_P(BoardMemoryWriteViolation, NoReplyAndAViolation) {
    const SequenceFault c = GetParam();
    Board board;
    if (c.begin_first) {
        ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x800), 0));
    }
    // send() also expects that no reply is pending, which is the silent half of a refusal; the
    // violation below is the other half.
    send(board, c.packet, 1);
    ASSERT_EQ(board.violations().size(), 1u);
    EXPECT_THAT(board.violations()[0], HasSubstr(c.sentence_part));
    // The checked range covers both the begin address 0x800 and address 0, where data without a
    // begin might end up. The data cases send non-zero bytes, so a stray write would show.
    EXPECT_TRUE(std::all_of(board.ram().begin(), board.ram().begin() + 0x1000,
                            [](std::uint8_t b) { return b == 0; }));
}

// The false lengths stand only in the param. The data itself stays within 32 bytes, because
// with_data() copies the whole span into the payload without a check.
INSTANTIATE_TEST_SUITE_P(
    Packets, BoardMemoryWriteViolation,
    testing::Values(SequenceFault{"DataWithoutBegin", false,
                                  with_data(CMD_MEM_WRITE_DATA, 4, counting(1, 4)),
                                  "without MEM_WRITE_BEGIN"},
                    SequenceFault{"EndWithoutBegin", false, request(CMD_MEM_WRITE_END),
                                  "MEM_WRITE_END (0x9f) without MEM_WRITE_BEGIN"},
                    SequenceFault{"LengthZero", true,
                                  with_data(CMD_MEM_WRITE_DATA, 0, counting(1, 4)), "length 0"},
                    SequenceFault{"Length33", true,
                                  with_data(CMD_MEM_WRITE_DATA, 33, counting(1, 32)), "length 33"},
                    SequenceFault{"Length255", true,
                                  with_data(CMD_MEM_WRITE_DATA, 255, counting(1, 32)),
                                  "length 255"}),
    [](const testing::TestParamInfo<SequenceFault>& info) { return std::string(info.param.name); });

TEST(BoardMemory, DataAfterTheEndIsOutsideASequence) {
    Board board;
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x10), 0));
    ASSERT_TRUE(exchange(board, request(CMD_MEM_WRITE_END), 0));
    send(board, with_data(CMD_MEM_WRITE_DATA, 1, counting(1, 1)), 0);
    ASSERT_EQ(board.violations().size(), 1u);
    EXPECT_EQ(board.ram()[0x10], 0);
}

TEST(BoardMemory, ABadLengthLeavesTheSequenceOpen) {
    Board board;
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x10), 0));
    send(board, with_data(CMD_MEM_WRITE_DATA, 40, counting(1, 32)), 0);
    ASSERT_TRUE(exchange(board, with_data(CMD_MEM_WRITE_DATA, 1, counting(5, 1)), 0));
    ASSERT_TRUE(exchange(board, request(CMD_MEM_WRITE_END), 0));
    // The refused chunk began with 1, so a 5 at the begin address shows both that nothing of it
    // was stored and that the next chunk started where it would have.
    EXPECT_EQ(board.ram()[0x10], 5);  // the refused chunk did not move the pointer
    // Just the one for length 40: the later data and end packets are accepted without a new begin.
    EXPECT_EQ(board.violations().size(), 1u);
}

TEST(BoardMemory, LengthsOneAndThirtyTwoAreAccepted) {
    Board board;
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0), 0));
    EXPECT_TRUE(exchange(board, with_data(CMD_MEM_WRITE_DATA, 1, counting(0xAA, 1)), 0));
    EXPECT_TRUE(exchange(board, with_data(CMD_MEM_WRITE_DATA, 32, counting(0xB0, 32)), 0));
    EXPECT_EQ(board.ram()[0], 0xAA);
    // The second chunk starts at index 1, not 32: the address moves on by the param, not by the
    // size of the payload. These two lengths are the limits next to the refused 0 and 33.
    EXPECT_EQ(bytes_of(board.ram().subspan(1, 32)), counting(0xB0, 32));
    EXPECT_TRUE(board.violations().empty());
}

}  // namespace
}  // namespace model_test
