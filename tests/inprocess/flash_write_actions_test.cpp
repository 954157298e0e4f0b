// Whole runs of the flash-programming actions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "flash/core_image.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "tool_fixture.h"

namespace {

// Adds a before-and-after check of the flash to the tool fixture. A test calls old_contents() to
// fill the board with known bytes, runs the tool, and passes the returned vector to
// expect_untouched_outside() with the range the run was allowed to change. A test that needs its
// own board calls use_board() first, because old_contents() fills the board in use at that moment.
class FlashWriteActions : public ToolTest {
  protected:
    // The board's flash outside [begin, end) must not change.
    void expect_untouched_outside(const std::vector<std::uint8_t>& before, std::uint32_t begin,
                                  std::uint32_t end) {
        // begin and end are offsets into the flash, with begin <= end <= its size. The range
        // itself is not looked at, so its contents need a check of their own; with 0 and 0 the
        // second comparison covers the whole flash.
        const auto now = board().flash();
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + begin, before.begin()));
        EXPECT_TRUE(std::equal(now.begin() + end, now.end(), before.begin() + end));
    }

    // Returns the bytes as a vector of its own, which still holds the old data after the run has
    // changed the board. The input files use other seeds than 99, so old data is not mistaken for
    // programmed data.
    std::vector<std::uint8_t> old_contents() {
        // Old data everywhere, so that an erase or a stray write shows.
        const auto old = noise(FlashSize, 99);
        std::copy(old.begin(), old.end(), board().flash().begin());
        return old;
    }

    // Erased flash reads as 0xFF. A size of 0 gives an empty vector, which the erase test needs
    // when no sector was erased.
    static std::vector<std::uint8_t> erased(std::size_t size) {
        return std::vector<std::uint8_t>(size, 0xFF);
    }
};

TEST_F(FlashWriteActions, SlotFileIsProgrammedOverErasedBytes) {
    const auto before = old_contents();
    const auto data = noise(100);
    write_file("f.bin", data);
    const ToolRun run =
        run_tool({"--flashslot", "2", path("f.bin"), "--readslot", "2", path("g.bin")});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(
        run.out.starts_with("flashing '" + path("f.bin") + "' (100 bytes to 00200000.)...\n"));
    auto expected = data;
    // The erase takes the whole sector, so what follows the 100 bytes of the file reads as 0xFF up
    // to 65,536 and not as the old data.
    expected.resize(SectorSize, 0xFF);
    EXPECT_EQ(flash(0x200000, SectorSize), expected);
    expect_untouched_outside(before, 0x200000, 0x210000);
    auto read_back = expected;
    // The other fifteen sectors of the slot were not erased and read back with their old contents.
    read_back.insert(read_back.end(), before.begin() + 0x210000, before.begin() + 0x300000);
    EXPECT_EQ(read_file("g.bin"), read_back);
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 1U);
    EXPECT_TRUE(board().violations().empty());
}

