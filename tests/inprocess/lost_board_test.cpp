// Tests of a board that leaves the bus in the middle of a run.
//
// A board that leaves the bus (unplugged, or gone into its bootloader): the loss is reported
// once, the run ends after the action in which it happened and names what was not run, and
// the connection is closed without a second report.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "tool_fixture.h"

namespace {

const std::string Status = "spiactive: 1 usbcap: 1 bricked: 0 cfgdone: 01 nstatus: 01\n";

std::string lost(const std::string& label) {
    return label +
           ": ctx:PTR dev:PTR hdl:PTR (-4) LIBUSB_ERROR_NO_DEVICE - No such device (it may "
           "have been disconnected)\n";
}

std::string empty_slots(int first, int last) {
    std::string lines;
    for (int slot = first; slot <= last; ++slot) {
        lines += "core " + std::string(slot < 10 ? " " : "") + std::to_string(slot) + ": empty\n";
    }
    return lines;
}

struct Case {
    const char* name;
    std::uint64_t disconnect_after;  // packets the board takes before it leaves; 0: stays
    std::vector<std::string> words;  // "@x" names a file of the test
    std::string out;                 // "@x" names a file of the test
    std::string err;
    std::uint64_t packets;  // what the board received in all
    // What the run changed in the flash's first two slots, which hold old bytes before it.
    // `data` is what data.bin holds.
    std::function<void(std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& data)>
        change = [](std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&) {};
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class LostBoard : public ToolTest, public testing::WithParamInterface<Case> {
  protected:
    std::string expand(std::string text) const {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
            std::size_t end = at + 1;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) {
                ++end;
            }
            const std::string full = path(text.substr(at + 1, end - at - 1));
            text.replace(at, end - at, full);
            at += full.size();
        }
        return text;
    }
};

TEST_P(LostBoard, EndsTheRunAfterTheActionInWhichItLeft) {
    const Case& c = GetParam();
    tovarin_emu::Faults faults;
    faults.disconnect_after = c.disconnect_after;
    use_board(faults);
    const auto old = noise(2 * SlotSize, 12);
    std::copy(old.begin(), old.end(), board().flash().begin());
    const auto data = noise(2000, 13);
    write_file("data.bin", data);

    std::vector<std::string> words;
    for (const std::string& word : c.words) {
        words.push_back(expand(word));
    }
    const ToolRun run = run_tool(words);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, expand(c.out));
    EXPECT_EQ(mask_pointers(run.err), expand(c.err));
    EXPECT_EQ(board().packets_received(), c.packets);
    auto expected = old;
    c.change(expected, data);
    EXPECT_TRUE(flash(0, 2 * SlotSize) == expected);
    EXPECT_FALSE(exists("out.bin"));
    // What arrived before the board left, from slot 1.
    if (exists("out.bin.partial")) {
        EXPECT_EQ(read_file("out.bin.partial"),
                  std::vector<std::uint8_t>(old.begin() + SlotSize, old.begin() + SlotSize + 288));
    }
    // The interface was released and everything closed, though the release could not succeed.
    using fake_usb::Call;
    const std::vector<fake_usb::CallRecord> tail(run.calls.end() - 3, run.calls.end());
    EXPECT_EQ(tail, (std::vector<fake_usb::CallRecord>{
                        {Call::release_interface, 0}, {Call::close, 0}, {Call::exit, 0}}));
    EXPECT_EQ(fake_usb::open_handles(), 0);
    EXPECT_EQ(fake_usb::open_contexts(), 0);
}

// Packets: the status query is 2, the flash access 1; a read is its pointer and one per unit.
INSTANTIATE_TEST_SUITE_P(
    Moments, LostBoard,
    testing::Values(
        // The tenth unit's reply is lost with the board: nine units are kept beside the file.
        Case{"while_reading",
             14,
             {"--readslot", "1", "@out.bin", "--info", "--jtagslot", "1"},
             "getting '@out.bin' (1048576 bytes from 00100000.)...\n"
             "\rReading Flash: 0.0% (0 bytes).\n",
             lost("tovarin_readdata") +
                 "'@out.bin' left unchanged; the 288 bytes read are in '@out.bin.partial'\n"
                 "the board left the USB bus; options after '--readslot' were not run\n",
             14},
        // Nothing follows: no line about options.
        Case{"in_the_last_option",
             14,
             {"--readslot", "1", "@out.bin"},
             "getting '@out.bin' (1048576 bytes from 00100000.)...\n"
             "\rReading Flash: 0.0% (0 bytes).\n",
             lost("tovarin_readdata") +
                 "'@out.bin' left unchanged; the 288 bytes read are in '@out.bin.partial'\n",
             14},
        // Slot 4's header is the last packet: the listing stops there.
        Case{"while_listing",
             13,
             {"--info", "--start", "1"},
             Status + empty_slots(0, 3) + "core  4: unreadable\n",
             lost("tovarin_readdata") + "Read from flash timeout\n" +
                 "the board left the USB bus; options after '--info' were not run\n",
             13},
        // Gone between the erase and the first write: programming stops at once.
        // The slot's first chunk waits for the rest: packet 6 moves the write pointer past
        // it, and the board takes the second chunk before it leaves.
        Case{"while_programming",
             7,
             {"--flashslot", "1", "@data.bin", "--readslot", "1", "@back.bin"},
             "flashing '@data.bin' (2000 bytes to 00100000.)...\n"
             "\rErasing: 0.0% (0 of 1 sectors).\n\rFlashing: 0.0% (0 bytes).\n",
             lost("tovarin_readdata") + "Usb ERROR\n" +
                 "00100000-0010ffff is only partly programmed; program it again\n"
                 "the board left the USB bus; options after '--flashslot' were not run\n",
             7,
             [](std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& data) {
                 std::fill_n(flash.begin() + SlotSize, SectorSize, 0xFF);
                 std::copy_n(data.begin() + 32, 32, flash.begin() + SlotSize + 32);
             }},
        // The first bootloader command succeeds and the board leaves for its bootloader; the
        // second finds it gone.
        Case{"after_the_bootloader",
             0,
             {"--bootloader", "--bootloader", "--info"},
             "",
             lost("tovarin_writedata") +
                 "the board left the USB bus; options after '--bootloader' were not run\n",
             3},
        // Before any option: the status request went out, its poll did not.
        Case{"at_start_up",
             1,
             {"--info", "--jtagslot", "1"},
             "",
             lost("tovarin_writedata") + "Read from flash timeout\n" +
                 "the board left the USB bus; no option was run\n",
             1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
