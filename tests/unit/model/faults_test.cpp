// Injected faults: withheld, short and late replies, a failing erase, a disconnect, the
// bus-level faults that the model only stores for its attachments, and which faults fired.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "model_test_support.h"

namespace model_test {
namespace {

using tovarin_emu::FaultKind;
using tovarin_emu::PacketBytes;

// Each read returns 32 bytes and moves the pointer by 32, and the 96 bytes prepared here are
// enough for three. The first read gives 0..31, the lost second one stands for 32..63, and the
// third must start at 64. Had the withheld command not run, the third would start at 32.
TEST(BoardFaults, WithheldReplyLosesTheReplyButTheCommandRuns) {
    Faults faults;
    faults.withhold.push_back({CMD_FLASH_READ, 2});
    Board board({}, faults);
    for (std::uint32_t i = 0; i < 96; ++i) {
        board.flash()[i] = static_cast<std::uint8_t>(i);
    }
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_READ_ADDR, 0), t);
    const auto first = exchange(board, request(CMD_FLASH_READ), t);
    ASSERT_TRUE(first);
    EXPECT_EQ(bytes_of(payload(*first)), counting(0));

    EXPECT_TRUE(board.receive(request(CMD_FLASH_READ), t));  // the 2nd read
    EXPECT_FALSE(board.reply_pending());
    EXPECT_FALSE(board.take_reply());

    const auto third = exchange(board, request(CMD_FLASH_READ), t);
    ASSERT_TRUE(third);
    EXPECT_EQ(bytes_of(payload(*third)), counting(64));  // the pointer moved on all the same
    EXPECT_TRUE(board.violations().empty());             // a lost reply is no fault of the host
}

// Only the acknowledgement is lost: the sequence opened at 0x40 still takes the bytes 5, 6 and 7
// at 0x40 to 0x42. A host that sees no reply therefore cannot conclude that nothing was stored.
TEST(BoardFaults, WithheldAcknowledgementStillStoresTheData) {
    Faults faults;
    faults.withhold.push_back({CMD_MEM_WRITE_DATA, 1});
    Board board({}, faults);
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x40), 0));
    EXPECT_TRUE(board.receive(with_data(CMD_MEM_WRITE_DATA, 3, counting(5, 3)), 0));
    EXPECT_FALSE(board.take_reply());
    EXPECT_EQ(bytes_of(board.ram().subspan(0x40, 3)), counting(5, 3));
}

// Each fault counts packets of its own opcode. The memory read in between does not advance the
// version count, so the third version request is lost although it is the fourth packet. The fourth
// version request and the second slot request are answered, so a fault hits once and is then
// spent.
TEST(BoardFaults, WithholdOnlyHitsItsOpcodeAndItsCount) {
    Faults faults;
    faults.withhold.push_back({CMD_GET_VERSION, 3});
    faults.withhold.push_back({CMD_SET_JTAGSLOT, 1});
    Board board({}, faults);
    EXPECT_TRUE(exchange(board, request(CMD_GET_VERSION), 0));
    EXPECT_TRUE(exchange(board, addressed(CMD_MEM_READ, 0), 0));
    EXPECT_TRUE(exchange(board, request(CMD_GET_VERSION), 0));
    EXPECT_FALSE(exchange(board, request(CMD_GET_VERSION), 0));
    EXPECT_TRUE(exchange(board, request(CMD_GET_VERSION), 0));
    EXPECT_FALSE(exchange(board, request(CMD_SET_JTAGSLOT, 0, {2}), 0));
    EXPECT_TRUE(exchange(board, request(CMD_SET_JTAGSLOT, 0, {2}), 0));
}

// length is what the fault asks for and delivered is what must arrive. They differ only for 40,
// which is capped at the 34 bytes of a whole packet.
struct ShortCase {
    const char* name;
    std::uint32_t length;
    std::uint32_t delivered;
};

std::ostream& operator<<(std::ostream& os, const ShortCase& c) {
    return os << c.name;
}

class BoardShortReply : public testing::TestWithParam<ShortCase> {};

