// Counters, the one reply slot, the packet trace in memory and on a stream, and the cost of
// the hot path with the trace off.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "allocation_counter.h"
#include "model_test_support.h"

namespace model_test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using tovarin_emu::Direction;
using tovarin_emu::PacketBytes;
using tovarin_emu::TraceEntry;

TEST(BoardCounters, CountPacketsPerOpcodeRefusedOnesToo) {
    Board board;
    send(board, request(CMD_FLASH_SET_READ_ADDR), 0);  // refused, still received
    // The access is asked for at 1 ms and t is the first moment after the settle time, so the same
    // command that was refused above is now honoured.
    const std::uint64_t t = grant_flash(board, 1);
    send(board, request(CMD_FLASH_SET_READ_ADDR), t);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(exchange(board, request(CMD_FLASH_READ), t));
    }
    send(board, request(0x55), t);
    EXPECT_EQ(board.count(CMD_FLASH_SET_READ_ADDR), 2u);
    EXPECT_EQ(board.count(CMD_FLASH_ACCESS), 1u);
    EXPECT_EQ(board.count(CMD_FLASH_READ), 5u);
    EXPECT_EQ(board.count(0x55), 1u);
    EXPECT_EQ(board.count(CMD_POLL), 0u);
    // One refused address, one access, one accepted address, five reads and one unknown opcode: 1
    // + 1 + 1 + 5 + 1 = 9.
    EXPECT_EQ(board.packets_received(), 9u);
}

TEST(BoardReplySlot, AnUncollectedReplyStaysForTheNextReadAndCountsAsAViolation) {
    BoardConfig config;
    config.version_low = 0x42;
    Board board(config);
    // Calls receive() directly, since exchange() would take the reply at once and leave nothing
    // uncollected.
    EXPECT_TRUE(board.receive(request(CMD_GET_VERSION), 100));
    EXPECT_TRUE(board.reply_pending());
    // The host sends on without reading.
    EXPECT_TRUE(board.receive(request(CMD_SET_JTAGSLOT, 0, {7}), 120));
    ASSERT_EQ(board.violations().size(), 1u);
    EXPECT_THAT(board.violations()[0], HasSubstr("reply to 0xf0 never read"));
    // The time is that of the packet that found the old reply still waiting, not the 100 ms at
    // which the reply was made.
    EXPECT_THAT(board.violations()[0], StartsWith("at 120 ms: "));
    // The endpoint keeps what it holds: the older reply comes first, as on a real board.
    const auto older = board.take_reply();
    ASSERT_TRUE(older);
    EXPECT_EQ(older->bytes[0], CMD_GET_VERSION);
    EXPECT_EQ(payload(*older)[0], 0x42);
    const auto newer = board.take_reply();
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->bytes[0], CMD_SET_JTAGSLOT);
    // The slot number went out in payload byte 0 and comes back in payload byte 1.
    EXPECT_EQ(payload(*newer)[1], 7);
    EXPECT_FALSE(board.take_reply());  // taking empties the endpoint
    // Each unread reply counts once, however many packets pass it.
    EXPECT_TRUE(board.receive(request(CMD_GET_VERSION), 130));
    EXPECT_TRUE(board.receive(request(CMD_GET_VERSION), 140));
    EXPECT_TRUE(board.receive(request(CMD_GET_VERSION), 150));
    // The packet at 130 finds the endpoint empty, the one at 140 finds the reply of 130 and the
    // one at 150 that of 140: two more on top of the first. The last reply is not counted, as no
    // packet follows it.
    EXPECT_EQ(board.violations().size(), 3u);
}

TEST(BoardReplySlot, ACommandWithoutReplyAlsoCountsTheUncollectedOne) {
    Board board;
    EXPECT_TRUE(board.receive(addressed(CMD_MEM_READ, 0), 0));
    // This command makes no reply of its own, so the check for an unread one must run for each
    // packet and not only when a new reply needs the place.
    EXPECT_TRUE(board.receive(request(CMD_FLASH_ACCESS), 1));
    ASSERT_EQ(board.violations().size(), 1u);
    EXPECT_THAT(board.violations()[0], HasSubstr("reply to 0x90 never read"));
    const auto reply = board.take_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes[0], CMD_MEM_READ);
    EXPECT_FALSE(board.reply_pending());
}

TEST(BoardReplySlot, TheBootloaderCommandDropsAnUncollectedReplyToo) {
    Board board;
    EXPECT_TRUE(board.receive(request(CMD_GET_VERSION), 0));
    EXPECT_TRUE(board.receive(request(CMD_START_BOOTLOADER), 1));
    // The unread version reply is still counted although the board leaves the bus with this very
    // packet.
    EXPECT_EQ(board.violations().size(), 1u);
    EXPECT_FALSE(board.present());
}

