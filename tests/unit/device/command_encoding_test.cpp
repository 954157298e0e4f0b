// Tests of every command's bytes on the wire.
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "device/device_control.h"
#include "device/memory_transfer.h"
#include "flash/flash_read.h"
#include "flash/flash_write.h"
#include "link/usb_connection.h"
#include "protocol/commands.h"
#include "scripted_device.h"
#include "tool_run.h"

namespace {

using namespace tovarin::device;
using namespace tovarin::flash;

// One transfer as the board sees it: a request's leading bytes (the rest must be zero), or a
// reply read with its timeout.
struct Wire {
    bool inbound = false;
    // Holds only the bytes up to the last one of interest; the test adds the zeros. It stays empty
    // for a read, whose data is not compared.
    std::vector<std::uint8_t> request;
    unsigned int timeout_ms = 0;
};

// Requests share one timeout, so the tables give a timeout for reads only.
Wire send(std::vector<std::uint8_t> bytes) {
    return {false, std::move(bytes), WriteTimeout};
}
Wire read(unsigned int timeout_ms) {
    return {true, {}, timeout_ms};
}

// One row of the table: an operation, the transfers it must make in exactly this order, and the
// pauses it must take. An empty list of sleeps means that it must not pause at all.
struct Encoding {
    const char* name;
    // Gets the whole board, because the commands need different parts of it; each lambda passes on
    // what its command takes.
    std::function<void(tovarin_board&)> operation;
    std::vector<Wire> wire;
    std::vector<std::uint32_t> sleeps;
};

void PrintTo(const Encoding& c, std::ostream* os) {
    *os << c.name;
}

class CommandEncoding : public testing::TestWithParam<Encoding> {
  protected:
    void SetUp() override {
        // The connection is opened before any reply is queued, so the opening cannot use up a
        // reply meant for the operation.
        process_.open_connection();
        // Eight is more than any row reads; the most is three, in MemoryWrite. A read too many
        // therefore gets a reply at once and shows up as a wrong number of transfers.
        for (int i = 0; i < 8; ++i) {
            device_.reply(Packet{});
        }
    }

    FreshProcess process_;
    ScriptedDevice device_;
};

TEST_P(CommandEncoding, PutsExactlyTheseBytesOnTheWire) {
    capture([this] { GetParam().operation(process_.handle()); });
    const auto& seen = device_.seen();
    // Must be an ASSERT: the loop runs over the transfers seen and uses the same index in the
    // expected list, which would be overrun if that were shorter.
    ASSERT_EQ(seen.size(), GetParam().wire.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const Wire& expected = GetParam().wire[i];
        EXPECT_EQ(seen[i].inbound, expected.inbound);
        EXPECT_EQ(seen[i].timeout_ms, expected.timeout_ms);
        if (!expected.inbound) {
            std::vector<std::uint8_t> full = expected.request;
            // Filling up to the packet size makes the zeros part of the check, so a byte left over
            // behind the arguments fails the test.
            full.resize(PacketSize, 0);
            EXPECT_EQ(seen[i].data, full);
        }
    }
    EXPECT_EQ(virtual_clock::sleeps(), GetParam().sleeps);
}

std::array<std::uint8_t, 64> buffer{};
// Five different values, so that a swapped, lost or repeated byte shows in the MemoryWrite row.
const std::array<std::uint8_t, 5> five{0xD0, 0xD1, 0xD2, 0xD3, 0xD4};

// Memory and flash addresses start at byte 2, lowest byte first: 0x00300000 goes out as 00 00 30
// 00. Slot numbers are cut to one byte: 0x1FF is sent as FF, and 300, which is 0x12C, as 2C. The
// command line lets only slots 0 to 15 through, so the cut does not show there.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandEncoding,
    testing::Values(
        Encoding{"Status",
                 [](tovarin_board& b) {
                     tovarin_status status;
                     read_status(b.connection, b.call, status);
                 },
                 {send({0x04}), send({0x00}), read(100)},
                 {}},
        Encoding{"StartCore",
                 [](tovarin_board& b) { start_core(b.connection, b.call, b.flash_access, 3); },
                 {send({0x06, 0x03}), read(8000)},
                 {}},
        Encoding{"StartCoreSendsTheLowByte",
                 [](tovarin_board& b) { start_core(b.connection, b.call, b.flash_access, 0x1FF); },
                 {send({0x06, 0xFF}), read(8000)},
                 {}},
        Encoding{"FlashAccess",
                 [](tovarin_board& b) { cmd_flash_access(b.connection, b.call, b.flash_access); },
                 {send({0x07})},
                 {400}},
        Encoding{"JtagSlot",
                 [](tovarin_board& b) { cmd_set_jtagslot(b.connection, b.call, 300); },
                 {send({0x08, 0x00, 0x2C}), read(400)},
                 {}},
        Encoding{"MemoryRead",
                 [](tovarin_board& b) {
                     // A length of 1 still takes one full request and one read. Address 0x120
                     // gives the bytes 20 01 00 00.
                     readMemory(b.connection, b.call, b.progress, buffer, 1, 0x120);
                 },
                 {send({0x90, 0x00, 0x20, 0x01, 0x00, 0x00}), read(4000)},
                 {}},
        Encoding{"MemoryWrite",
                 [](tovarin_board& b) {
                     // A write has three steps, the address, the data with its count in byte 1,
                     // and an end command, and each is answered before the next is sent.
                     writeMemory(b.connection, b.call, b.progress, five, 5, 0x12345678);
                 },
                 {send({0x92, 0x00, 0x78, 0x56, 0x34, 0x12}), read(2000),
                  send({0x93, 0x05, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4}), read(2000), send({0x9F}),
                  read(2000)},
                 {}},
        Encoding{"FlashReadAddress",
                 [](tovarin_board& b) { cmd_set_readaddr(b.connection, b.call, 0x00300000); },
                 {send({0xB0, 0x00, 0x00, 0x00, 0x30, 0x00})},
                 {}},
        Encoding{"FlashWriteAddress",
                 [](tovarin_board& b) { cmd_set_writeaddr(b.connection, b.call, 0xA1B2C3D4); },
                 {send({0xB1, 0x00, 0xD4, 0xC3, 0xB2, 0xA1})},
                 {}},
        Encoding{"FlashRead",
                 [](tovarin_board& b) {
                     // The command carries no address; that is set beforehand by the
                     // FlashReadAddress command. It takes a span of fixed size, hence first<32>()
                     // on the larger buffer.
                     cmd_read_flashdata(b.connection, b.call, std::span(buffer).first<32>());
                 },
                 {send({0x01}), read(500)},
                 {}},
        Encoding{"Version",
                 [](tovarin_board& b) { read_version(b.connection, b.call, nullptr, nullptr); },
                 {send({0xF0}), read(2000)},
                 {10}},
        Encoding{"Bootloader",
                 [](tovarin_board& b) { cmd_start_bootloader(b.connection, b.call); },
                 {send({0xF1})},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