// Only the length is cut. The bytes array keeps the full reply, which is why bytes 0 and 2 can be
// checked even when the length is 0 or 1; code that takes such a reply must go by length, not by
// the array.
TEST_P(BoardShortReply, TheNthReplyArrivesCutShort) {
    const ShortCase c = GetParam();
    Faults faults;
    faults.short_replies.push_back({CMD_GET_VERSION, 2, c.length});
    BoardConfig config;
    config.version_low = 0x11;
    config.version_high = 0x22;
    Board board(config, faults);

    const auto whole = exchange(board, request(CMD_GET_VERSION), 0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->length, PacketBytes);

    const auto cut = exchange(board, request(CMD_GET_VERSION), 1);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->length, c.delivered);
    EXPECT_EQ(cut->bytes[0], CMD_GET_VERSION);  // the bytes that do arrive are the real ones
    EXPECT_EQ(cut->bytes[2], 0x11);

    const auto again = exchange(board, request(CMD_GET_VERSION), 2);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->length, PacketBytes);
    EXPECT_TRUE(board.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, BoardShortReply,
                         testing::Values(ShortCase{"Zero", 0, 0}, ShortCase{"OpcodeOnly", 1, 1},
                                         ShortCase{"ThreeBytes", 3, 3},
                                         ShortCase{"AllButOne", 33, 33},
                                         ShortCase{"TooLongIsWhole", 40, PacketBytes}),
                         [](const testing::TestParamInfo<ShortCase>& info) {
                             return std::string(info.param.name);
                         });

// Both faults name the first version request. The short reply is added first, so the withholding
// does not win merely by being listed first.
TEST(BoardFaults, WithholdWinsOverAShortReplyOfTheSamePacket) {
    Faults faults;
    faults.short_replies.push_back({CMD_GET_VERSION, 1, 4});
    faults.withhold.push_back({CMD_GET_VERSION, 1});
    Board board({}, faults);
    EXPECT_FALSE(exchange(board, request(CMD_GET_VERSION), 0));
}

// The held reply goes through three steps: receive runs the command and marks the fault as fired,
// read_gave_up releases the reply, and take_reply then hands it out once. Its bytes start at 32,
// so the read took place when the packet came in, and a second read_gave_up has nothing left to
// release.
TEST(BoardLateReply, TheReplyComesOnlyAfterTheReadThatWaitedGaveUp) {
    Faults faults;
    faults.late_replies.push_back({CMD_FLASH_READ, 2});
    Board board({}, faults);
    for (std::uint32_t i = 0; i < 96; ++i) {
        board.flash()[i] = static_cast<std::uint8_t>(i);
    }
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_READ_ADDR, 0), t);
    ASSERT_TRUE(exchange(board, request(CMD_FLASH_READ), t));
    EXPECT_FALSE(board.fired(FaultKind::late_reply, 0));

    EXPECT_TRUE(board.receive(request(CMD_FLASH_READ), t));
    EXPECT_TRUE(board.fired(FaultKind::late_reply, 0));
    EXPECT_FALSE(board.reply_pending());  // the read waiting for it gets nothing
    board.read_gave_up();
    const auto late = board.take_reply();  // the host's next read
    ASSERT_TRUE(late);
    EXPECT_EQ(bytes_of(payload(*late)), counting(32));
    EXPECT_FALSE(board.take_reply());
    board.read_gave_up();  // nothing more held back
    EXPECT_FALSE(board.reply_pending());
    EXPECT_TRUE(board.violations().empty());
}

// The two addresses hold different values, so the test can tell whose bytes arrive. Replies come
// out in the order of their requests, hence 0xA1 first even though the second request was sent
// last.
TEST(BoardLateReply, AHostThatTakesTheLateReplyForTheNextRequestIsOneBehind) {
    Faults faults;
    faults.late_replies.push_back({CMD_MEM_READ, 1});
    Board board({}, faults);
    board.ram()[0x100] = 0xA1;
    board.ram()[0x200] = 0xB2;
    EXPECT_TRUE(board.receive(addressed(CMD_MEM_READ, 0x100), 0));
    EXPECT_FALSE(board.take_reply());
    board.read_gave_up();
    // The host sends the next request without draining the endpoint.
    EXPECT_TRUE(board.receive(addressed(CMD_MEM_READ, 0x200), 10));
    const auto first = board.take_reply();
    ASSERT_TRUE(first);
    EXPECT_EQ(payload(*first)[0], 0xA1);  // the first request's bytes, taken for the second's
    const auto second = board.take_reply();
    ASSERT_TRUE(second);
    EXPECT_EQ(payload(*second)[0], 0xB2);
    // The single violation belongs to the first reply, which had been released but not taken when
    // the second request arrived.
    ASSERT_EQ(board.violations().size(), 1u);
    EXPECT_THAT(board.violations()[0], testing::HasSubstr("reply to 0x90 never read"));
}

