// Every failure that the tool reports, produced end to end: the real tovarctl on the real
// libusb against tovarin-emu's board with one injected fault. Each row fixes both streams
// line by line, the exit status, the board's packet counts, and what the board holds
// afterwards: its whole flash (and its RAM where memory is written), byte for byte, so that
// nothing outside the range a row names can change unseen.
//
// The rows cover the failures of the connection, the packet exchange, memory transfer,
// device control, flash reading with the core directory, and flash writing. The ones that
// real libusb and the front end cannot be made to produce are driven in-process instead:
// - the connection: libusb_init failing, libusb_get_device returning null and a failing
//   descriptor read (tests/unit/link/usb_connection_test.cpp, UsbConnectionOpenFailure);
//   no board on the bus at all is in e2e_test.cpp (NoBoard);
// - the packet exchange: codes other than a timeout or a lost device, and one it does not
//   know (tests/unit/link/packet_test.cpp);
// - device control: the version query's timeout, whose only caller is a probe that the tool
//   never runs (tests/unit/device/device_control_test.cpp);
// - flash writing: "bad address" and "bad range", since the front end programs only slots 0
//   to 15 and the image from 0, and "Runlength Encoder ERROR", since the writer always has
//   a source (tests/unit/flash/flash_write_test.cpp, RefusedWrite and RunlengthEncoder);
// - Ctrl-C at other exchanges (tests/inprocess/interrupt_test.cpp); here one SIGINT comes
//   from the emulator while a slot is being programmed.
//
// The tool's timeouts are real here (2.2 s for an erase, 8 s for a core start), while a board
// that has left the bus fails a transfer at once. So a row keeps a reply back only where the
// row is about what the tool sends next, which a board that is gone could not count; the
// others let the board leave.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace e2e;
using testing::EndsWith;
using Image = std::vector<std::uint8_t>;

// Old contents everywhere, so that an erase or a stray write shows, with every slot header
// erased, so that the core list stays empty unless a row puts a core there.
const Image& old_flash() {
    static const Image flash = [] {
        Image bytes = noise(FlashBytes, 11);
        for (int slot = 0; slot < Slots; ++slot) {
            std::fill_n(bytes.begin() + slot * SlotBytes, 3, 0xFF);
        }
        return bytes;
    }();
    return flash;
}

const Image& old_ram() {
    static const Image ram = noise(RamBytes, 13);
    return ram;
}

void erase(Image& flash, std::uint32_t address, std::uint32_t size) {
    std::fill_n(flash.begin() + address, size, 0xFF);
}

void store(Image& image, std::uint32_t address, const Image& data, std::size_t count) {
    std::copy_n(data.begin(), count, image.begin() + address);
}

// `count` bytes of `data` from `from` on, at the flash address that many bytes into a range
// at `address` holds them: where a slot's first unit waits for the rest of the slot.
void store_from(Image& image, std::uint32_t address, const Image& data, std::size_t from,
                std::size_t count) {
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), count,
                image.begin() + address + static_cast<std::ptrdiff_t>(from));
}

void put_header(Image& flash, int slot, std::uint32_t length) {
    const auto at = flash.begin() + slot * SlotBytes;
    at[0] = static_cast<std::uint8_t>(length >> 16);
    at[1] = static_cast<std::uint8_t>(length >> 8);
    at[2] = static_cast<std::uint8_t>(length);
}