// The failed sector keeps its old bytes (the board erased nothing there), the ones before it
// are erased, nothing is programmed, and the failure is named on a line of its own, followed
// by the whole range the action had begun to erase.
TEST_F(FlashWriteActions, FailedEraseIsNamedAfterTheProgressLine) {
    for (const auto& [nth, sector] : {std::pair{1U, "0x0020"}, std::pair{2U, "0x0021"}}) {
        tovarin_emu::Faults faults;
        faults.failing_erase = nth;
        use_board(faults);
        const auto before = old_contents();
        write_file("f.bin", noise(70000));
        const ToolRun run = run_tool({"--flashslot", "2", path("f.bin"), "--jtagslot", "1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("tovarin_writeflash: erase of sector ") + sector +
                               " failed\n00200000-0021ffff is only partly programmed; program "
                               "it again\n");
        EXPECT_EQ(run.out,
                  "flashing '" + path("f.bin") +
                      "' (70000 bytes to 00200000.)...\n\rErasing: 0.0% (0 of 2 sectors).\n");
        const std::uint32_t erased_bytes = (nth - 1) * SectorSize;
        EXPECT_EQ(flash(0x200000, erased_bytes), erased(erased_bytes));
        expect_untouched_outside(before, 0x200000, 0x200000 + erased_bytes);
        EXPECT_EQ(board().count(CMD_FLASH_WRITE), 0U);
        EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
    }
}

TEST_F(FlashWriteActions, EmptyFileIsRefusedAndTheRunGoesOn) {
    write_file("empty.bin", {});
    const ToolRun run = run_tool({"--flashslot", "2", path("empty.bin"), "--addr", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "--flashslot: '" + path("empty.bin") + "' is empty\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 0U);
}

TEST_F(FlashWriteActions, ImageGoesToAddressZeroAndKeepsTheCurrentAddress) {
    const auto data = noise(100);
    write_file("c.bin", data);
    // --readslot leaves address 0x500000 and length 1048576. --flashimage replaces the length with
    // its 100 bytes, but programs address 0 without making it the current address.
    const ToolRun run =
        run_tool({"--readslot", "5", path("a.bin"), "--flashimage", path("c.bin"), "--dumpflash"});
    EXPECT_NE(run.out.find("flashing '" + path("c.bin") + "' (100 bytes to 00000000.)...\n"),
              std::string::npos);
    auto expected = data;
    expected.resize(SectorSize, 0xFF);
    EXPECT_EQ(flash(0, SectorSize), expected);
    // The dump that follows uses the address of --readslot and the length of --flashimage.
    EXPECT_NE(run.out.find("00500060: "), std::string::npos);
    // 100 bytes are seven lines of 16, the last at offset 0x60.
    EXPECT_EQ(run.out.find("00500070: "), std::string::npos);
}

// What a file holds is judged before anything is sent: a file that cannot be meant for the
// place leaves the whole flash as it was, and the options after it still run.
struct Unfit {
    // Also the suffix of the test's name, so it must be unique in the list and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> words;  // "@name" is a file of the test's directory
    // Written before the run with the given number of bytes; a size of 0 makes an empty file.
    // /dev/zero needs no entry.
    std::vector<std::pair<std::string, std::size_t>> files;  // name, size
    std::string err;                                         // "@name" as in `words`
    std::string out;                                         // announced before the refusal
};

// GoogleTest prints a parameter through this function; without it the struct would be shown as raw
// bytes.
void PrintTo(const Unfit& c, std::ostream* os) {
    *os << c.name;
}

class UnfitFile : public FlashWriteActions, public testing::WithParamInterface<Unfit> {
  protected:
    // Replaces each "@name" with the full path of that file, in option words and expected messages
    // alike. Text without an @, such as /dev/zero, comes back unchanged.
    std::string expand(std::string text) const {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
            std::size_t end = at + 1;
            // A name ends at the first character that is neither alphanumeric nor a dot: in
            // "'@core.rom' holds" it stops at the quote and yields core.rom. The cast is needed
            // because isalnum is undefined for negative char values.
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
                ++end;
            }
            const std::string full = path(text.substr(at + 1, end - at - 1));
            text.replace(at, end - at, full);
            // Continues after the inserted path, so an @ in the directory's own name is not
            // expanded again and the loop ends.
            at += full.size();
        }
        return text;
    }
};

TEST_P(UnfitFile, IsRefusedWithTheFlashUntouched) {
    const auto before = old_contents();
    for (const auto& [name, size] : GetParam().files) {
        write_file(name, noise(size, 7));
    }
    std::vector<std::string> words;
    for (const std::string& word : GetParam().words) {
        words.push_back(expand(word));
    }
    // Added to each case so that the count at the end can tell a refused action from a run that
    // stopped.
    words.insert(words.end(), {"--jtagslot", "1"});

    const ToolRun run = run_tool(words);

    EXPECT_EQ(run.status, 1);
    // Compared in full, so the refusal has to be the only line on the error stream.
    EXPECT_EQ(run.err, expand(GetParam().err));
    EXPECT_EQ(run.out, expand(GetParam().out));
    const auto now = board().flash();
    EXPECT_TRUE(std::equal(now.begin(), now.end(), before.begin()));
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 0U);
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);  // the run went on
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnfitFile,
    testing::Values(
        Unfit{"slot_file_above_a_megabyte",
              {"--flashslot", "2", "@f.bin"},
              {{"f.bin", SlotSize + 1}},
              "--flashslot: '@f.bin' holds more than 1048576 bytes\n",
              ""},
        Unfit{"endless_slot_file",
              {"--flashslot", "2", "/dev/zero"},
              {},
              "--flashslot: '/dev/zero' holds more than 1048576 bytes\n",
              ""},
        Unfit{"image_file_above_16_megabytes",
              {"--flashimage", "@f.bin"},
              {{"f.bin", FlashSize + 1}},
              "--flashimage: '@f.bin' holds more than 16777216 bytes\n",
              ""},
        Unfit{"endless_image_file",
              {"--flashimage", "/dev/zero"},
              {},
              "--flashimage: '/dev/zero' holds more than 16777216 bytes\n",
              ""},
        Unfit{"empty_bitstream",
              {"--flashrbf", "3", "@core.rbf"},
              {{"core.rbf", 0}},
              "--flashrbf: '@core.rbf' holds 0 bytes; a core needs 39 to 1048572 bytes\n",
              ""},
        Unfit{"bitstream_too_short_to_list",
              {"--flashrbf", "3", "@core.rbf", "@core.rom"},
              {{"core.rbf", 38}, {"core.rom", 10}},
              "--flashrbf: '@core.rbf' holds 38 bytes; a core needs 39 to 1048572 bytes\n",
              ""},
        Unfit{"bitstream_that_fills_the_slot",
              {"--flashrbf", "3", "@core.rbf"},
              {{"core.rbf", 1'048'573}},
              "--flashrbf: '@core.rbf' holds 1048573 bytes; a core needs 39 to 1048572 bytes\n",
              ""},
        Unfit{"bitstream_above_the_slot",
              {"--flashrbf", "3", "@core.rbf"},
              {{"core.rbf", 1'048'574}},
              "--flashrbf: '@core.rbf' holds 1048574 bytes; a core needs 39 to 1048572 bytes\n",
              ""},
        Unfit{"rom_that_does_not_fit",
              {"--flashrbf", "3", "@core.rbf", "@core.rom"},
              {{"core.rbf", 1'000'000}, {"core.rom", 100'000}},
              "--flashrbf: '@core.rom' holds 100000 bytes; 48573 fit after the core\n",
              "flashing '@core.rbf' (1000000 bytes to 00300000.)...\n"},
        Unfit{"rom_one_byte_too_long",
              {"--flashrbf", "3", "@core.rbf", "@core.rom"},
              {{"core.rbf", 1'000'000}, {"core.rom", 48'574}},
              "--flashrbf: '@core.rom' holds 48574 bytes; 48573 fit after the core\n",
              "flashing '@core.rbf' (1000000 bytes to 00300000.)...\n"},
        Unfit{"endless_rom",
              {"--flashrbf", "3", "@core.rbf", "/dev/zero"},
              {{"core.rbf", 1000}},
              "--flashrbf: '/dev/zero' holds more than 1047573 bytes; 1047573 fit after the "
              "core\n",
              "flashing '@core.rbf' (1000 bytes to 00300000.)...\n"}),
    [](const auto& info) { return std::string(info.param.name); });

using FlashRbf = FlashWriteActions;

TEST_F(FlashRbf, CoreAndRomBecomeASlotImage) {
    const auto before = old_contents();
    const auto bitstream = noise(368'008, 3);
    const auto rom = noise(16'384, 4);
    write_file("core.rbf", bitstream);
    write_file("core.rom", rom);
    const ToolRun run = run_tool({"--flashrbf", "3", path("core.rbf"), path("core.rom"), "--info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("flashing '" + path("core.rbf") +
                                    "' (368008 bytes to 00300000.)...\n" + "flashing roms from '" +
                                    path("core.rom") + "' (16384 bytes to 00359d8b.)...\n"));
    EXPECT_NE(run.out.find("core  3: " + std::string(29, ' ') + "n/a  368011 bytes\n"),
              std::string::npos);
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 6U);
    const auto image = expected_slot_image(bitstream, rom);
    EXPECT_EQ(flash(0x300000, 6 * SectorSize),
              std::vector<std::uint8_t>(image.begin(), image.begin() + 6 * SectorSize));
    EXPECT_EQ(flash(0x300000, 3), (std::vector<std::uint8_t>{0x05, 0x9D, 0x8B}));
    expect_untouched_outside(before, 0x300000, 0x360000);
    EXPECT_TRUE(board().violations().empty());
}

TEST_F(FlashRbf, OptionAfterTheCoreIsNotTakenForARom) {
    write_file("core.rbf", noise(1000));
    // The ROM is optional, so the word after the core may be a file or the next option. Here
    // --info has to run, and it lists 1000 + 3 bytes.
    const ToolRun run = run_tool({"--flashrbf", "2", path("core.rbf"), "--info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("roms"), std::string::npos);
    EXPECT_NE(run.out.find("core  2: " + std::string(29, ' ') + "n/a    1003 bytes\n"),
              std::string::npos);
}

TEST_F(FlashRbf, RomThatFillsTheRestOfTheSlotIsProgrammedWhole) {
    const auto before = old_contents();
    const auto bitstream = noise(1'000'000);
    const auto rom = noise(48'573, 8);
    write_file("core.rbf", bitstream);
    write_file("rom.bin", rom);
    const ToolRun run = run_tool({"--flashrbf", "2", path("core.rbf"), path("rom.bin")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("(48573 bytes to 002f4243.)"), std::string::npos);
    EXPECT_EQ(flash(0x200000, SlotSize), expected_slot_image(bitstream, rom));
    expect_untouched_outside(before, 0x200000, 0x300000);
}

// A word meant for another option is still the ROM; that it names no file is found before the
// board is opened.
TEST_F(FlashRbf, UnreadableRomEndsTheRunBeforeTheBoard) {
    write_file("core.rbf", noise(1000));
    const ToolRun run = run_tool({"--flashrbf", "2", path("core.rbf"), "123", "--info"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, "error opening: '123'\ntovarctl: '123': No such file or directory\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(board().packets_received(), 0U);
}

TEST_F(FlashRbf, EmptyArgumentIsTakenForARom) {
    write_file("core.rbf", noise(1000));
    // An empty word does not look like an option, so it is used as a file name, and opening it
    // fails as for a missing file. It is not the same as giving no ROM.
    const ToolRun run = run_tool({"--flashrbf", "2", path("core.rbf"), ""});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, "error opening: ''\ntovarctl: '': No such file or directory\n");
}

struct BitstreamSize {
    std::uint32_t size;
    std::string listing;  // the slot's line in --info
    // The 3-byte length is programmed with the bitstream, so this is (size + 3) / 65,536 rounded
    // up.
    std::uint64_t sectors;
};

void PrintTo(const BitstreamSize& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class BitstreamSizes : public FlashRbf, public testing::WithParamInterface<BitstreamSize> {};

TEST_P(BitstreamSizes, DecideTheListingAndTheSectorCount) {
    write_file("core.rbf", noise(GetParam().size));
    const ToolRun run = run_tool({"--flashrbf", "4", path("core.rbf"), "--info"});
    EXPECT_EQ(run.status, 0);
    // The newlines on both sides make the whole line match, not just a part of it.
    EXPECT_NE(run.out.find("\ncore  4: " + GetParam().listing + "\n"), std::string::npos);
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), GetParam().sectors);
}

// 65,533 and 65,534 lie on either side of a sector boundary: with the 3-byte length they make
// 65,536 bytes, one full sector, and 65,537, which needs a second. 39 and 1,048,572 are the
// smallest and largest bitstreams accepted. The byte count is right-aligned, so the spaces before
// it vary.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BitstreamSizes,
    testing::Values(BitstreamSize{39, std::string(29, ' ') + "n/a      42 bytes", 1},
                    BitstreamSize{65'533, std::string(29, ' ') + "n/a   65536 bytes", 1},
                    BitstreamSize{65'534, std::string(29, ' ') + "n/a   65537 bytes", 2},
                    BitstreamSize{1'048'572, std::string(29, ' ') + "n/a 1048575 bytes", 16}));

TEST_F(FlashRbf, BitstreamTooLargeForTheSlotIsRefused) {
    const auto before = old_contents();
    for (const std::uint32_t size : {MaxBitstreamSize + 1, SlotSize + 1000}) {
        write_file("core.rbf", noise(size));
        const ToolRun run = run_tool({"--flashrbf", "1", path("core.rbf"), "--addr", "0"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(path("core.rbf") + "' holds "), std::string::npos);
        // One rule and one message for a bitstream too long to list and one too long to fit.
        EXPECT_NE(run.err.find("; a core needs 39 to 1048572 bytes"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 0U);
    expect_untouched_outside(before, 0, 0);
}

}  // namespace

// Once the first erase has gone out, every way a programming action can stop before its last
// write names the whole range it leaves half-programmed, after the failure's own lines; a
// failure before the first erase leaves the flash as it was and says nothing of a range.
struct Stop {
    const char* name;
    tovarin_emu::Faults faults;
    std::vector<std::string> words;  // "@name" is a file of the test's directory
    // May start in the middle of a line: the cases with a failing send leave out what comes before
    // LIBUSB_ERROR_IO.
    std::string err_tail;            // how the error stream ends, pointers masked
    bool range_named;                // false: the whole flash is as it was, too
};

void PrintTo(const Stop& c, std::ostream* os) {
    *os << c.name;
}

// nth counts packets with this opcode, starting at 1: withheld(CMD_FLASH_ERASE_SECTOR, 2) lets the
// first erase be answered and leaves the second without a reply.
tovarin_emu::Faults withheld(std::uint8_t opcode, std::uint32_t nth) {
    tovarin_emu::Faults faults;
    faults.withhold.push_back({opcode, nth});
    return faults;
}

// For CMD_FLASH_SET_WRITE_ADDR the number decides the outcome: the first move comes before the
// erases and leaves the flash as it was, the second comes after them and leaves a range to name.
tovarin_emu::Faults failing_send(std::uint8_t opcode, std::uint32_t nth) {
    tovarin_emu::Faults faults;
    faults.failed_sends.push_back({opcode, nth});
    return faults;
}

// Cuts the reply to 10 bytes, where the full reply to a write has 34.
tovarin_emu::Faults short_reply(std::uint8_t opcode, std::uint32_t nth) {
    tovarin_emu::Faults faults;
    faults.short_replies.push_back({opcode, nth, 10});
    return faults;
}

// Counts packets of all kinds, not those of one opcode. In --flashslot 2 the first erase is packet
// 5, so 3 makes the board leave before it and 5 right after it.
tovarin_emu::Faults leaving_after(std::uint64_t packets) {
    tovarin_emu::Faults faults;
    faults.disconnect_after = packets;
    return faults;
}

// 70000 bytes, or 70003 with a core's length, round up to two sectors of slot 2, with 0x21ffff as
// the last byte. The range is that of the whole action and does not shrink to the part left
// undone.
const std::string SlotTwoLine = "00200000-0021ffff is only partly programmed; program it again\n";

class ProgrammingStop : public FlashWriteActions, public testing::WithParamInterface<Stop> {};

TEST_P(ProgrammingStop, NamesTheRangeOnlyOnceTheFirstEraseWentOut) {
    const Stop& c = GetParam();
    // The faults go in before old_contents(), so that the board it fills is the one the run will
    // use.
    use_board(c.faults);
    const auto before = old_contents();
    write_file("f.bin", noise(70000, 8));
    write_file("core.rbf", noise(70000, 9));
    std::vector<std::string> words;
    for (const std::string& word : c.words) {
        // Only an @ at the start of a word counts here, unlike in UnfitFile::expand(), which also
        // looks inside the text.
        words.push_back(word.starts_with('@') ? path(word.substr(1)) : word);
    }

    const ToolRun run = run_tool(words);

    EXPECT_EQ(run.status, 1);
    // libusb's messages carry pointers that change from run to run, so they are replaced by PTR
    // before the comparison.
    EXPECT_THAT(mask_pointers(run.err), testing::EndsWith(c.err_tail));
    // The range line comes once, and never without an erase.
    const std::size_t lines = [&] {
        std::size_t count = 0;
        // Counts the hits instead of testing for one, so a range reported twice fails too. The
        // search resumes one character after the last hit, which lets it reach the end.
        for (std::size_t at = run.err.find("partly"); at != std::string::npos;
             at = run.err.find("partly", at + 1)) {
            ++count;
        }
        return count;
    }();
    EXPECT_EQ(lines, c.range_named ? 1U : 0U);
    if (!c.range_named) {
        // With no erase sent, even the two sectors meant for the file must hold the old data; the
        // check after this block leaves those two out.
        EXPECT_TRUE(flash(0, FlashSize) == before);
    }
    expect_untouched_outside(before, 0x200000, 0x220000);
    EXPECT_TRUE(board().violations().empty());
}

// What a read reports once the board is gone, written with the pointers already masked.
const std::string Lost =
    "tovarin_readdata: ctx:PTR dev:PTR hdl:PTR (-4) LIBUSB_ERROR_NO_DEVICE - No such device (it "
    "may have been disconnected)\n";
const std::string WriteTimedOut =
    "tovarin_readdata: ctx:PTR dev:PTR hdl:PTR (-7) LIBUSB_ERROR_TIMEOUT - Operation timed out\n";

// Packets of --flashslot 2: the status query 2, the access 3, the pointer 4, the erases 5 and
// 6, then the writes.
INSTANTIATE_TEST_SUITE_P(
    Failures, ProgrammingStop,
    testing::Values(
        Stop{"write_without_a_reply",
             withheld(CMD_FLASH_WRITE, 2),
             {"--flashslot", "2", "@f.bin"},
             WriteTimedOut + "Usb ERROR\n" + SlotTwoLine,
             true},
        Stop{"short_reply_to_a_write",
             short_reply(CMD_FLASH_WRITE, 5),
             {"--flashslot", "2", "@f.bin"},
             "tovarin_readdata: short reply (10 of 34 bytes)\nUsb ERROR\n" + SlotTwoLine,
             true},
        Stop{"write_pointer_moved_mid_way_fails",
             failing_send(CMD_FLASH_SET_WRITE_ADDR, 2),
             {"--flashrbf", "2", "@core.rbf"},
             "LIBUSB_ERROR_IO - Input/output error\nUsb ERROR\n" + SlotTwoLine,
             true},
        // The board never saw it, but a send that fails may have reached it: the range counts.
        Stop{"first_erase_send_fails",
             failing_send(CMD_FLASH_ERASE_SECTOR, 1),
             {"--flashslot", "2", "@f.bin"},
             "LIBUSB_ERROR_IO - Input/output error\n" + WriteTimedOut + SlotTwoLine,
             true},
        Stop{"second_erase_without_a_reply",
             withheld(CMD_FLASH_ERASE_SECTOR, 2),
             {"--flashslot", "2", "@f.bin"},
             WriteTimedOut + SlotTwoLine,
             true},
        Stop{"board_leaves_during_the_erases",
             leaving_after(5),
             {"--flashslot", "2", "@f.bin", "--info"},
             Lost + SlotTwoLine +
                 "the board left the USB bus; options after '--flashslot' were not run\n",
             true},
        // Before the first erase: nothing changed, nothing to program again.
        Stop{"flash_access_send_fails",
             failing_send(CMD_FLASH_ACCESS, 1),
             {"--flashslot", "2", "@f.bin"},
             "LIBUSB_ERROR_IO - Input/output error\n",
             false},
        Stop{"write_pointer_before_the_erase_fails",
             failing_send(CMD_FLASH_SET_WRITE_ADDR, 1),
             {"--flashslot", "2", "@f.bin"},
             "LIBUSB_ERROR_IO - Input/output error\nUsb ERROR\n",
             false},
        Stop{"board_leaves_before_the_erase",
             leaving_after(3),
             {"--flashslot", "2", "@f.bin", "--info"},
             "Usb ERROR\nthe board left the USB bus; options after '--flashslot' were not run\n",
             false}),
    [](const auto& info) { return std::string(info.param.name); });

// The last write went out: a read-back that differs is the verify's to name, not a range to
// program again.
TEST_F(FlashWriteActions, VerifyFailureAfterTheLastWriteNamesNoRange) {
    tovarin_emu::Faults faults;
    // Damages the byte at offset 16 of the file, 0x200000 + 0x10, as it is programmed. No transfer
    // fails, so it takes the read-back of --verify to notice it.
    faults.corrupt_write = 0x200010;
    use_board(faults);
    write_file("f.bin", noise(100, 2));
    const ToolRun run = run_tool({"--verify", "--flashslot", "2", path("f.bin")});
    EXPECT_EQ(run.status, 1);
    // Only the start is fixed: the address has to be that of the damaged byte, which also shows
    // that the bytes before it compared equal.
    EXPECT_THAT(run.err, testing::StartsWith("verify failed at 00200010"));
    EXPECT_EQ(run.err.find("partly"), std::string::npos);
}
