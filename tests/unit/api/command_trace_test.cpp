// The command trace at TOVARIN_LEVEL_COMMANDS: a line for each packet on the bus, in the
// order the board saw them, with the fields each command carries; nothing of it below that
// level.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "board_on_fake_bus.h"
#include "fresh_process.h"
#include "protocol/commands.h"
#include "test_bytes.h"
#include "tovarin.h"

namespace {

using testing::Contains;
using testing::StartsWith;

struct Line {
    int level;
    std::string text;
};

void remember(void* user, int level, const char* line) {
    static_cast<std::vector<Line>*>(user)->push_back({level, line});
}

class CommandTrace : public testing::Test {
  protected:
    void SetUp() override { plug({}); }
    void TearDown() override { tovarin_close(handle_); }

    void plug(tovarin_emu::Faults faults) {
        tovarin_close(handle_);
        handle_ = nullptr;
        process_.restart();
        process_.plug_board({}, std::move(faults));
        fake_usb::record_calls(false);
        ASSERT_EQ(tovarin_create(&handle_), 0);
        tovarin_set_messages(handle_, remember, &lines_);
        ASSERT_EQ(tovarin_connect(handle_, nullptr), 0);
        tovarin_set_message_level(handle_, TOVARIN_LEVEL_COMMANDS);
        board().record_trace(true);
        lines_.clear();
    }

    tovarin_emu::Board& board() { return process_.board(); }