// Nobody calls read_gave_up here, so it is the arrival of the next command that has to bring out
// the held reply. It must be queued ahead of the new one, or the host would see the replies out of
// order.
TEST(BoardLateReply, AHeldReplyWhoseReadNeverGaveUpStillComesBeforeNewerOnes) {
    Faults faults;
    faults.late_replies.push_back({CMD_GET_VERSION, 1});
    Board board({}, faults);
    EXPECT_TRUE(board.receive(request(CMD_GET_VERSION), 0));
    EXPECT_TRUE(board.receive(request(CMD_SET_JTAGSLOT, 0, {3}), 1));
    const auto first = board.take_reply();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes[0], CMD_GET_VERSION);
    const auto second = board.take_reply();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes[0], CMD_SET_JTAGSLOT);
}

// One packet sets off both faults: its reply is held back and the board leaves the bus after it.
// The later read_gave_up must not bring the reply back.
TEST(BoardLateReply, ADisconnectTakesTheHeldReplyWithIt) {
    Faults faults;
    faults.late_replies.push_back({CMD_GET_VERSION, 1});
    faults.disconnect_after = 1;
    Board board({}, faults);
    EXPECT_TRUE(board.receive(request(CMD_GET_VERSION), 0));
    EXPECT_TRUE(board.fired(FaultKind::disconnect));
    board.read_gave_up();
    EXPECT_FALSE(board.reply_pending());
    EXPECT_FALSE(board.take_reply());
}

// Which commands can be given a reply fault comes from the command table.
TEST(BoardCommands, OnlyCommandsWithAReplyCanHaveItsFaults) {
    for (const std::uint8_t opcode :
         {CMD_POLL, CMD_FLASH_READ, CMD_FLASH_WRITE, CMD_FLASH_ERASE_SECTOR, CMD_START_CORE,
          CMD_SET_JTAGSLOT, CMD_MEM_READ, CMD_MEM_WRITE_BEGIN, CMD_MEM_WRITE_DATA,
          CMD_MEM_WRITE_END, CMD_GET_VERSION}) {
        // The opcode is converted to int because a std::uint8_t would be streamed as a character,
        // not as a number.
        EXPECT_TRUE(tovarin_emu::opcode_has_reply(opcode)) << int{opcode};
    }
    // The five commands that run without a reply come first, then two values that are no command,
    // for which the answer is also false instead of an error.
    for (const std::uint8_t opcode :
         {CMD_FLASH_SET_READ_ADDR, CMD_FLASH_SET_WRITE_ADDR, CMD_REQUEST_STATUS, CMD_FLASH_ACCESS,
          CMD_START_BOOTLOADER, std::uint8_t{0x55}, std::uint8_t{0xFF}}) {
        EXPECT_FALSE(tovarin_emu::opcode_has_reply(opcode)) << int{opcode};
    }
}

