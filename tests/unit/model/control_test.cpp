// Status, version, JTAG slot, core start, bootloader, unknown opcodes and the form of replies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "model_test_support.h"

namespace model_test {
namespace {

using testing::HasSubstr;

// Every status byte gets its own value, 0xC0 plus its index, so a reply with bytes lost, shifted
// or swapped cannot match. The status takes two packets: the request has no reply, and the poll
// after it brings the bytes, behind the echoed opcode and a zero param.
TEST(BoardStatus, RequestThenPollRepliesTheConfiguredStatus) {
    BoardConfig config;
    for (std::size_t i = 0; i < config.status.size(); ++i) {
        config.status[i] = static_cast<std::uint8_t>(0xC0 + i);
    }
    Board board(config);
    send(board, request(CMD_REQUEST_STATUS), 0);  // no reply of its own
    const auto reply = exchange(board, request(CMD_POLL), 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->length, tovarin_emu::PacketBytes);
    EXPECT_EQ(reply->bytes[0], CMD_POLL);
    EXPECT_EQ(reply->bytes[1], 0);
    EXPECT_EQ(bytes_of(payload(*reply)), bytes_of(config.status));
    EXPECT_TRUE(board.violations().empty());
}

// Bytes 1 and 2 are masked: just the lowest bit of byte 1 and the high nibble of byte 2 are
// pinned, so the other default bits may change without breaking this test.
TEST(BoardStatus, DefaultStatusDecodesAsAHealthyBoard) {
    Board board;
    send(board, request(CMD_REQUEST_STATUS), 0);
    const auto reply = exchange(board, request(CMD_POLL), 0);
    ASSERT_TRUE(reply);
    EXPECT_NE(payload(*reply)[0], 0);         // spiactive
    EXPECT_EQ(payload(*reply)[1] & 0x01, 1);  // usbcap
    EXPECT_EQ(payload(*reply)[2] & 0xF0, 0);  // not bricked
    EXPECT_EQ(payload(*reply)[8], 0x01);      // nstatus
    EXPECT_EQ(payload(*reply)[9], 0x01);      // cfgdone
}

// The poll that is answered uses up the request. The second poll goes through send because no
// reply is due, and it must leave exactly one violation; the ASSERT on the size also guards the
// index into the list after it.
TEST(BoardStatus, OneRequestGivesOneStatusReply) {
    Board board;
    send(board, request(CMD_REQUEST_STATUS), 0);
    ASSERT_TRUE(exchange(board, request(CMD_POLL), 0));
    send(board, request(CMD_POLL), 1);  // nothing requested any more
    ASSERT_EQ(board.violations().size(), 1u);
    EXPECT_THAT(board.violations()[0], HasSubstr("POLL (0x00) without REQUEST_STATUS"));
}

// The two bytes differ so that a swap shows: 0x34 must come first and 0x12 second, and the rest of
// the payload must be zero.
TEST(BoardVersion, RepliesTheConfiguredBytes) {
    BoardConfig config;
    config.version_low = 0x34;
    config.version_high = 0x12;
    Board board(config);
    const auto reply = exchange(board, request(CMD_GET_VERSION), 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes[0], CMD_GET_VERSION);
    EXPECT_EQ(payload(*reply)[0], 0x34);
    EXPECT_EQ(payload(*reply)[1], 0x12);
    EXPECT_TRUE(std::all_of(payload(*reply).begin() + 2, payload(*reply).end(),
                            [](std::uint8_t b) { return b == 0; }));
}

class BoardJtagSlot : public testing::TestWithParam<std::uint8_t> {};

// The slot is sent as the packet's data with param 0 but comes back in payload byte 1, not byte 0.
// For slot 0 the whole payload is zero, so it is the other values that prove the position. 0x2C
// and 255 show that the value is echoed as given, not reduced to 0..15.
TEST_P(BoardJtagSlot, RepliesTheRequestedSlotInPayloadByteOne) {
    Board board;
    const std::uint8_t slot = GetParam();
    const auto reply = exchange(board, request(CMD_SET_JTAGSLOT, 0, {slot}), 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes[0], CMD_SET_JTAGSLOT);
    EXPECT_EQ(payload(*reply)[1], slot);
    EXPECT_EQ(payload(*reply)[0], 0);  // unused reply bytes are 0
    EXPECT_TRUE(std::all_of(payload(*reply).begin() + 2, payload(*reply).end(),
                            [](std::uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Slots, BoardJtagSlot,
                         testing::Values(std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{15},
                                         std::uint8_t{0x2C}, std::uint8_t{255}));

// In the cases below header_at is the slot modulo 16 times 0x100000, so slot 3 reads from
// 0x300000. When store is false, header is ignored and the flash is left as the board made it.
struct StartCase {
    const char* name;
    std::uint8_t slot;                   // param
    std::uint32_t header_at;             // flash address the reply comes from
    std::array<std::uint8_t, 3> header;  // what is stored there (none: erased)
    bool store;
};

// GoogleTest finds this operator through the type's namespace and prints the case name in a
// failure message, where it would otherwise dump the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const StartCase& c) {
    return os << c.name;
}

class BoardStartCore : public testing::TestWithParam<StartCase> {};

TEST_P(BoardStartCore, RepliesTheThreeRawBytesAtTheHeadOfTheSlot) {
    const StartCase c = GetParam();
    Board board;
    if (c.store) {
        // The bytes go straight into the flash array, past the command path, so the test needs no
        // flash access, erase or write pointer.
        std::copy(c.header.begin(), c.header.end(), board.flash().begin() + c.header_at);
        // If the reply took a fourth byte, 0x77 would land in payload byte 3, which the zero check
        // below covers.
        board.flash()[c.header_at + 3] = 0x77;  // not part of the reply
    }
    const auto reply = exchange(board, request(CMD_START_CORE, c.slot), 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes[0], CMD_START_CORE);
    EXPECT_EQ(reply->bytes[1], c.slot);
    const std::array<std::uint8_t, 3> expected =
        c.store ? c.header : std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF};
    EXPECT_EQ(payload(*reply)[0], expected[0]);
    EXPECT_EQ(payload(*reply)[1], expected[1]);
    EXPECT_EQ(payload(*reply)[2], expected[2]);
    EXPECT_TRUE(std::all_of(payload(*reply).begin() + 3, payload(*reply).end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(board.violations().empty());
}

// Slot 16 would start at 0x1000000, just past the last slot's range of 0xF00000 to 0xFFFFFF, and
// is expected to read address 0 again, while the reply still echoes param 16. The case names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Slots, BoardStartCore,
    testing::Values(StartCase{"ErasedSlot", 5, 0x500000, {}, false},
                    StartCase{"CoreInSlot3", 3, 0x300000, {0x05, 0x9D, 0x8B}, true},
                    StartCase{"Slot0", 0, 0x000000, {0x00, 0x01, 0x02}, true},
                    StartCase{"Slot15", 15, 0xF00000, {0x0F, 0xFF, 0xFF}, true},
                    StartCase{"Slot16WrapsToSlot0", 16, 0x000000, {0x00, 0x00, 0x2A}, true}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(BoardBootloader, NoReplyThenTheBoardLeavesTheBus) {
    Board board;
    send(board, request(CMD_START_BOOTLOADER), 10);
    EXPECT_FALSE(board.present());
    EXPECT_FALSE(board.take_reply());
    EXPECT_EQ(board.count(CMD_START_BOOTLOADER), 1u);
    EXPECT_EQ(board.packets_received(), 1u);

    // From here receive returns false and neither the packet total nor the opcode count moves. The
    // refused packets are no violation either.
    EXPECT_FALSE(board.receive(request(CMD_GET_VERSION), 11));
    EXPECT_FALSE(board.receive(request(CMD_START_BOOTLOADER), 12));
    EXPECT_FALSE(board.reply_pending());
    EXPECT_FALSE(board.take_reply());
    EXPECT_EQ(board.packets_received(), 1u);  // a board off the bus receives nothing
    EXPECT_EQ(board.count(CMD_GET_VERSION), 0u);
    EXPECT_TRUE(board.violations().empty());
}

class BoardUnknownOpcode : public testing::TestWithParam<std::uint8_t> {};

// An unknown opcode is still counted under its own number and does not take the board off the bus;
// what marks it is the single violation.
TEST_P(BoardUnknownOpcode, NoReplyAndAViolation) {
    const std::uint8_t opcode = GetParam();
    Board board;
    send(board, request(opcode, 1, {1, 2, 3}), 0);
    EXPECT_TRUE(board.present());
    EXPECT_EQ(board.count(opcode), 1u);
    ASSERT_EQ(board.violations().size(), 1u);
    char code[16];
    // The message is matched in lower-case hex with two digits: opcode 0xA0 looks for "opcode
    // 0xa0". That is 11 characters and the terminator, which fits the 16 bytes.
    std::snprintf(code, sizeof code, "opcode 0x%02x", opcode);
    EXPECT_THAT(board.violations()[0], HasSubstr(code));
}

INSTANTIATE_TEST_SUITE_P(Opcodes, BoardUnknownOpcode,
                         testing::Values(std::uint8_t{0x05}, std::uint8_t{0x09}, std::uint8_t{0x91},
                                         std::uint8_t{0xA0}, std::uint8_t{0xB2}, std::uint8_t{0xF2},
                                         std::uint8_t{0xFF}));

TEST(BoardPackets, APacketOfAnotherLengthIsNotExecuted) {
    Board board;
    const PacketData version = request(CMD_GET_VERSION);
    // True here means that the board took the packet, not that it ran it: 33 bytes are one short
    // of a whole packet, so there is no version reply, yet the opcode count goes up.
    EXPECT_TRUE(board.receive(std::span(version).first(33), 0));
    EXPECT_FALSE(board.reply_pending());
    ASSERT_EQ(board.violations().size(), 1u);
    EXPECT_THAT(board.violations()[0], HasSubstr("33 bytes"));
    EXPECT_EQ(board.count(CMD_GET_VERSION), 1u);

    // An empty packet has no opcode byte to look at. It still counts as received and adds a second
    // violation.
    EXPECT_TRUE(board.receive(std::span<const std::uint8_t>(), 1));
    EXPECT_EQ(board.violations().size(), 2u);
    EXPECT_EQ(board.packets_received(), 2u);
}

// The two flags name the state a command needs before it is sent: flash access, or an open memory
// write sequence. Without it the exchange would not be free of violations.
struct AcknowledgementCase {
    const char* name;
    PacketData packet;
    bool needs_flash;
    bool needs_sequence;
};

std::ostream& operator<<(std::ostream& os, const AcknowledgementCase& c) {
    return os << c.name;
}

class BoardAcknowledgement : public testing::TestWithParam<AcknowledgementCase> {};

TEST_P(BoardAcknowledgement, EchoesOpcodeAndParamWithAZeroPayload) {
    const AcknowledgementCase c = GetParam();
    Board board;
    std::uint64_t t = 0;
    // grant_flash returns the time to go on from, and the packets after it are sent at that time.
    // Cases without flash stay at time 0.
    if (c.needs_flash) {
        t = grant_flash(board);
    }
    if (c.needs_sequence) {
        ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0), t));
    }
    const auto reply = exchange(board, c.packet, t);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->length, tovarin_emu::PacketBytes);
    EXPECT_EQ(reply->bytes[0], c.packet[0]);
    EXPECT_EQ(reply->bytes[1], c.packet[1]);
    EXPECT_TRUE(std::all_of(payload(*reply).begin(), payload(*reply).end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(board.violations().empty());
}

// MemBegin opens the sequence itself, so it sets neither flag. MemData carries param 5 for its
// five data bytes, which gives the echo of the param a value other than zero to prove.
INSTANTIATE_TEST_SUITE_P(
    Commands, BoardAcknowledgement,
    testing::Values(
        AcknowledgementCase{"FlashWrite", with_data(CMD_FLASH_WRITE, 0, counting(1)), true, false},
        AcknowledgementCase{"Erase", request(CMD_FLASH_ERASE_SECTOR, 0, {3}), true, false},
        AcknowledgementCase{"MemBegin", addressed(CMD_MEM_WRITE_BEGIN, 0x1234), false, false},
        AcknowledgementCase{"MemData", with_data(CMD_MEM_WRITE_DATA, 5, counting(1, 5)), false,
                            true},
        AcknowledgementCase{"MemEnd", request(CMD_MEM_WRITE_END), false, true}),
    [](const testing::TestParamInfo<AcknowledgementCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace model_test
