// Replies that come after the read waiting for them gave up, and a flash access whose send
// failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "link/transfer.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "tool_fixture.h"

namespace {

using tovarin::link::LateReplyTimeout;

// The board, except that the reply to the nth packet of `opcode` misses the read that waits
// for it and is kept for the next read, as a real endpoint keeps a loaded reply until the
// host takes it; that read fails with `error`. With `on_send`, the send itself is reported as
// failed with `error`, though the board took it and answers. Records every read's time-out.
class LateReply final : public fake_usb::Device {
  public:
    LateReply(BoardOnFakeBus& bus, std::uint8_t opcode, std::uint32_t nth,
              int error = LIBUSB_ERROR_TIMEOUT, bool on_send = false)
        : bus_(bus), opcode_(opcode), nth_(nth), error_(error), on_send_(on_send) {
        fake_usb::attach(this);
    }
    ~LateReply() override { fake_usb::attach(&bus_); }
    LateReply(const LateReply&) = delete;
    LateReply& operator=(const LateReply&) = delete;

    int out(std::span<const std::uint8_t> data, unsigned int timeout_ms,
            int& transferred) override {
        const int result = bus_.out(data, timeout_ms, transferred);
        if (result == 0 && data[0] == opcode_ && ++seen_ == nth_) {
            if (on_send_) {
                ++missed_;
                return error_;
            }
            hold_next_ = true;
        }
        return result;
    }

    int in(std::span<std::uint8_t> buffer, unsigned int timeout_ms, int& transferred) override {
        read_timeouts_.push_back(timeout_ms);
        if (late_) {
            std::copy(late_->begin(), late_->end(), buffer.begin());
            transferred = static_cast<int>(late_->size());
            late_.reset();
            ++delivered_;
            return 0;
        }
        if (hold_next_) {
            hold_next_ = false;
            std::vector<std::uint8_t> reply(PacketSize);
            int length = 0;
            if (bus_.in(reply, timeout_ms, length) == 0) {
                reply.resize(static_cast<std::size_t>(length));
                late_ = reply;
                ++missed_;
            }
            if (error_ == LIBUSB_ERROR_TIMEOUT) {
                virtual_clock::advance(timeout_ms);
            }
            return error_;
        }
        return bus_.in(buffer, timeout_ms, transferred);
    }

    // A reply some earlier program never read, waiting on the board before this run begins.
    void leave_on_board(std::vector<std::uint8_t> reply) { late_ = std::move(reply); }

    // How many replies missed their own read or send (0: the fault never fired), and how
    // many held replies a later read took.
    int missed() const { return missed_; }
    int delivered() const { return delivered_; }
    const std::vector<unsigned int>& read_timeouts() const { return read_timeouts_; }

