// Tests of the memory transfers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "device/memory_transfer.h"
#include "link/progress.h"
#include "link/usb_connection.h"
#include "regex_matcher.h"
#include "scripted_device.h"
#include "tool_run.h"

namespace {

using namespace tovarin::device;

// What the progress callback heard: done and total.
using Report = std::pair<std::uint32_t, std::uint32_t>;
// Kept outside the fixture because the callback is a plain function registered with a null user
// pointer. It outlives a single test, so SetUp has to empty it.
std::vector<Report> updates;

void remember(void* /*user*/, std::uint32_t done, std::uint32_t total, const char* /*label*/) {
    updates.emplace_back(done, total);
}

// SetUp opens the connection first, since the progress object belongs to the open handle, and then
// registers remember on it. read and write pass the handle's connection, call state and progress
// on to the transfer functions, and received() gives the byte count that the call state holds
// afterwards.
class MemoryTransferTest : public testing::Test {
  protected:
    void SetUp() override {
        process_.open_connection();
        updates.clear();
        board().progress.set_label_callback(remember, nullptr);
    }

    tovarin_board& board() { return process_.handle(); }
    tovarin::call::Call& call() { return board().call; }
    std::uint32_t received() { return call().transferred(); }
    int read(std::span<std::uint8_t> dst, std::uint32_t size, std::uint32_t address) {
        return readMemory(board().connection, call(), board().progress, dst, size, address);
    }
    int write(std::span<const std::uint8_t> src, std::uint32_t size, std::uint32_t address) {
        return writeMemory(board().connection, call(), board().progress, src, size, address);
    }

    // The payload counts up from first, wrapping past 255, so a byte's value in the buffer tells
    // which reply it came from and at what offset.
    static Packet data_reply(std::uint8_t first) {
        Packet packet;
        std::iota(packet.payload.begin(), packet.payload.end(), first);
        return packet;
    }