// A fault counts as fired only when it changed what the board did: the count reached on a
// packet that would have had its effect.
TEST(BoardFaultsFired, EachFaultIsMarkedWhenItTakesEffectAndNotBefore) {
    // The second argument of fired is the index of the fault in the list of its kind. The two
    // withhold entries share an opcode but wait for different counts: entry 0 fires at the second
    // request, and entry 1, set to the ninth, is never reached.
    Faults faults;
    faults.withhold.push_back({CMD_GET_VERSION, 2});
    faults.withhold.push_back({CMD_GET_VERSION, 9});
    faults.short_replies.push_back({CMD_MEM_READ, 1, 5});
    faults.failed_sends.push_back({CMD_SET_JTAGSLOT, 1});
    faults.short_sends.push_back({CMD_SET_JTAGSLOT, 3, 4});
    faults.corrupt_write = 0x40;
    faults.failing_erase = 2;
    Board board({}, faults);
    // Index 0 is asked for each kind set above, before a packet has been sent, so a fault that
    // counted as fired merely by being configured would show up here.
    const auto none_yet = [&] {
        for (const FaultKind kind :
             {FaultKind::withhold, FaultKind::short_reply, FaultKind::failed_send,
              FaultKind::short_send, FaultKind::corrupt_write, FaultKind::failing_erase}) {
            EXPECT_FALSE(board.fired(kind, 0));
        }
    };
    none_yet();
    ASSERT_TRUE(exchange(board, request(CMD_GET_VERSION), 0));
    EXPECT_FALSE(board.fired(FaultKind::withhold, 0));
    EXPECT_FALSE(exchange(board, request(CMD_GET_VERSION), 0));
    EXPECT_TRUE(board.fired(FaultKind::withhold, 0));
    EXPECT_FALSE(board.fired(FaultKind::withhold, 1));

    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_READ, 0), 0));
    EXPECT_TRUE(board.fired(FaultKind::short_reply, 0));

    // A failed send counts too, so the three calls are sends 1, 2 and 3 of this opcode: the first
    // fails with -1, the second passes all 34 bytes, and the third is cut to 4.
    const PacketData jtag = request(CMD_SET_JTAGSLOT, 0, {1});
    EXPECT_EQ(board.transfer_out(jtag), -1);
    EXPECT_TRUE(board.fired(FaultKind::failed_send, 0));
    EXPECT_EQ(board.transfer_out(jtag), static_cast<std::int64_t>(PacketBytes));
    EXPECT_FALSE(board.fired(FaultKind::short_send, 0));
    EXPECT_EQ(board.transfer_out(jtag), 4);
    EXPECT_TRUE(board.fired(FaultKind::short_send, 0));

    // An erase refused for want of flash access is counted, but nothing failed.
    EXPECT_TRUE(board.receive(request(CMD_FLASH_ERASE_SECTOR, 0, {0}), 0));
    EXPECT_FALSE(board.fired(FaultKind::failing_erase));
    // The refused erase above was number 1. Access is granted only now, so that the erase at the
    // end of the test is number 2, the one that failing_erase names.
    const std::uint64_t t = grant_flash(board, 10);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x20), t);
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, counting(0)), t));
    EXPECT_FALSE(board.fired(FaultKind::corrupt_write));  // 0x20..0x3f: short of 0x40
    // The first write moved the write pointer by 32, so this one covers 0x40 to 0x5F and its first
    // byte is the one to be corrupted.
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, counting(0)), t));
    EXPECT_TRUE(board.fired(FaultKind::corrupt_write));
    ASSERT_TRUE(exchange(board, request(CMD_FLASH_ERASE_SECTOR, 0, {0}), t));
    EXPECT_TRUE(board.fired(FaultKind::failing_erase));
    EXPECT_FALSE(board.fired(FaultKind::disconnect));  // not given at all
    // Asking for an index past the end of a list, here 5 in an empty one, must give false and not
    // read out of range.
    EXPECT_FALSE(board.fired(FaultKind::late_reply, 5));
}

// Three sectors are filled with 0x00 beforehand, so that an erase is visible as 0xFF. Sector 1 is
// checked at its first and last byte to show that it was kept whole, and the third erase must work
// again, so only the second one fails. The failure is reported in the reply and is not a
// violation.
TEST(BoardFaults, FailingEraseRepliesFFAndErasesNothing) {
    Faults faults;
    faults.failing_erase = 2;
    Board board({}, faults);
    std::fill_n(board.flash().begin(), 3 * tovarin_emu::SectorBytes, std::uint8_t{0x00});
    const std::uint64_t t = grant_flash(board);

    const auto first = exchange(board, request(CMD_FLASH_ERASE_SECTOR, 0, {0}), t);
    const auto second = exchange(board, request(CMD_FLASH_ERASE_SECTOR, 0, {1}), t);
    const auto third = exchange(board, request(CMD_FLASH_ERASE_SECTOR, 0, {2}), t);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(payload(*first)[0], 0x00);
    EXPECT_EQ(payload(*second)[0], 0xFF);
    EXPECT_EQ(payload(*third)[0], 0x00);
    EXPECT_EQ(board.flash()[0], 0xFF);
    EXPECT_EQ(board.flash()[tovarin_emu::SectorBytes], 0x00);  // sector 1 kept
    EXPECT_EQ(board.flash()[2 * tovarin_emu::SectorBytes - 1], 0x00);
    EXPECT_EQ(board.flash()[2 * tovarin_emu::SectorBytes], 0xFF);
    EXPECT_TRUE(board.violations().empty());
}