TEST(BoardTrace, OffByDefault) {
    Board board;
    ASSERT_TRUE(exchange(board, request(CMD_GET_VERSION), 0));
    EXPECT_TRUE(board.trace().empty());
}

TEST(BoardTrace, RecordsBothDirectionsWithLengthAndTime) {
    Faults faults;
    // Cuts the MEM_READ reply to 6 bytes, the length that trace entry 4 must show.
    faults.short_replies.push_back({CMD_MEM_READ, 1, 6});
    Board board({}, faults);
    board.record_trace(true);

    send(board, request(CMD_FLASH_ACCESS), 10);
    ASSERT_TRUE(exchange(board, request(CMD_GET_VERSION), 400));
    EXPECT_TRUE(board.receive(addressed(CMD_MEM_READ, 0x120), 410));
    ASSERT_TRUE(board.take_reply());
    send(board, request(0x77), 420);  // refused packets are traced as well

    const auto& trace = board.trace();
    // Two packets without a reply and two answered ones: 1 + 2 + 2 + 1 = 6 entries. The ASSERT
    // guards the indexing up to 5.
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_EQ(trace[0].direction, Direction::HostToDevice);
    EXPECT_EQ(trace[0].bytes[0], CMD_FLASH_ACCESS);
    EXPECT_EQ(trace[0].time_ms, 10u);
    EXPECT_EQ(trace[1].direction, Direction::HostToDevice);
    EXPECT_EQ(trace[1].bytes[0], CMD_GET_VERSION);
    EXPECT_EQ(trace[2].direction, Direction::DeviceToHost);
    EXPECT_EQ(trace[2].bytes[0], CMD_GET_VERSION);
    EXPECT_EQ(trace[2].length, PacketBytes);
    // take_reply() is given no time, so a reply carries the time of the request that caused it.
    EXPECT_EQ(trace[2].time_ms, 400u);
    EXPECT_EQ(trace[3].bytes, addressed(CMD_MEM_READ, 0x120));
    EXPECT_EQ(trace[3].length, PacketBytes);
    EXPECT_EQ(trace[4].direction, Direction::DeviceToHost);
    EXPECT_EQ(trace[4].length, 6u);  // the short reply as it reached the host
    EXPECT_EQ(trace[5].bytes[0], 0x77);
    EXPECT_EQ(trace[5].time_ms, 420u);

    board.record_trace(false);
    ASSERT_TRUE(exchange(board, request(CMD_GET_VERSION), 500));
    EXPECT_EQ(board.trace().size(), 6u);  // kept, but no longer growing
}

TEST(BoardTrace, UncollectedAndWithheldRepliesNeverReachTheTrace) {
    Faults faults;
    faults.withhold.push_back({CMD_GET_VERSION, 1});
    Board board({}, faults);
    board.record_trace(true);
    EXPECT_TRUE(board.receive(request(CMD_GET_VERSION), 0));    // withheld
    EXPECT_TRUE(board.receive(addressed(CMD_MEM_READ, 0), 1));  // never taken
    EXPECT_TRUE(board.receive(request(CMD_FLASH_ACCESS), 2));
    // Only the three requests are there: a reply enters the trace when it is taken, not when it is
    // made.
    ASSERT_EQ(board.trace().size(), 3u);
    for (const TraceEntry& entry : board.trace()) {
        EXPECT_EQ(entry.direction, Direction::HostToDevice);
    }
    // Taken at last, a reply shows with the time it was made.
    ASSERT_TRUE(board.take_reply());
    ASSERT_EQ(board.trace().size(), 4u);
    EXPECT_EQ(board.trace()[3].direction, Direction::DeviceToHost);
    EXPECT_EQ(board.trace()[3].bytes[0], CMD_MEM_READ);
    // 1 ms is when the read was received, although a packet at 2 ms came before the reply was
    // taken.
    EXPECT_EQ(board.trace()[3].time_ms, 1u);
}

// Thirty-four zero bytes, as a trace line shows them: the tail of most lines below.
constexpr const char* ZeroBytes =
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

std::string zeros(std::size_t count) {
    // Each byte takes three characters, a space and two digits, so 28 bytes are the first 84. The
    // string holds 34 bytes; a larger count would quietly give just those.
    return std::string(ZeroBytes).substr(0, 3 * count);
}