  private:
    BoardOnFakeBus& bus_;
    std::uint8_t opcode_;
    std::uint32_t nth_;
    int error_;
    bool on_send_;
    std::uint32_t seen_ = 0;
    bool hold_next_ = false;
    std::optional<std::vector<std::uint8_t>> late_;
    int missed_ = 0;
    int delivered_ = 0;
    std::vector<unsigned int> read_timeouts_;
};

using LateReplies = ToolTest;

// Every run reads until nothing comes before its first request.
constexpr long StartUpDrain = 1;

std::vector<std::uint8_t> slot_bytes(tovarin_emu::Board& board, std::uint32_t slot) {
    const auto bytes = board.flash().subspan(slot_address(slot), SlotSize);
    return {bytes.begin(), bytes.end()};
}

// Slot 0's third unit answers late: a.bin fails, and b.bin still holds slot 1 exactly, not
// a copy shifted by one unit that begins with slot 0's bytes.
TEST_F(LateReplies, AreDroppedBeforeTheNextRequest) {
    const auto image = noise(2 * SlotSize, 4);
    std::copy(image.begin(), image.end(), board().flash().begin());
    LateReply late(process_.bus(), CMD_FLASH_READ, 3);

    const ToolRun run =
        run_tool({"--readslot", "0", path("a.bin"), "--readslot", "1", path("b.bin")});

    EXPECT_EQ(late.delivered(), 1);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(mask_pointers(run.err),
                testing::StartsWith("tovarin_readdata: ctx:PTR dev:PTR hdl:PTR (-7) "
                                    "LIBUSB_ERROR_TIMEOUT - Operation timed out\n"));
    EXPECT_FALSE(exists("a.bin"));
    EXPECT_EQ(read_file("b.bin"), slot_bytes(board(), 1));
    // One short read took the late reply and one more found nothing; no other read was short.
    const auto& timeouts = late.read_timeouts();
    EXPECT_EQ(std::count(timeouts.begin(), timeouts.end(), LateReplyTimeout), 2 + StartUpDrain);
    EXPECT_TRUE(board().violations().empty());
}

// However the exchange fails, a reply the board still holds never reaches the next request:
// a read that fails with an error other than a time-out may leave its reply in place; a send
// reported as failed may have reached the board, which answers.
struct MissedReply {
    const char* label;
    int error;
    bool on_send;
    const char* error_line;  // the failure's line, pointers masked
    long short_reads;        // reads before the next request that drop a held reply
};

void PrintTo(const MissedReply& miss, std::ostream* out) {
    *out << miss.label;
}

class MissedReplies : public ToolTest, public testing::WithParamInterface<MissedReply> {};

TEST_P(MissedReplies, NeverReachTheNextRequest) {
    const MissedReply& miss = GetParam();
    const auto image = noise(2 * SlotSize, 6);
    std::copy(image.begin(), image.end(), board().flash().begin());
    LateReply late(process_.bus(), CMD_FLASH_READ, 3, miss.error, miss.on_send);

    const ToolRun run =
        run_tool({"--readslot", "0", path("a.bin"), "--readslot", "1", path("b.bin")});

    EXPECT_EQ(late.missed(), 1);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(mask_pointers(run.err), testing::StartsWith(miss.error_line));
    EXPECT_FALSE(exists("a.bin"));
    EXPECT_EQ(read_file("a.bin.partial"),
              std::vector<std::uint8_t>(image.begin(), image.begin() + 64));
    EXPECT_EQ(read_file("b.bin"), slot_bytes(board(), 1));
    const auto& timeouts = late.read_timeouts();
    EXPECT_EQ(std::count(timeouts.begin(), timeouts.end(), LateReplyTimeout),
              miss.short_reads + StartUpDrain);
    EXPECT_TRUE(board().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryFailure, MissedReplies,
    testing::Values(
        // One short read takes the held reply, a second finds nothing.
        MissedReply{"ReadIo", LIBUSB_ERROR_IO, false,
                    "tovarin_readdata: ctx:PTR dev:PTR hdl:PTR (-1) LIBUSB_ERROR_IO - "
                    "Input/output error\n",
                    2},
        MissedReply{"ReadPipe", LIBUSB_ERROR_PIPE, false,
                    "tovarin_readdata: ctx:PTR dev:PTR hdl:PTR (-9) LIBUSB_ERROR_PIPE - Pipe "
                    "error\n",
                    2},
        MissedReply{"ReadOverflow", LIBUSB_ERROR_OVERFLOW, false,
                    "tovarin_readdata: ctx:PTR dev:PTR hdl:PTR (-8) LIBUSB_ERROR_OVERFLOW\n", 2},
        // The exchange's own read takes the reply to a send that failed.
        MissedReply{"SendIo", LIBUSB_ERROR_IO, true,
                    "tovarin_writedata: ctx:PTR dev:PTR hdl:PTR (-1) LIBUSB_ERROR_IO - "
                    "Input/output error\n",
                    0},
        MissedReply{"SendTimeout", LIBUSB_ERROR_TIMEOUT, true,
                    "tovarin_writedata: ctx:PTR dev:PTR hdl:PTR (-7) LIBUSB_ERROR_TIMEOUT - "
                    "Operation timed out\n",
                    0}),
    [](const testing::TestParamInfo<MissedReply>& info) { return std::string(info.param.label); });

// A reply an earlier program left behind is read and dropped before this run's first request,
// which would otherwise take it for its own answer and shift everything after it.
TEST_F(LateReplies, LeftByAnEarlierProgramNeverAnswerThisRun) {
    const auto ram = noise(64, 8);
    std::copy(ram.begin(), ram.end(), board().ram().begin() + 0x100);
    LateReply late(process_.bus(), 0, 0);
    late.leave_on_board(std::vector<std::uint8_t>(PacketSize, 0xa5));

    const ToolRun run =
        run_tool({"--quiet", "--len", "64", "--addr", "0x100", "--readmem", path("m.bin")});

    EXPECT_EQ(late.delivered(), 1);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file("m.bin"), ram);
    ASSERT_FALSE(late.read_timeouts().empty());
    EXPECT_EQ(late.read_timeouts().front(), LateReplyTimeout);
}

// A run that ends owing a reply takes it before it lets the board go, so the next run, in
// this program or another, starts with nothing waiting.
TEST_F(LateReplies, OwedAtTheEndAreTakenBeforeTheBoardIsReleased) {
    const auto image = noise(SlotSize, 9);
    std::copy(image.begin(), image.end(), board().flash().begin() + slot_address(3));
    LateReply late(process_.bus(), CMD_FLASH_READ, 3);

    const ToolRun failed = run_tool({"--quiet", "--readslot", "3", path("a.bin")});

    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(late.missed(), 1);
    EXPECT_EQ(late.delivered(), 1);
    const std::vector<fake_usb::CallRecord> tail(failed.calls.end() - 3, failed.calls.end());
    EXPECT_EQ(tail.front(), (fake_usb::CallRecord{fake_usb::Call::release_interface, 0}));

    const ToolRun next = run_tool({"--quiet", "--readslot", "3", path("b.bin")});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(late.delivered(), 1);
    EXPECT_EQ(read_file("b.bin"), image);
}

// A reply that times out and never comes costs one short read before the next request.
TEST_F(LateReplies, ThatNeverComeCostOneShortRead) {
    use_board(withholding(CMD_FLASH_READ, 2));
    LateReply watch(process_.bus(), 0, 0);  // holds nothing back: only records the reads
    const ToolRun run = run_tool({"--info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("core  1: unreadable\ncore  2: empty\n"), std::string::npos);
    const auto& timeouts = watch.read_timeouts();
    EXPECT_EQ(std::count(timeouts.begin(), timeouts.end(), LateReplyTimeout), 1 + StartUpDrain);
    EXPECT_EQ(watch.delivered(), 0);
}

// A healthy run reads exactly one reply per request that has one: its only short read is the
// one before its first request.
TEST_F(LateReplies, HealthyRunMakesNoExtraRead) {
    write_file("f.bin", noise(70000, 5));
    LateReply watch(process_.bus(), 0, 0);
    const ToolRun run = run_tool({"--flashslot", "2", path("f.bin"), "--info", "--readslot", "2",
                                  path("back.bin"), "--dumpmem"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto& timeouts = watch.read_timeouts();
    ASSERT_FALSE(timeouts.empty());
    EXPECT_EQ(timeouts.front(), LateReplyTimeout);
    EXPECT_EQ(std::count(timeouts.begin(), timeouts.end(), LateReplyTimeout), StartUpDrain);
    // Every other read answers a request the board replies to: the poll, the erases, the writes,
    // the header reads, the slot's units and the memory reads.
    const std::size_t replies = 1 + 2 + board().count(CMD_FLASH_WRITE) +
                                board().count(CMD_FLASH_READ) + board().count(CMD_MEM_READ);
    EXPECT_EQ(timeouts.size(), replies + StartUpDrain);
}

// The access request's send fails: slot 0's header is not asked for of a board that would
// refuse it, and the next header read asks for the flash again instead of having the board
// refuse all 16.
TEST_F(LateReplies, FailedFlashAccessIsSentAgain) {
    tovarin_emu::Faults faults;
    faults.failed_sends.push_back({CMD_FLASH_ACCESS, 1});
    use_board(faults);
    const std::uint8_t header[] = {0x00, 0x10, 0x00};
    std::copy(std::begin(header), std::end(header), board().flash().begin() + 5 * SlotSize);
    const ToolRun run = run_tool({"--info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("core  0: unreadable\ncore  1: empty\n"), std::string::npos);
    EXPECT_NE(run.out.find("core  5: " + std::string(29, ' ') + "n/a    4096 bytes\n"),
              std::string::npos);
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 1U);  // the board saw only the second
    EXPECT_EQ(board().count(CMD_FLASH_READ), SlotCount - 1);
    EXPECT_TRUE(board().violations().empty());
}

}  // namespace