struct DisconnectCase {
    const char* name;
    std::uint64_t after;
};

std::ostream& operator<<(std::ostream& os, const DisconnectCase& c) {
    return os << c.name;
}

class BoardDisconnect : public testing::TestWithParam<DisconnectCase> {};

// The limit counts every packet, whatever its opcode. The opening packet is number 1, the loop
// sends numbers 2 to after-1, and the data packet is number after. For 2 the loop does not run at
// all, and for 5 it sends three reads. The reads in between must leave the write sequence open, as
// the data still has to land at 0x20.
TEST_P(BoardDisconnect, TheLastPacketRunsThenTheBoardLeavesTheBus) {
    const DisconnectCase c = GetParam();
    Faults faults;
    faults.disconnect_after = c.after;
    Board board({}, faults);
    // Packets 1..after-1 are ordinary exchanges; packet `after` writes memory.
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0x20), 0));
    for (std::uint64_t n = 2; n < c.after; ++n) {
        ASSERT_TRUE(exchange(board, addressed(CMD_MEM_READ, 0), n));
    }
    EXPECT_TRUE(board.present());
    // receive still returns true for the last packet, because the board leaves the bus only after
    // running it. The two packets after it get false and do not raise packets_received.
    EXPECT_TRUE(board.receive(with_data(CMD_MEM_WRITE_DATA, 2, counting(0x61, 2)), c.after));
    EXPECT_EQ(bytes_of(board.ram().subspan(0x20, 2)), counting(0x61, 2));  // executed
    EXPECT_FALSE(board.present());
    EXPECT_FALSE(board.reply_pending());  // its reply went with the board
    EXPECT_FALSE(board.take_reply());
    EXPECT_FALSE(board.receive(request(CMD_MEM_WRITE_END), c.after + 1));
    EXPECT_FALSE(board.receive(request(CMD_GET_VERSION), c.after + 2));
    EXPECT_EQ(board.packets_received(), c.after);
    EXPECT_TRUE(board.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, BoardDisconnect,
                         testing::Values(DisconnectCase{"AfterTwo", 2},
                                         DisconnectCase{"AfterFive", 5},
                                         DisconnectCase{"AfterHundred", 100}),
                         [](const testing::TestParamInfo<DisconnectCase>& info) {
                             return std::string(info.param.name);
                         });

// A thousand answered packets are ten times the largest limit used above, so a limit that was
// active by mistake would be noticed.
TEST(BoardFaults, DisconnectAfterZeroMeansNever) {
    Board board;
    for (int n = 0; n < 1000; ++n) {
        ASSERT_TRUE(exchange(board, request(CMD_GET_VERSION), 0));
    }
    EXPECT_TRUE(board.present());
}

// This test sends nothing; it only reads the settings back from a const board. The four bus flags
// have no effect inside the board, which is still present although absent is set: whoever attaches
// it has to look at faults() and act on them.
TEST(BoardFaults, BusLevelFaultsAreStoredForTheAttachments) {
    Faults faults;
    faults.absent = true;
    faults.refuse_claim = true;
    faults.kernel_driver_bound = true;
    faults.deny_access = true;
    faults.withhold.push_back({CMD_POLL, 7});
    faults.short_replies.push_back({CMD_MEM_READ, 3, 9});
    faults.failing_erase = 4;
    faults.disconnect_after = 99;
    const Board board({}, faults);
    const Faults& stored = board.faults();
    EXPECT_TRUE(stored.absent);
    EXPECT_TRUE(stored.refuse_claim);
    EXPECT_TRUE(stored.kernel_driver_bound);
    EXPECT_TRUE(stored.deny_access);
    ASSERT_EQ(stored.withhold.size(), 1u);
    EXPECT_EQ(stored.withhold[0].opcode, CMD_POLL);
    EXPECT_EQ(stored.withhold[0].nth, 7u);
    ASSERT_EQ(stored.short_replies.size(), 1u);
    EXPECT_EQ(stored.short_replies[0].length, 9u);
    EXPECT_EQ(stored.failing_erase, 4u);
    EXPECT_EQ(stored.disconnect_after, 99u);
    // The firmware side is unaffected by them: the attachment decides what the bus shows.
    EXPECT_TRUE(board.present());
}

}  // namespace
}  // namespace model_test