TEST(BoardTrace, FormatsOneReadableLine) {
    TraceEntry entry;
    entry.direction = Direction::HostToDevice;
    entry.bytes = addressed(CMD_FLASH_SET_READ_ADDR, 0x300000);
    entry.length = PacketBytes;
    entry.time_ms = 1234;
    // Opcode, param and the address 0x300000 with its low byte first (00 00 30 00) are six bytes,
    // and 28 zeros fill the packet up to 34.
    EXPECT_EQ(format_trace_line(entry),
              "    1234 ms > FLASH_SET_READ_ADDR  b0 00 00 00 30 00" + zeros(28));

    entry.direction = Direction::DeviceToHost;
    entry.bytes = request(CMD_GET_VERSION, 0, {0x02, 0x01});
    // Less than a full packet: only these 4 bytes are printed, and a note with both lengths takes
    // the place of the rest.
    entry.length = 4;
    EXPECT_EQ(format_trace_line(entry),
              "    1234 ms < GET_VERSION          f0 00 02 01  (4 of 34 bytes)");

    entry.bytes = request(0x5C);
    entry.length = PacketBytes;
    // Nine digits in a column eight wide: the number must push the line to the right and not lose
    // a digit.
    entry.time_ms = 123'456'789;
    EXPECT_EQ(format_trace_line(entry), "123456789 ms < UNKNOWN              5c" + zeros(33));
}

std::string read_all(std::FILE* file) {
    // The stream was written to last, and C asks for a flush or a repositioning before the same
    // stream is read.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        // fgets() stops at a newline or a full buffer, so a longer line arrives in pieces that are
        // joined here.
        text += buffer;
    }
    return text;
}

TEST(BoardTrace, TraceFileGetsOneLinePerPacketWithoutTheMemoryTrace) {
    // tmpfile() opens for writing and reading, so the text can be read back through the same
    // pointer, and the file goes away when it is closed.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Board board;
    board.set_trace_file(file);

    send(board, request(CMD_FLASH_ACCESS), 0);
    ASSERT_TRUE(exchange(board, request(CMD_GET_VERSION), 400));
    send(board, request(CMD_START_BOOTLOADER), 410);
    // Detached before the file is closed below, so that the board cannot write to a closed stream.
    board.set_trace_file(nullptr);
    // The bootloader command has taken the board off the bus, so it no longer accepts packets.
    EXPECT_FALSE(board.receive(request(CMD_GET_VERSION), 420));

    const std::string text = read_all(file);
    std::fclose(file);
    EXPECT_TRUE(board.trace().empty());

    EXPECT_EQ(text, "       0 ms > FLASH_ACCESS         07" + zeros(33) + "\n" +
                        "     400 ms > GET_VERSION          f0" + zeros(33) + "\n" +
                        "     400 ms < GET_VERSION          f0 00 02 01" + zeros(30) + "\n" +
                        "     410 ms > START_BOOTLOADER     f1" + zeros(33) + "\n");
}

TEST(BoardHotPath, NoAllocationPerPacketWithTheTraceOff) {
    Board board;
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_READ_ADDR, 0), t);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0), t);
    // The packets are built before the first count, because counting() returns a vector and would
    // add allocations of its own.
    const PacketData read = request(CMD_FLASH_READ);
    const PacketData write = with_data(CMD_FLASH_WRITE, 0, counting(3));
    const PacketData mem_read = addressed(CMD_MEM_READ, 0x40);
    const PacketData mem_data = with_data(CMD_MEM_WRITE_DATA, 32, counting(9));
    // Opens the write sequence that all 2000 data chunks belong to; without it each of them would
    // be refused, and recording a violation would spoil the count.
    ASSERT_TRUE(exchange(board, addressed(CMD_MEM_WRITE_BEGIN, 0), t));

    const std::size_t before = allocations_so_far();
    bool all_answered = true;
    for (int i = 0; i < 2000; ++i) {
        for (const PacketData* packet : {&read, &write, &mem_read, &mem_data}) {
            board.receive(*packet, t + static_cast<std::uint64_t>(i));
            // The answers are gathered in a flag and checked after the second count, which keeps
            // the test macros out of the measured stretch. Taking each reply also keeps the next
            // packet from counting it as unread.
            all_answered = all_answered && board.take_reply().has_value();
        }
    }
    const std::size_t after = allocations_so_far();
    EXPECT_TRUE(all_answered);
    EXPECT_EQ(after - before, 0u);
    EXPECT_TRUE(board.violations().empty());
}

}  // namespace
}  // namespace model_test