    // The trace's lines, without the other levels' lines.
    std::vector<std::string> trace() const {
        std::vector<std::string> texts;
        for (const Line& line : lines_) {
            if (line.level == TOVARIN_LEVEL_COMMANDS) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    FreshProcess process_;
    tovarin_board* handle_ = nullptr;
    std::vector<Line> lines_;
};

// The opcode's name as the trace gives it, from the emulator's record of the packet.
std::string name_of(std::uint8_t opcode) {
    return std::string("CMD_") + tovarin_emu::opcode_name(opcode);
}

// A status query, a read, a verified write and a version query: one line per packet, each
// naming the opcode that the board's own record shows at that place.
TEST_F(CommandTrace, HasALinePerPacketInTheBoardsOrder) {
    tovarin_status status{};
    ASSERT_EQ(tovarin_getstatus(handle_, &status), 0);
    std::vector<std::uint8_t> buffer(1000);
    ASSERT_EQ(tovarin_readflash(handle_, buffer.data(), 1000, 0x300000), 0);
    const auto data = noise(0x10000, 3);
    ASSERT_EQ(tovarin_writeflash(handle_, data.data(), 0x10000, 0x200000, 1), 0);
    ASSERT_EQ(tovarin_getversion(handle_, nullptr, nullptr), 0);

    const std::vector<std::string> lines = trace();
    const auto& packets = board().trace();
    ASSERT_EQ(lines.size(), packets.size());
    std::size_t sent = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool request = packets[i].direction == tovarin_emu::Direction::HostToDevice;
        sent += request ? 1 : 0;
        // A reply is named for the command it answers, the one just sent.
        const std::uint8_t opcode = packets[request ? i : i - 1].bytes[0];
        EXPECT_THAT(lines[i], StartsWith((request ? "send " : "reply ") + name_of(opcode))) << i;
    }
    EXPECT_EQ(sent, board().packets_received());
    // Beside the trace, the level says what the levels below it say.
    std::vector<std::string> others;
    for (const Line& line : lines_) {
        if (line.level != TOVARIN_LEVEL_COMMANDS) {
            others.push_back(line.text);
        }
    }
    EXPECT_EQ(others,
              (std::vector<std::string>{"Erasing Sector 0x0020...", "Erasing complete",
                                        "Flashing data (addr:00200000 size:00010000)...",
                                        "Flashing complete", "verified 65536 bytes at 00200000"}));
}

// Each command's fields, and what the caller takes from each reply.
TEST_F(CommandTrace, NamesTheFieldsOfEachCommandAndReply) {
    tovarin_status status{};
    tovarin_getstatus(handle_, &status);
    std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
    tovarin_writemem(handle_, bytes.data(), 5, 0x120);
    tovarin_readmem(handle_, bytes.data(), 5, 0x120);
    std::vector<std::uint8_t> sector(0x10000, 0xFF);
    std::fill_n(sector.begin(), 64, 0xA5);
    tovarin_writeflash(handle_, sector.data(), 0x10000, 0x200000, 0);
    tovarin_setjtagslot(handle_, 3);
    tovarin_startcore(handle_, 4, nullptr);
    tovarin_getversion(handle_, nullptr, nullptr);
    const std::vector<std::string> lines = trace();
    const std::string a5 = [] {
        std::string text;
        for (int i = 0; i < 32; ++i) {
            text += "a5";
        }
        return text;
    }();
    for (const std::string& expected : std::vector<std::string>{
             "send CMD_REQUEST_STATUS",
             "send CMD_POLL",
             "reply CMD_POLL status=01010000000000000101",
             "send CMD_MEM_WRITE_BEGIN address=0x00000120",
             "reply CMD_MEM_WRITE_BEGIN ack",
             "send CMD_MEM_WRITE_DATA length=5 data=0102030405",
             "send CMD_MEM_WRITE_END",
             "send CMD_MEM_READ address=0x00000120",
             "reply CMD_MEM_READ data=0102030405000000000000000000000000000000000000000000000000"
             "000000",
             "send CMD_FLASH_ACCESS",
             "send CMD_FLASH_SET_WRITE_ADDR address=0x00200000",
             "send CMD_FLASH_ERASE_SECTOR sector=0x20",
             "reply CMD_FLASH_ERASE_SECTOR status=0x00",
             "send CMD_FLASH_SET_WRITE_ADDR address=0x00200020",
             "send CMD_FLASH_WRITE data=" + a5,
             "reply CMD_FLASH_WRITE ack",
             "send CMD_FLASH_SET_WRITE_ADDR address=0x00200240",
             "send CMD_SET_JTAGSLOT slot=3",
             "reply CMD_SET_JTAGSLOT slot=3",
             "send CMD_START_CORE slot=4",
             "reply CMD_START_CORE size=16777215",
             "send CMD_GET_VERSION",
             "reply CMD_GET_VERSION version=1.2",
         }) {
        EXPECT_THAT(lines, Contains(expected));
    }
}

// A failed send and a reply that does not come are lines too, with libusb's result.
TEST_F(CommandTrace, SaysWhatFailed) {
    tovarin_emu::Faults faults;
    faults.failed_sends.push_back({CMD_FLASH_ACCESS, 1});
    faults.withhold.push_back({CMD_FLASH_READ, 2});
    plug(faults);
    std::vector<std::uint8_t> buffer(64);
    EXPECT_EQ(tovarin_readflash(handle_, buffer.data(), 64, 0), TOVARIN_E_TRANSFER);
    EXPECT_EQ(tovarin_readflash(handle_, buffer.data(), 64, 0), TOVARIN_E_TIMEOUT);
    const std::vector<std::string> lines = trace();
    EXPECT_EQ(lines.front(),
              "send CMD_FLASH_ACCESS failed: (-1) LIBUSB_ERROR_IO - Input/output error");
    EXPECT_THAT(lines, Contains("reply CMD_FLASH_READ none: (-7) LIBUSB_ERROR_TIMEOUT - "
                                "Operation timed out"));
}

// Below the level, nothing of the trace: the debug lines are what they were.
TEST_F(CommandTrace, IsNotSaidAtDebugLevel) {
    tovarin_set_message_level(handle_, TOVARIN_LEVEL_DEBUG);
    tovarin_startcore(handle_, 4, nullptr);
    std::vector<std::string> texts;
    for (const Line& line : lines_) {
        texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"tovarin_startcore: 4", "Size of Core: 16777215",
                                               "slot 4 holds no core"}));
}

}  // namespace