namespace model_test {
namespace {

// transfer_out returns how many bytes of the packet get through, or -1 for a failed send. Counting
// is per opcode: the second move fails although it is the third call, and the first version packet
// is cut to 20 while the second passes whole. A caller has to hand the packet to receive itself,
// since asking delivers nothing.
TEST(BoardSendFaults, OnlyTheNamedSendOfItsOpcodeFailsOrIsCut) {
    Faults faults;
    faults.failed_sends.push_back({CMD_FLASH_SET_READ_ADDR, 2});
    faults.short_sends.push_back({CMD_GET_VERSION, 1, 20});
    Board board({}, faults);
    const PacketData move = addressed(CMD_FLASH_SET_READ_ADDR, 0x40);
    const PacketData version = request(CMD_GET_VERSION);
    EXPECT_EQ(board.transfer_out(move), 34);
    EXPECT_EQ(board.transfer_out(version), 20);
    EXPECT_EQ(board.transfer_out(move), -1);
    EXPECT_EQ(board.transfer_out(move), 34);
    EXPECT_EQ(board.transfer_out(version), 34);
    // Asking is not delivering: nothing reached the firmware.
    EXPECT_EQ(board.packets_received(), 0U);
}

TEST(BoardSendFaults, WithoutSendFaultsEveryPacketGoesThroughWhole) {
    Board board;
    EXPECT_EQ(board.transfer_out(request(CMD_FLASH_WRITE)), 34);
    // A shorter packet gets its own length back, not 34. The span refers to a temporary packet,
    // which lives until the end of the full expression, so it must not be stored for later use.
    EXPECT_EQ(board.transfer_out(std::span<const std::uint8_t>(request(CMD_POLL)).first(10)), 10);
}

// The write covers 0x300020 to 0x30003F, and the named byte is at offset 5 of it. Counting from
// 0x10 puts 0x15 there, which is inverted to 0xEA; the other 31 bytes must be stored as sent.
TEST(BoardCorruptWrite, InvertsOnlyTheNamedByteOfTheWriteThatCoversIt) {
    Faults faults;
    faults.corrupt_write = 0x300025;
    Board board({}, faults);
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x300020), t);
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, counting(0x10)), t));

    std::vector<std::uint8_t> expected = counting(0x10);
    // The operator ~ works on an int, so the result has to be cast back to keep only the low eight
    // bits.
    expected[5] = static_cast<std::uint8_t>(~expected[5]);  // 0x15 stored as 0xEA
    EXPECT_EQ(bytes_of(board.flash().subspan(0x300020, 32)), expected);
    EXPECT_EQ(board.flash()[0x300040], 0xFF);  // never written: untouched
}

// Programming flash can only clear bits, so the order matters: the data is inverted first, 0xF5 to
// 0x0A, and then combined with the old 0x0F, which gives 0x0A. Inverting after the AND would give
// 0xFA and set bits that were already 0. The other data bytes are 0xFF and change nothing.
TEST(BoardCorruptWrite, KeepsTheNorRuleOverAProgrammedByte) {
    Faults faults;
    faults.corrupt_write = 0x2003;
    Board board({}, faults);
    board.flash()[0x2003] = 0x0F;  // programmed before
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x2000), t);
    std::vector<std::uint8_t> data(32, 0xFF);
    data[3] = 0xF5;
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, data), t));
    EXPECT_EQ(board.flash()[0x2003], 0x0F & 0x0A);  // old AND inverted 0xF5
}

// The write covers 0x1020 to 0x103F and misses the named address. The byte at 0x1000 must still
// read as erased, so the fault acts on data being written and not on the flash content itself.
TEST(BoardCorruptWrite, AByteThatIsNeverWrittenIsNotAffected) {
    Faults faults;
    faults.corrupt_write = 0x1000;
    Board board({}, faults);
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x1020), t);
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, counting(0)), t));
    EXPECT_EQ(board.flash()[0x1000], 0xFF);
    EXPECT_EQ(bytes_of(board.flash().subspan(0x1020, 32)), counting(0));
}

}  // namespace
}  // namespace model_test