    FreshProcess process_;
    ScriptedDevice device_;
    std::array<std::uint8_t, 128> buffer_{};
};

TEST_F(MemoryTransferTest, ReadTakesTheFirstBytesOfEachReplyAndAddressesEveryChunk) {
    device_.reply(data_reply(0));
    device_.reply(data_reply(100));
    // 33 bytes need two chunks: 32 bytes from the first reply and one from the second, whose first
    // byte is 100.
    EXPECT_EQ(read(buffer_, 33, 0x100), 0);
    EXPECT_EQ(received(), 33U);
    // A chunk costs a send and a read, so the requests are at the even indexes 0 and 2. The second
    // address is 0x100 + 32 = 0x120.
    ASSERT_EQ(device_.seen().size(), 4U);
    EXPECT_EQ(device_.seen()[0].data[2], 0x00);  // 0x100, little-endian
    EXPECT_EQ(device_.seen()[0].data[3], 0x01);
    EXPECT_EQ(device_.seen()[2].data[2], 0x20);  // 0x120
    EXPECT_EQ(buffer_[31], 31);
    EXPECT_EQ(buffer_[32], 100);
    EXPECT_EQ(buffer_[33], 0);  // nothing beyond the size
    EXPECT_EQ(updates, (std::vector<Report>{{0, 33}, {32, 33}, {33, 33}}));
}

TEST_F(MemoryTransferTest, ReadOfNothingSendsNothingButAnnouncesAtVerbosityOne) {
    call().set_level(TOVARIN_LEVEL_VERBOSE);
    const Captured output = capture([&] { EXPECT_EQ(read(buffer_, 0, 0x40), 0); });
    EXPECT_TRUE(device_.seen().empty());
    EXPECT_EQ(output.out, "reading 00000000 bytes from 00000040...\n");
    // Progress is still announced once, as 0 of 0, though no chunk follows.
    EXPECT_EQ(updates, (std::vector<Report>{{0, 0}}));
}

TEST_F(MemoryTransferTest, ReadTimeoutKeepsWhatArrivedAndSaysSoTwice) {
    buffer_.fill(0xEE);
    device_.reply(data_reply(0));
    device_.reply(data_reply(32));
    // The third chunk gets no answer, so two chunks of 32, 64 bytes in all, are what counts as
    // received. The 0xEE fill then shows where writing into the buffer stopped.
    device_.reply(std::nullopt);
    const Captured output = capture([&] { EXPECT_EQ(read(buffer_, 100, 0), -1); });
    EXPECT_EQ(received(), 64U);
    EXPECT_EQ(call().code(), TOVARIN_E_TIMEOUT);
    EXPECT_EQ(buffer_[63], 63);
    EXPECT_EQ(buffer_[64], 0xEE);
    // One line comes from the packet layer and then the same message from the read twice; the
    // pattern requires both copies.
    EXPECT_THAT(output.err, FullyMatches("tovarin_readdata: [^\n]*\\(-7\\)[^\n]*\n"
                                         "readMemory timeout 1!\nreadMemory timeout 1!\n"));
    EXPECT_EQ(updates, (std::vector<Report>{{0, 100}, {32, 100}, {64, 100}}));
}

TEST_F(MemoryTransferTest, WriteSendsBeginChunksAndEnd) {
    std::array<std::uint8_t, 40> data{};
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    // Four steps wait for an answer: the begin, two chunks of 32 and 8 bytes, and the end.
    for (int i = 0; i < 4; ++i) {
        device_.reply(Packet{});
    }
    call().set_level(TOVARIN_LEVEL_VERBOSE);
    const Captured output = capture([&] { EXPECT_EQ(write(data, 40, 0x8000), 0); });
    EXPECT_EQ(output.out, "writing 00000028 bytes to 00008000...\n");
    const auto& seen = device_.seen();
    // Four steps of a send and a read make eight transfers, with the requests at 0, 2, 4 and 6.
    ASSERT_EQ(seen.size(), 8U);
    EXPECT_EQ(seen[2].data[0], 0x93);
    EXPECT_EQ(seen[2].data[1], 32);
    // In a chunk packet byte 1 is the length and the data begins at byte 2. Byte 33 is thus
    // data[31], which is 32 because the data counts from 1; in the second chunk byte 2 is
    // data[32], which is 33.
    EXPECT_EQ(seen[2].data[33], 32);
    EXPECT_EQ(seen[4].data[1], 8);
    EXPECT_EQ(seen[4].data[2], 33);
    EXPECT_EQ(seen[4].data[10], 0);  // beyond the 8 data bytes
    EXPECT_EQ(seen[6].data[0], 0x9F);
    EXPECT_EQ(updates, (std::vector<Report>{{0, 40}, {32, 40}, {40, 40}}));
}

TEST_F(MemoryTransferTest, WriteOfNothingStillBeginsAndEnds) {
    device_.reply(Packet{});
    device_.reply(Packet{});
    EXPECT_EQ(write({}, 0, 0), 0);
    // Begin and end take a send and a read apiece even when no chunk lies between them.
    ASSERT_EQ(device_.seen().size(), 4U);
    EXPECT_EQ(device_.seen()[0].data[0], 0x92);
    EXPECT_EQ(device_.seen()[2].data[0], 0x9F);
}

// transfers follows from the replies: the answered steps plus the silent one, times two. Two
// replies before the silence give (2 + 1) * 2 = 6.
struct WriteFailure {
    const char* name;
    int replies_before_silence;
    std::size_t transfers;  // sends and reads made before giving up
    const char* own_messages;
};

void PrintTo(const WriteFailure& c, std::ostream* os) {
    *os << c.name;
}

class WriteMemoryFailure : public MemoryTransferTest,
                           public testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteMemoryFailure, StopsAtTheMissingReply) {
    for (int i = 0; i < GetParam().replies_before_silence; ++i) {
        device_.reply(Packet{});
    }
    device_.reply(std::nullopt);
    std::array<std::uint8_t, 40> data{};
    const Captured output = capture([&] { EXPECT_EQ(write(data, 40, 0), -1); });
    EXPECT_EQ(device_.seen().size(), GetParam().transfers);
    // Drops the first line, the packet layer's, to leave just the write's own messages. Without
    // any newline npos + 1 wraps to 0 and the whole text stays.
    const std::string err = output.err.substr(output.err.find('\n') + 1);
    EXPECT_TRUE(output.err.starts_with("tovarin_readdata: "));
    EXPECT_EQ(err, GetParam().own_messages);
}

// The number of messages depends on the step that fails: two when the begin is unanswered, one for
// a chunk, none for the end.
INSTANTIATE_TEST_SUITE_P(Replies, WriteMemoryFailure,
                         testing::Values(WriteFailure{"Begin", 0, 2,
                                                      "Receive timeout\nReceive timeout\n"},
                                         WriteFailure{"SecondChunk", 2, 6, "Receive timeout\n"},
                                         WriteFailure{"End", 3, 8, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