// Three sectors once rounded up; two; one, with a run of 1,024 erased bytes after its first
// unit, which programming passes over with two pointer moves.
const Image ThreeSectors = noise(2 * SectorBytes + 1, 21);
const Image TwoSectors = noise(70'000, 22);
const Image SkippedRun = [] {
    Image bytes = noise(2000, 23);
    std::fill_n(bytes.begin() + 32, 1024, 0xFF);
    return bytes;
}();
const Image MemoryData = noise(100, 24);

// ---- Expected output ------------------------------------------------------------------

std::string lost(const std::string& label) {
    return usb_error_line(label, -4, NoDevice);
}
const std::string TimedOut = usb_error_line("tovarin_readdata", -7, Timeout);
const std::string SendFailed =
    usb_error_line("tovarin_writedata", -1, "LIBUSB_ERROR_IO - Input/output error");
const std::string Released = lost("tovarin_usb_close");
const std::string VerboseOpen =
    "searching for Tovarin on USB bus\nFound Tovarin on USB bus\nGot Tovarin device\n";
const std::string StatusLine = "spiactive: 1 usbcap: 1 bricked: 0 cfgdone: 01 nstatus: 01\n";

constexpr std::size_t EmptyLine = sizeof "core  0: empty\n" - 1;

// The core list with the line of one slot replaced by `line` (which ends in a newline).
std::string cores_with(int slot, const std::string& line) {
    std::string text = NoCores;
    return text.replace(static_cast<std::size_t>(slot) * EmptyLine, EmptyLine, line);
}

std::string twice(const std::string& line) {
    return line + line;
}

// ---- The rows -------------------------------------------------------------------------

struct InputFile {
    std::string name;
    Image bytes;
};

// A file that the tool wrote, and the board bytes that it must hold.
struct OutputFile {
    std::string name;
    bool from_ram;
    std::uint32_t address;
    std::uint32_t size;
};

struct Row {
    const char* name;
    std::vector<std::string> emu_args;
    std::vector<std::string> tool_args;
    int status;
    std::string out;  // as console_text() gives it; "@name" names a file of the test
    std::string err;  // pointers masked
    std::map<std::string, std::uint64_t> counts;  // report counts; 0: the command never came
    std::vector<InputFile> inputs = {};
    std::function<void(Image&)> flash_before = [](Image&) {};
    std::function<void(Image&)> flash_change = [](Image&) {};  // what the run leaves changed
    bool with_ram = false;
    std::function<void(Image&)> ram_change = [](Image&) {};
    std::vector<OutputFile> outputs = {};
    std::vector<std::string> absent = {};  // files the run must not have made
    friend void PrintTo(const Row& row, std::ostream* os) { print_case_name(row, os); }
};

class FaultMatrix : public EmulatedBoard, public testing::WithParamInterface<Row> {};

TEST_P(FaultMatrix, ReportsTheFailureAndLeavesTheBoardAsItSays) {
    const Row& row = GetParam();
    Image flash = old_flash();
    row.flash_before(flash);
    write_file(path("flash.img"), flash);
    std::vector<std::string> emu_args{"--flash", "@flash.img"};
    if (row.with_ram) {
        write_file(path("ram.img"), old_ram());
        emu_args.insert(emu_args.end(), {"--ram", "@ram.img"});
    }
    emu_args.insert(emu_args.end(), row.emu_args.begin(), row.emu_args.end());
    for (const InputFile& input : row.inputs) {
        write_file(path(input.name), input.bytes);
    }

    const ProcessResult result = run(emu_args, row.tool_args);

    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(console_text(result.out), expand_names(row.out));
    EXPECT_EQ(mask_pointers(result.err), expand_names(row.err));
    const std::string board_report = report();
    EXPECT_THAT(board_report, EndsWith("\nviolations 0\n"));
    const auto counts = report_counts(board_report);
    for (const auto& [command, expected] : row.counts) {
        const auto found = counts.find(command);
        EXPECT_EQ(found == counts.end() ? 0 : found->second, expected) << command;
    }

    Image expected_flash = flash;
    row.flash_change(expected_flash);
    EXPECT_EQ(first_difference(read_file(path("flash.img")), expected_flash), "") << "flash";
    if (row.with_ram) {
        Image expected_ram = old_ram();
        row.ram_change(expected_ram);
        EXPECT_EQ(first_difference(read_file(path("ram.img")), expected_ram), "") << "RAM";
    }
    for (const OutputFile& output : row.outputs) {
        const Image& source = output.from_ram ? old_ram() : flash;
        const Image expected(source.begin() + output.address,
                             source.begin() + output.address + output.size);
        EXPECT_EQ(first_difference(read_file(path(output.name)), expected), "") << output.name;
    }
    // The tool never writes into its inputs, not even one it was to replace.
    for (const InputFile& input : row.inputs) {
        EXPECT_EQ(first_difference(read_file(path(input.name)), input.bytes), "") << input.name;
    }
    for (const std::string& name : row.absent) {
        EXPECT_FALSE(fs::exists(path(name))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultMatrix,
    testing::Values(
        // ---- The connection ----
        Row{.name = "claim_refused_after_the_board_was_found",
            .emu_args = {"--refuse-claim"},
            .tool_args = {"--verbose", "--addr", "0"},
            .status = 255,
            .out = VerboseOpen,
            .err = "Tovarin is in use by another program\ncould not claim interface.\n"
                   "initialization failed.\n",
            .counts = {{"packets", 0}}},
        // The board is listed (the line names its place on the bus) but its node is refused.
        Row{.name = "board_that_cannot_be_opened",
            .emu_args = {"--deny-access"},
            .tool_args = {"--addr", "0"},
            .status = 255,
            .out = "",
            .err = "Tovarin on bus 001 device 002 cannot be opened: LIBUSB_ERROR_ACCESS - Access "
                   "denied (insufficient permissions); install the udev rule 60-tovarin.rules "
                   "(see tovarctl(1))\nNo Tovarin found on Bus\ninitialization failed.\n",
            .counts = {{"packets", 0}}},
        // Nothing failed but the release, which the close reports and gets over.
        Row{.name = "release_fails_after_the_board_left_for_its_bootloader",
            .emu_args = {},
            .tool_args = {"--bootloader"},
            .status = 0,
            .out = "",
            .err = Released,
            .counts = {{"CMD_START_BOOTLOADER", 1}, {"packets", 3}}},

        // ---- The packet exchange ----
        // Four bytes arrive: the reply fails as a missing one would, and nothing of it is
        // taken for the status.
        Row{.name = "short_reply_fails_the_exchange",
            .emu_args = {"--status", "0101f000000000003412", "--short-reply", "0x00:1:4"},
            .tool_args = {"--info"},
            .status = 1,
            .out = "status: unreadable\n" + NoCores,
            .err = "tovarin_readdata: short reply (4 of 34 bytes)\nRead from flash timeout\n",
            .counts = {{"CMD_POLL", 1}, {"CMD_FLASH_READ", Slots}}},
        // The first unit of the slot comes short: no file holds a byte of the request, and
        // none is made for the nothing that was read.
        Row{.name = "short_reply_to_a_flash_read",
            .emu_args = {"--short-reply", "0x01:1:20"},
            .tool_args = {"--readslot", "3", "@x.bin", "--jtagslot", "1"},
            .status = 1,
            .out = "getting '@x.bin' (1048576 bytes from 00300000.)...\n"
                   "\rReading Flash: 0.0% (0 bytes).\n",
            .err = "tovarin_readdata: short reply (20 of 34 bytes)\n"
                   "'@x.bin' left unchanged; nothing was read\n",
            .counts = {{"CMD_FLASH_READ", 1}, {"CMD_SET_JTAGSLOT", 1}},
            .absent = {"x.bin", "x.bin.partial"}},

        // The board never sees the first request (the bus fails it); the slot is not read
        // from wherever the pointer happened to be.
        Row{.name = "read_pointer_send_fails",
            .emu_args = {"--fail-send", "0xb0:1"},
            .tool_args = {"--readslot", "3", "@x.bin", "--jtagslot", "1"},
            .status = 1,
            .out = "getting '@x.bin' (1048576 bytes from 00300000.)...\n"
                   "\rReading Flash: 0.0% (0 bytes).\n",
            .err = SendFailed + "Usb ERROR\n"
                                "'@x.bin' left unchanged; nothing was read\n",
            .counts = {{"CMD_FLASH_SET_READ_ADDR", 0},
                       {"CMD_FLASH_READ", 0},
                       {"CMD_SET_JTAGSLOT", 1}},
            .flash_before = [](Image& flash) { put_header(flash, 3, 4096); },
            .absent = {"x.bin", "x.bin.partial"}},
        // Cut short, the move is lost as a failed one is.
        Row{.name = "read_pointer_send_cut_short",
            .emu_args = {"--short-send", "0xb0:1:20"},
            .tool_args = {"--readslot", "3", "@x.bin"},
            .status = 1,
            .out = "getting '@x.bin' (1048576 bytes from 00300000.)...\n"
                   "\rReading Flash: 0.0% (0 bytes).\n",
            .err = "tovarin_writedata: short send (20 of 34 bytes)\nUsb ERROR\n"
                   "'@x.bin' left unchanged; nothing was read\n",
            .counts = {{"CMD_FLASH_SET_READ_ADDR", 0}, {"CMD_FLASH_READ", 0}},
            .absent = {"x.bin", "x.bin.partial"}},
        // Slot 3's header cannot be aimed at: the core there is not read as slot 2's bytes,
        // and the list goes on with slot 4.
        Row{.name = "slot_header_pointer_send_fails",
            .emu_args = {"--fail-send", "0xb0:4"},
            .tool_args = {"--info"},
            .status = 1,
            .out = StatusLine +
                   cores_with(3, "core  3: unreadable\n")
                       .replace(3 * EmptyLine + 20, EmptyLine,
                                "core  4:                              n/a    8192 bytes\n"),
            .err = SendFailed + "Usb ERROR\n",
            .counts = {{"CMD_FLASH_SET_READ_ADDR", Slots - 1}, {"CMD_FLASH_READ", Slots - 1}},
            .flash_before =
                [](Image& flash) {
                    put_header(flash, 3, 4096);
                    put_header(flash, 4, 8192);
                }},

        // ---- Memory transfer ----
        // The third chunk's reply is lost with the board; what arrived is kept beside the
        // file, and the run ends there.
        Row{.name = "memory_read_board_leaves",
            .emu_args = {"--disconnect-after", "5"},
            .tool_args = {"--addr", "0x1000", "--len", "100", "--readmem", "@out.bin", "--dumpmem"},
            .status = 1,
            .out = "getting '@out.bin' (100 bytes from 00001000.)...\n"
                   "\rReading: 64.0% (64 bytes).\n",
            .err = lost("tovarin_readdata") + twice("readMemory timeout 1!\n") +
                   "'@out.bin' left unchanged; the 64 bytes read are in '@out.bin.partial'\n"
                   "the board left the USB bus; options after '--readmem' were not run\n",
            .counts = {{"CMD_MEM_READ", 3}},
            .with_ram = true,
            .outputs = {{"out.bin.partial", true, 0x1000, 64}},
            .absent = {"out.bin"}},
        // No data and no end follow a begin without reply; the read after it finds the RAM
        // as it was.
        Row{.name = "memory_write_begin_reply_missing",
            .emu_args = {"--withhold", "0x92:1"},
            .tool_args = {"--addr", "0x2000", "--writemem", "@data.bin", "--readmem", "@back.bin"},
            .status = 1,
            .out = "sending '@data.bin' (100 bytes to 00002000.)...\n\rWriting: 0.0% (0 bytes).\n"
                   "getting '@back.bin' (100 bytes from 00002000.)...\n"
                   "\rReading: 100.0% (100 bytes).\n",
            .err = TimedOut + twice("Receive timeout\n"),
            .counts = {{"CMD_MEM_WRITE_BEGIN", 1},
                       {"CMD_MEM_WRITE_DATA", 0},
                       {"CMD_MEM_WRITE_END", 0}},
            .inputs = {{"data.bin", MemoryData}},
            .with_ram = true,
            .outputs = {{"back.bin", true, 0x2000, 100}}},
        // The board stores the second chunk and loses its reply; nothing follows it.
        Row{.name = "memory_write_data_reply_missing",
            .emu_args = {"--withhold", "0x93:2"},
            .tool_args = {"--addr", "0x2000", "--writemem", "@data.bin"},
            .status = 1,
            .out =
                "sending '@data.bin' (100 bytes to 00002000.)...\n\rWriting: 32.0% (32 bytes).\n",
            .err = TimedOut + "Receive timeout\n",
            .counts = {{"CMD_MEM_WRITE_BEGIN", 1},
                       {"CMD_MEM_WRITE_DATA", 2},
                       {"CMD_MEM_WRITE_END", 0}},
            .inputs = {{"data.bin", MemoryData}},
            .with_ram = true,
            .ram_change = [](Image& ram) { store(ram, 0x2000, MemoryData, 64); }},
        // The board never sees the cut second chunk, so its reply is waited for in vain and
        // nothing after it is sent: the RAM holds the first chunk only.
        Row{.name = "memory_write_data_send_cut_short",
            .emu_args = {"--short-send", "0x93:2:20"},
            .tool_args = {"--addr", "0x2000", "--writemem", "@data.bin"},
            .status = 1,
            .out =
                "sending '@data.bin' (100 bytes to 00002000.)...\n\rWriting: 32.0% (32 bytes).\n",
            .err = "tovarin_writedata: short send (20 of 34 bytes)\n" + TimedOut +
                   "Receive timeout\n",
            .counts = {{"CMD_MEM_WRITE_BEGIN", 1},
                       {"CMD_MEM_WRITE_DATA", 1},
                       {"CMD_MEM_WRITE_END", 0}},
            .inputs = {{"data.bin", MemoryData}},
            .with_ram = true,
            .ram_change = [](Image& ram) { store(ram, 0x2000, MemoryData, 32); }},
        Row{.name = "memory_write_end_reply_missing",
            .emu_args = {"--withhold", "0x9f:1"},
            .tool_args = {"--addr", "0x2000", "--writemem", "@data.bin"},
            .status = 1,
            .out = "sending '@data.bin' (100 bytes to 00002000.)...\n"
                   "\rWriting: 100.0% (100 bytes).\n",
            .err = TimedOut,
            .counts = {{"CMD_MEM_WRITE_BEGIN", 1},
                       {"CMD_MEM_WRITE_DATA", 4},
                       {"CMD_MEM_WRITE_END", 1}},
            .inputs = {{"data.bin", MemoryData}},
            .with_ram = true,
            .ram_change = [](Image& ram) { store(ram, 0x2000, MemoryData, 100); }},

        // ---- Device control ----
        Row{.name = "status_reply_missing",
            .emu_args = {"--withhold", "0x00:1"},
            .tool_args = {"--info"},
            .status = 1,
            .out = "status: unreadable\n" + NoCores,
            .err = TimedOut + "Read from flash timeout\n",
            .counts = {{"CMD_FLASH_ACCESS", 1}, {"CMD_FLASH_READ", Slots}}},
        Row{.name = "jtag_slot_reply_missing",
            .emu_args = {"--withhold", "0x08:1"},
            .tool_args = {"--verbose", "--jtagslot", "2", "--jtagslot", "3"},
            .status = 1,
            .out = VerboseOpen + "cmd_set_jtagslot read timeout.\n",
            .err = TimedOut + "setjtagslot COMM ERROR -1\n",
            .counts = {{"CMD_SET_JTAGSLOT", 2}}},
        // Three bytes arrive, without the slot echo: the reply fails as a missing one would.
        Row{.name = "jtag_slot_reply_cut_short",
            .emu_args = {"--short-reply", "0x08:1:3"},
            .tool_args = {"--verbose", "--jtagslot", "2"},
            .status = 1,
            .out = VerboseOpen + "cmd_set_jtagslot read timeout.\n",
            .err = "tovarin_readdata: short reply (3 of 34 bytes)\nsetjtagslot COMM ERROR -1\n",
            .counts = {{"CMD_SET_JTAGSLOT", 1}}},
        Row{.name = "start_core_board_leaves",
            .emu_args = {"--disconnect-after", "3"},
            .tool_args = {"--start", "2", "--jtagslot", "1"},
            .status = 1,
            .out = "",
            .err = lost("tovarin_readdata") + "Receive timeout (tovarin_startcore)\n" +
                   "the board left the USB bus; options after '--start' were not run\n",
            .counts = {{"CMD_START_CORE", 1}, {"CMD_SET_JTAGSLOT", 0}}},
        // The second start cannot be sent to a board in its bootloader; the listing after it
        // is not run.
        Row{.name = "bootloader_send_fails",
            .emu_args = {},
            .tool_args = {"--verbose", "--bootloader", "--bootloader", "--info"},
            .status = 1,
            .out = VerboseOpen + "cmd_start_bootloader failed.\n",
            .err = lost("tovarin_writedata") +
                   "the board left the USB bus; options after '--bootloader' were not run\n",
            .counts = {{"CMD_START_BOOTLOADER", 1}, {"CMD_FLASH_ACCESS", 0}}},

        // ---- Flash reading and the core directory ----
        Row{.name = "flash_read_reply_missing",
            .emu_args = {"--withhold", "0x01:3"},
            .tool_args = {"--readslot", "2", "@slot.bin", "--jtagslot", "1"},
            .status = 1,
            .out = "getting '@slot.bin' (1048576 bytes from 00200000.)...\n"
                   "\rReading Flash: 0.0% (0 bytes).\n",
            .err = TimedOut +
                   "'@slot.bin' left unchanged; the 64 bytes read are in '@slot.bin.partial'\n",
            .counts = {{"CMD_FLASH_SET_READ_ADDR", 1},
                       {"CMD_FLASH_READ", 3},
                       {"CMD_SET_JTAGSLOT", 1}},
            .outputs = {{"slot.bin.partial", false, 2 * SlotBytes, 64}},
            .absent = {"slot.bin"}},
        // The backup that a failed image read was to replace stays byte for byte.
        Row{.name = "failed_image_read_keeps_the_backup",
            .emu_args = {"--withhold", "0x01:3"},
            .tool_args = {"--readimage", "@backup.bin"},
            .status = 1,
            .out = "getting '@backup.bin' (16777216 bytes from 00000000.)...\n"
                   "\rReading Flash: 0.0% (0 bytes).\n",
            .err = TimedOut + "'@backup.bin' left unchanged; the 64 bytes read are in "
                              "'@backup.bin.partial'\n",
            .counts = {{"CMD_FLASH_READ", 3}},
            .inputs = {{"backup.bin", noise(3 * SlotBytes, 25)}},
            .outputs = {{"backup.bin.partial", false, 0, 64}}},
        // Slot 3 holds a core, yet its header cannot be read: listed unreadable, and said so.
        Row{.name = "slot_header_reply_missing",
            .emu_args = {"--withhold", "0x01:4"},
            .tool_args = {"--info"},
            .status = 1,
            .out = StatusLine +
                   cores_with(3, "core  3: unreadable\n")
                       .replace(3 * EmptyLine + 20, EmptyLine,
                                "core  4:                              n/a    8192 bytes\n"),
            .err = TimedOut + "Read from flash timeout\n",
            .counts = {{"CMD_FLASH_SET_READ_ADDR", Slots}, {"CMD_FLASH_READ", Slots}},
            .flash_before =
                [](Image& flash) {
                    put_header(flash, 3, 4096);
                    put_header(flash, 4, 8192);
                }},
        // Lengths of 41 and 1,048,576 are no cores; that is no failure.
        Row{.name = "slot_length_outside_the_core_range",
            .emu_args = {},
            .tool_args = {"--info"},
            .status = 0,
            .out = StatusLine +
                   cores_with(7, "core  7:                              n/a      42 bytes\n"),
            .err = "",
            .counts = {{"CMD_FLASH_READ", Slots}},
            .flash_before =
                [](Image& flash) {
                    put_header(flash, 5, 41);
                    put_header(flash, 6, SlotBytes);
                    put_header(flash, 7, 42);
                }},
        // The tenth unit's reply is lost with the board: the nine before it are kept beside
        // the file, and the listing that follows is not run.
        Row{.name = "flash_read_board_leaves",
            .emu_args = {"--disconnect-after", "14"},
            .tool_args = {"--readslot", "2", "@slot.bin", "--info"},
            .status = 1,
            .out = "getting '@slot.bin' (1048576 bytes from 00200000.)...\n"
                   "\rReading Flash: 0.0% (0 bytes).\n",
            .err = lost("tovarin_readdata") +
                   "'@slot.bin' left unchanged; the 288 bytes read are in '@slot.bin.partial'\n"
                   "the board left the USB bus; options after '--readslot' were not run\n",
            .counts = {{"CMD_FLASH_READ", 10}},
            .outputs = {{"slot.bin.partial", false, 2 * SlotBytes, 9 * 32}},
            .absent = {"slot.bin"}},

        // ---- Flash writing ----
        // Nothing to program: refused in plain words, before any announcement.
        Row{.name = "empty_file_is_refused",
            .emu_args = {},
            .tool_args = {"--flashslot", "2", "@empty.bin", "--jtagslot", "1"},
            .status = 1,
            .out = "",
            .err = "--flashslot: '@empty.bin' is empty\n",
            .counts = {{"CMD_FLASH_ACCESS", 0},
                       {"CMD_FLASH_SET_WRITE_ADDR", 0},
                       {"CMD_FLASH_ERASE_SECTOR", 0},
                       {"CMD_SET_JTAGSLOT", 1}},
            .inputs = {{"empty.bin", {}}}},
        // The board erases the second sector and loses its reply; the third is never asked.
        Row{.name = "erase_reply_missing",
            .emu_args = {"--withhold", "0x03:2"},
            .tool_args = {"--flashslot", "1", "@data.bin"},
            .status = 1,
            .out = "flashing '@data.bin' (131073 bytes to 00100000.)...\n"
                   "\rErasing: 0.0% (0 of 3 sectors).\n",
            .err = TimedOut + "00100000-0012ffff is only partly programmed; program it again\n",
            .counts = {{"CMD_FLASH_ERASE_SECTOR", 2}, {"CMD_FLASH_WRITE", 0}},
            .inputs = {{"data.bin", ThreeSectors}},
            .flash_change = [](Image& flash) { erase(flash, SlotBytes, 2 * SectorBytes); }},
        // The failed erase leaves its sector as it was; only the first is erased. The failure
        // is named after the progress line has been ended.
        Row{.name = "erase_fails",
            .emu_args = {"--fail-erase", "2"},
            .tool_args = {"--flashslot", "1", "@data.bin"},
            .status = 1,
            .out = "flashing '@data.bin' (131073 bytes to 00100000.)...\n"
                   "\rErasing: 0.0% (0 of 3 sectors).\n",
            .err = "tovarin_writeflash: erase of sector 0x0011 failed\n"
                   "00100000-0012ffff is only partly programmed; program it again\n",
            .counts = {{"CMD_FLASH_ERASE_SECTOR", 2}, {"CMD_FLASH_WRITE", 0}},
            .inputs = {{"data.bin", ThreeSectors}},
            .flash_change = [](Image& flash) { erase(flash, SlotBytes, SectorBytes); }},
        // Both sectors erased; the board programs the fourth unit and loses its reply. The
        // slot's first unit, which holds its header, waits for the rest of the slot: the
        // units programmed are the four behind it.
        Row{.name = "write_reply_missing",
            .emu_args = {"--withhold", "0x02:4"},
            .tool_args = {"--flashslot", "1", "@data.bin"},
            .status = 1,
            .out = "flashing '@data.bin' (70000 bytes to 00100000.)...\n"
                   "\rErasing: 50.0% (1 of 2 sectors).\n\rFlashing: 0.0% (0 bytes).\n",
            .err = TimedOut + "Usb ERROR\n" +
                   "00100000-0011ffff is only partly programmed; program it again\n",
            .counts = {{"CMD_FLASH_ERASE_SECTOR", 2}, {"CMD_FLASH_WRITE", 4}},
            .inputs = {{"data.bin", TwoSectors}},
            .flash_change =
                [](Image& flash) {
                    erase(flash, SlotBytes, 2 * SectorBytes);
                    store_from(flash, SlotBytes, TwoSectors, 32, 4 * 32);
                }},
        // The board programs the fourth unit of the core and loses its reply. The slot's
        // header would be written last, so the listing after it shows slot 1 empty, not as a
        // core that is not all there; the range line says to program it again.
        Row{.name = "flashrbf_write_reply_missing_then_info",
            .emu_args = {"--withhold", "0x02:4"},
            .tool_args = {"--flashrbf", "1", "@core.rbf", "--info"},
            .status = 1,
            .out = "flashing '@core.rbf' (70000 bytes to 00100000.)...\n"
                   "\rErasing: 50.0% (1 of 2 sectors).\n\rFlashing: 0.0% (0 bytes).\n" +
                   StatusLine + NoCores,
            .err = TimedOut + "Usb ERROR\n" +
                   "00100000-0011ffff is only partly programmed; program it again\n",
            .counts = {{"CMD_FLASH_ERASE_SECTOR", 2},
                       {"CMD_FLASH_WRITE", 4},
                       {"CMD_FLASH_READ", Slots}},
            .inputs = {{"core.rbf", TwoSectors}},
            .flash_change =
                [](Image& flash) {
                    erase(flash, SlotBytes, 2 * SectorBytes);
                    Image image{0x01, 0x11, 0x73};  // 70,003: the bitstream and the length
                    for (std::size_t i = 0; i + 3 < 5 * 32; ++i) {
                        std::uint8_t reversed = 0;
                        for (int bit = 0; bit < 8; ++bit) {
                            reversed |= ((TwoSectors[i] >> bit) & 1) << (7 - bit);
                        }
                        image.push_back(reversed);
                    }
                    store_from(flash, SlotBytes, image, 32, 4 * 32);
                }},
        // The flash access never reaches the board, which ignores flash commands without it:
        // the programming stops before its first erase with the send's report and no range
        // line, and the next one asks for the flash again and programs its slot.
        Row{.name = "flash_access_send_fails",
            .emu_args = {"--fail-send", "0x07:1"},
            .tool_args = {"--flashslot", "3", "@data.bin", "--flashslot", "4", "@data.bin"},
            .status = 1,
            .out = "flashing '@data.bin' (70000 bytes to 00300000.)...\n"
                   "flashing '@data.bin' (70000 bytes to 00400000.)...\n"
                   "\rErasing: 50.0% (1 of 2 sectors).\n\rFlashing: 100.0% (131072 bytes).\n",
            .err = SendFailed,
            .counts = {{"CMD_FLASH_ACCESS", 1},
                       {"CMD_FLASH_SET_WRITE_ADDR", 1 + 2 + 120},
                       {"CMD_FLASH_ERASE_SECTOR", 2}},
            .inputs = {{"data.bin", TwoSectors}},
            .flash_change =
                [](Image& flash) {
                    erase(flash, 4 * SlotBytes, 2 * SectorBytes);
                    store(flash, 4 * SlotBytes, TwoSectors, TwoSectors.size());
                }},
        // The board leaves after the flash access: the write pointer cannot be set, so
        // nothing is erased.
        Row{.name = "write_pointer_cannot_be_set",
            .emu_args = {"--disconnect-after", "3"},
            .tool_args = {"--flashslot", "1", "@data.bin", "--jtagslot", "1"},
            .status = 1,
            .out = "flashing '@data.bin' (70000 bytes to 00100000.)...\n",
            .err = lost("tovarin_writedata") + "Usb ERROR\n" +
                   "the board left the USB bus; options after '--flashslot' were not run\n",
            .counts = {{"CMD_FLASH_ACCESS", 1},
                       {"CMD_FLASH_SET_WRITE_ADDR", 0},
                       {"CMD_FLASH_ERASE_SECTOR", 0}},
            .inputs = {{"data.bin", TwoSectors}}},
        // The board leaves between the two pointer moves over the erased run: programming
        // stops there rather than go on at the wrong address, and the listing that follows
        // is not run. The slot's first unit waits for the rest of the slot: nothing is
        // programmed, and the header stays erased.
        Row{.name = "board_leaves_while_programming",
            .emu_args = {"--disconnect-after", "6"},
            .tool_args = {"--flashslot", "1", "@data.bin", "--info"},
            .status = 1,
            .out = "flashing '@data.bin' (2000 bytes to 00100000.)...\n"
                   "\rErasing: 0.0% (0 of 1 sectors).\n\rFlashing: 0.8% (544 bytes).\n",
            .err = lost("tovarin_writedata") + "Usb ERROR\n" +
                   "00100000-0010ffff is only partly programmed; program it again\n"
                   "the board left the USB bus; options after '--flashslot' were not run\n",
            .counts = {{"CMD_FLASH_ERASE_SECTOR", 1},
                       {"CMD_FLASH_WRITE", 0},
                       {"CMD_FLASH_SET_WRITE_ADDR", 2}},
            .inputs = {{"data.bin", SkippedRun}},
            .flash_change = [](Image& flash) { erase(flash, SlotBytes, SectorBytes); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal while a slot is being programmed, sent by the emulator once the board has taken the
// 100th unit. The exchange in progress completes, the run names the range to program again,
// and a second run leaves the flash as one whole run would. A closed terminal's SIGHUP does
// what SIGTERM does, and so does the quit key's SIGQUIT; a keystroke delivered twice within
// milliseconds (a terminal and a wrapper both pass it on) is one request.
struct Stopping {
    const char* name;
    std::vector<std::string> signals;  // in the order sent, all at the 100th unit
    // The exit status: 128 and the signal the run took. Two different signals pending at once
    // reach the process lowest number first, whatever order they were sent in, so either may
    // be the one the run ends with; the other is the same request.
    std::vector<int> statuses;
};

class InterruptedProgramming : public EmulatedBoard,
                               public testing::WithParamInterface<Stopping> {};

TEST_P(InterruptedProgramming, NamesTheRangeAndTheNextRunProgramsItWhole) {
    constexpr std::uint32_t Units = 100;
    const Image flash = old_flash();
    write_file(path("flash.img"), flash);
    write_file(path("data.bin"), TwoSectors);
    std::vector<std::string> emulator{"--flash", "@flash.img"};
    for (const std::string& signal : GetParam().signals) {
        emulator.insert(emulator.end(),
                        {"--signal-at", "0x02:" + std::to_string(Units) + ":" + signal});
    }

    const ProcessResult first = run(emulator, {"--flashslot", "1", "@data.bin"});

    EXPECT_THAT(first.status, testing::AnyOfArray(GetParam().statuses));
    EXPECT_EQ(first.err,
              "00100000-0011ffff is only partly programmed; program it again\n"
              "interrupted\n");
    // The erase as far as it drew, on a line of its own, then the 99 units before the one in
    // progress; the line is ended.
    EXPECT_EQ(console_text(first.out),
              expand_names("flashing '@data.bin' (70000 bytes to 00100000.)...\n"
                           "\rErasing: 50.0% (1 of 2 sectors).\n"
                           "\rFlashing: 2.4% (3168 bytes).\n"));
    const std::string first_report = report();
    // The interface was given back before the end, not left to the process's exit.
    EXPECT_THAT(first_report, EndsWith("\ninterface-releases 1\nviolations 0\n"));
    // The signal came with the last unit the board took; none went out after it.
    EXPECT_EQ(report_counts(first_report)["CMD_FLASH_WRITE"], Units);

    // Both sectors were erased before the first unit, those units programmed but the slot's
    // first, whose header waits for the rest of the slot, and nothing outside the range
    // changed.
    Image expected = flash;
    erase(expected, SlotBytes, 2 * SectorBytes);
    store_from(expected, SlotBytes, TwoSectors, 32, Units * 32);
    EXPECT_EQ(first_difference(read_file(path("flash.img")), expected), "");

    const ProcessResult second = run({"--flash", "@flash.img"}, {"--flashslot", "1", "@data.bin"});

    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    erase(expected, SlotBytes, 2 * SectorBytes);
    store(expected, SlotBytes, TwoSectors, TwoSectors.size());
    EXPECT_EQ(first_difference(read_file(path("flash.img")), expected), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedProgramming,
    testing::Values(Stopping{"ctrl_c", {"INT"}, {130}}, Stopping{"closed_terminal", {"HUP"}, {129}},
                    Stopping{"quit_key", {"QUIT"}, {131}},
                    Stopping{"ctrl_c_delivered_twice", {"INT", "INT"}, {130}},
                    Stopping{"term_then_int_at_once", {"TERM", "INT"}, {143, 130}}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal during a slot backup: the backup it was to replace keeps its bytes, the units read
// before the signal are kept beside it, and the temporary file is gone, whichever signal it was
// (SIGQUIT would otherwise dump core and leave the temporary file behind).
TEST_F(EmulatedBoard, InterruptedReadKeepsTheOldFileAndLeavesNoTemporaryOne) {
    const Image flash = old_flash();
    const Image old = noise(5000, 71);
    for (const auto& [signal, status] :
         std::vector<std::pair<std::string, int>>{{"QUIT", 131}, {"TERM", 143}}) {
        SCOPED_TRACE(signal);
        write_file(path("flash.img"), flash);
        write_file(path("backup.bin"), old);
        fs::remove(path("backup.bin.partial"));

        const ProcessResult result =
            run({"--flash", "@flash.img", "--signal-at", "0x01:100:" + signal},
                {"--quiet", "--readslot", "3", "@backup.bin"});

        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.out,
                  expand_names("getting '@backup.bin' (1048576 bytes from 00300000.)...\n"));
        EXPECT_EQ(result.err, expand_names("'@backup.bin' left unchanged; the 3200 bytes read are "
                                           "in '@backup.bin.partial'\ninterrupted\n"));
        EXPECT_EQ(read_file(path("backup.bin")), old);
        EXPECT_TRUE(read_file(path("backup.bin.partial")) ==
                    Image(flash.begin() + 3 * SlotBytes, flash.begin() + 3 * SlotBytes + 3200));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path(""))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"backup.bin", "backup.bin.partial", "flash.img",
                                                   "report.txt"}));
        EXPECT_EQ(report_counts(report())["CMD_FLASH_READ"], 100U);
    }
}

// A reader that stops after 60 bytes closes the tool's standard output: the 300 KB dump runs
// into the closed pipe, and programming and the listing after it still run to their end.
TEST_F(EmulatedBoard, ClosedStandardOutputStopsNothing) {
    const Image flash = old_flash();
    write_file(path("flash.img"), flash);
    write_file(path("data.bin"), TwoSectors);
    const std::vector<std::string> into_head{"bash", "-c",
                                             "\"$@\" | head -c 60; exit ${PIPESTATUS[0]}", "sh"};

    const ProcessResult result = run(
        {"--flash", "@flash.img"},
        {"--len", "0x10000", "--dumpmem", "--flashslot", "3", "@data.bin", "--info"}, into_head);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.size(), 60U);
    EXPECT_TRUE(result.out.starts_with("\rReading: 0.0% (0 bytes).")) << result.out;
    const auto counts = report_counts(report());
    EXPECT_EQ(counts.at("CMD_MEM_READ"), 0x10000U / 32);
    EXPECT_EQ(counts.at("CMD_FLASH_WRITE"), (TwoSectors.size() + 31) / 32);
    EXPECT_EQ(counts.at("CMD_FLASH_READ"), static_cast<std::uint64_t>(Slots));
    Image expected = flash;
    erase(expected, 3 * SlotBytes, 2 * SectorBytes);
    store(expected, 3 * SlotBytes, TwoSectors, TwoSectors.size());
    EXPECT_EQ(first_difference(read_file(path("flash.img")), expected), "");
}

// A healthy run makes exactly the exchanges its actions need, no read or retry besides.
TEST_F(EmulatedBoard, HealthyRunMakesOnlyTheExchangesItNeeds) {
    const Image flash = old_flash();
    write_file(path("flash.img"), flash);
    write_file(path("data.bin"), TwoSectors);
    const ProcessResult result =
        run({"--flash", "@flash.img"}, {"--quiet", "--flashslot", "2", "@data.bin", "--len", "64",
                                        "--dumpflash", "--dumpmem", "--info"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string board_report = report();
    EXPECT_THAT(board_report, EndsWith("\nviolations 0\n"));
    // The status query; one access; the write pointer, two erases, the 2,188 units of the file
    // and 120 pointer moves over the erased fill behind it, and two around the slot's first
    // unit, which is programmed last; a pointer and two units for the flash dump, two memory
    // reads; sixteen pointers and headers.
    const std::map<std::string, std::uint64_t> expected{
        {"CMD_REQUEST_STATUS", 1},
        {"CMD_POLL", 1},
        {"CMD_FLASH_ACCESS", 1},
        {"CMD_FLASH_SET_WRITE_ADDR", 1 + 120 + 2},
        {"CMD_FLASH_ERASE_SECTOR", 2},
        {"CMD_FLASH_WRITE", 2188},
        {"CMD_FLASH_SET_READ_ADDR", 1 + Slots},
        {"CMD_FLASH_READ", 2 + Slots},
        {"CMD_MEM_READ", 2},
        {"packets", 2 + 1 + 123 + 2 + 2188 + 1 + Slots + 2 + Slots + 2}};
    EXPECT_EQ(report_counts(board_report), expected);
}

}  // namespace
