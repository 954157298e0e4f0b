// Whole runs of the slot operations that program nothing: --eraseslot, --compareslot,
// --comparerbf and --makeslot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board_layout.h"
#include "tool_fixture.h"
#include "usb_id_line.h"

namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Checks erasing a slot, comparing it with files and building a slot image, by whole runs against
// a board model. The fixture prepares a bitstream, a ROM and the image expected of them, and
// board_with_core puts that image into slot 3 of a flash otherwise full of noise. Tests keep a
// copy of the flash, run the tool, then compare streams, status, packet counts, flash and files.
// Two parameterized suites cover slots that differ and command lines that are refused. A test that
// needs faults must call use_board before board_with_core, since the former replaces the board.
constexpr std::uint32_t Slot3 = 0x300000;
// A core of three sectors: 150,003 bytes of header and bitstream, 10,000 of ROM behind them.
constexpr std::uint32_t CoreSectors = 3 * SectorBytes;

class SlotOperations : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        bitstream_ = noise(150'000, 7);
        rom_ = noise(10'000, 8);
        // Built by the test's own helper and not by the tool, so that it can serve as the expected
        // value for --makeslot as well as for the compares.
        image_ = expected_slot_image(bitstream_, rom_, CoreSectors);
        write_file("core.rbf", bitstream_);
        write_file("core.rom", rom_);
        // The raw form of the same image: what --flashslot would pad to the same sectors.
        write_file("s.bin", {image_.begin(), image_.begin() + 160'003});
    }

    // Old bytes everywhere, slot 3 holding the core; the whole flash as it then is.
    std::vector<std::uint8_t> board_with_core() {
        // 0x1000000 bytes are the whole flash, 16 slots of 0x100000. The returned copy lets a test
        // tell afterwards whether anything changed.
        auto contents = noise(0x1000000, 99);
        // Covers the first three sectors of the slot only. The thirteen behind them stay noise, so
        // a compare that ran on past the core's sectors would report a difference.
        std::copy(image_.begin(), image_.end(), contents.begin() + Slot3);
        std::copy(contents.begin(), contents.end(), board().flash().begin());
        return contents;
    }

    std::vector<std::uint8_t> whole_flash() { return flash(0, 0x1000000); }

    std::vector<std::uint8_t> bitstream_;
    std::vector<std::uint8_t> rom_;
    std::vector<std::uint8_t> image_;
};

TEST_F(SlotOperations, MatchingSlotReadsExactlyTheCoresSectorsAndWritesNothing) {
    const auto before = board_with_core();
    const ToolRun run = run_tool({"--quiet", "--compareslot", "3", path("s.bin"), "--comparerbf",
                                  "3", path("core.rbf"), path("core.rom")});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, IsEmpty());
    EXPECT_EQ(run.out, "slot 3 matches '" + path("s.bin") + "' (196608 bytes)\nslot 3 matches '" +
                           path("core.rbf") + "' (196608 bytes)\n");
    // 196,608 bytes are 6,144 units, for each option; one flash access for the run.
    EXPECT_EQ(board().count(CMD_FLASH_READ), 2 * 6144U);
    // One per option: the read pointer is set at the start of each compare and not again for every
    // unit.
    EXPECT_EQ(board().count(CMD_FLASH_SET_READ_ADDR), 2U);
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 1U);
    // The counts are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR) + board().count(CMD_FLASH_WRITE) +
                  board().count(CMD_FLASH_SET_WRITE_ADDR),
              0U);
    EXPECT_EQ(whole_flash(), before);
    EXPECT_TRUE(board().violations().empty());
}

struct Spoilt {
    const char* name;
    // The lowest offset has to come first, because the test takes front() as the place of the
    // first difference.
    std::vector<std::uint32_t> offsets;  // into the slot; each byte gets 0x5A flipped
    const char* address;                 // the first difference as the message shows it
    // Has to equal the number of offsets, since each flipped byte differs from the file.
    std::uint32_t differing;
    friend void PrintTo(const Spoilt& c, std::ostream* os) { *os << c.name; }
};

class DifferingSlot : public SlotOperations, public testing::WithParamInterface<Spoilt> {};

// Both options name the first difference with the byte each side holds; the run goes on.
TEST_P(DifferingSlot, NamesTheFirstDifferenceAndFails) {
    board_with_core();
    for (const std::uint32_t offset : GetParam().offsets) {
        // Flipping with a value other than zero always changes the byte, whatever the image holds
        // there. The offset 80,000 is 0x13880, so it lands at 0x313880.
        board().flash()[Slot3 + offset] ^= 0x5A;
    }
    const std::uint32_t first = GetParam().offsets.front();
    // The --jtagslot at the end is there to show that options after a failed compare still run;
    // its packet is counted below.
    const ToolRun run = run_tool({"--quiet", "--compareslot", "3", path("s.bin"), "--comparerbf",
                                  "3", path("core.rbf"), path("core.rom"), "--jtagslot", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, IsEmpty());
    char bytes[64];
    // For the last padding byte this gives "file ff, flash a5", although s.bin itself ends long
    // before that offset: the file side is the padded image.
    std::snprintf(bytes, sizeof bytes, "file %02x, flash %02x (%u bytes differ)\n", image_[first],
                  image_[first] ^ 0x5A, GetParam().differing);
    const std::string at = std::string(" at ") + GetParam().address + ": " + bytes;
    // Both options compare against the same image, so the place, the two bytes and the count are
    // the same text in both lines.
    EXPECT_EQ(run.err, "slot 3 differs from '" + path("s.bin") + "'" + at +
                           "slot 3 differs from '" + path("core.rbf") + "'" + at);
    // As many reads as for a matching slot: the compare does not stop at the first difference,
    // because the message also gives the number of differing bytes.
    EXPECT_EQ(board().count(CMD_FLASH_READ), 2 * 6144U);
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
}

// 80,000 divided by 65,536 falls in the second of the three sectors; CoreSectors - 1 is 0x2ffff,
// the last byte compared.
INSTANTIATE_TEST_SUITE_P(
    Places, DifferingSlot,
    testing::Values(Spoilt{"header", {0}, "00300000", 1},
                    Spoilt{"middle_sector", {80'000}, "00313880", 1},
                    // The 0xFF behind the ROM is part of what programming would leave.
                    Spoilt{"padding_at_the_end", {CoreSectors - 1}, "0032ffff", 1},
                    Spoilt{"two_places", {80'000, CoreSectors - 1}, "00313880", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlotOperations, CompareFailsWithTheReadThatGotNoReply) {
    // Fresh board first, contents second: in the other order the core would go into a board that
    // is then replaced.
    use_board(withholding(CMD_FLASH_READ, 3));
    board_with_core();
    const ToolRun run = run_tool({"--quiet", "--comparerbf", "3", path("core.rbf")});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_EQ(mask_pointers(run.err),
              "tovarin_readdata: ctx:PTR dev:PTR hdl:PTR (-7) LIBUSB_ERROR_TIMEOUT - Operation "
              "timed out\n");
    // The third read is the one left unanswered, so this shows that it is neither repeated nor
    // followed by another.
    EXPECT_EQ(board().count(CMD_FLASH_READ), 3U);
}

TEST_F(SlotOperations, EraseClearsTheSixteenSectorsOfTheSlotOnly) {
    auto expected = board_with_core();
    // The whole slot and not just the core's three sectors: 1,048,576 bytes are the 16 erases
    // counted below.
    std::fill_n(expected.begin() + Slot3, SlotBytes, 0xFF);
    // Options run in the order given, so --info already sees the erased slot and reports it as
    // empty.
    const ToolRun run = run_tool({"--quiet", "--eraseslot", "3", "--info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, IsEmpty());
    EXPECT_THAT(run.out, testing::StartsWith("erased slot 3 (00300000-003fffff)\n"));
    EXPECT_THAT(run.out, HasSubstr("core  3: empty\n"));
    // Everything outside slot 3 is noise, so an erase that strayed into a neighbouring slot would
    // show here.
    EXPECT_EQ(whole_flash(), expected);
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 16U);
    // The erase command names its own sector; the write pointer is never needed.
    EXPECT_EQ(board().count(CMD_FLASH_SET_WRITE_ADDR), 0U);
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 1U);
    EXPECT_EQ(board().count(CMD_FLASH_READ), 16U);  // the headers of --info only
}

TEST_F(SlotOperations, VerifyAfterEraseReadsTheSlotBackOnce) {
    board_with_core();
    // Slot 15 is the last one and ends on the final byte of the flash, 0xffffff.
    const ToolRun run = run_tool({"--quiet", "--verify", "--eraseslot", "15"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, IsEmpty());
    EXPECT_EQ(run.out, "erased slot 15 (00f00000-00ffffff)\nverified 1048576 bytes at 00f00000\n");
    // 1,048,576 bytes in units of 32 are 32,768 reads, so the slot is read once and no more.
    EXPECT_EQ(board().count(CMD_FLASH_READ), 32768U);
    EXPECT_EQ(board().count(CMD_FLASH_SET_READ_ADDR), 1U);
    EXPECT_EQ(flash(0xF00000, SlotBytes), std::vector<std::uint8_t>(SlotBytes, 0xFF));
}

// The failed sector keeps its bytes, the ones before it are erased, the range is named, and
// the options after it still run.
TEST_F(SlotOperations, EraseThatFailsPartWayNamesTheSlotToEraseAgain) {
    tovarin_emu::Faults faults;
    // Slot 3 begins at sector 0x30, so the fifth erase is sector 0x34, the one the message names.
    faults.failing_erase = 5;
    use_board(faults);
    auto expected = board_with_core();
    // The four sectors before the failing one, 0x30 to 0x33, are gone; from 0x34 on the old bytes
    // remain, in the rest of the slot too.
    std::fill_n(expected.begin() + Slot3, 4 * SectorBytes, 0xFF);
    const ToolRun run = run_tool({"--eraseslot", "3", "--jtagslot", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tovarin_eraseflash: erase of sector 0x0034 failed\n"
              "00300000-003fffff is only partly erased; erase it again\n");
    EXPECT_THAT(run.out, Not(HasSubstr("erased slot")));
    EXPECT_EQ(whole_flash(), expected);
    // The failing erase is counted too, so it is not tried again and the eleven sectors after it
    // are not attempted.
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 5U);
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
}

TEST_F(SlotOperations, MakeslotWorksWithNoBoardOnTheBus) {
    // The base SetUp has already plugged a board in; the empty device list below has to be in
    // place before the run.
    process_.restart();
    fake_usb::script().devices.clear();  // nothing on the bus at all
    const ToolRun run =
        run_tool({"--verbose", "--quiet", "--makeslot", path("out.bin"), path("core.rbf"),
                  path("core.rom"), "--makeslot", path("bare.bin"), path("core.rbf")});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, IsEmpty());
    EXPECT_EQ(run.out, "wrote the slot image of '" + path("core.rbf") + "' to '" + path("out.bin") +
                           "' (196608 bytes)\nwrote the slot image of '" + path("core.rbf") +
                           "' to '" + path("bare.bin") + "' (196608 bytes)\n");
    EXPECT_EQ(read_file("out.bin"), image_);
    // Without the ROM, 150,003 bytes still need three sectors, which is why both messages give the
    // same size.
    EXPECT_EQ(read_file("bare.bin"), expected_slot_image(bitstream_, {}, CoreSectors));
    EXPECT_THAT(run.calls, IsEmpty());  // not even the library was opened
}

// Earlier slot images, as --makeslot and --readslot wrote them, are replaced whole.
TEST_F(SlotOperations, MakeslotReplacesAnEarlierSlotImage) {
    // Each case makes old.bin in a different way with the tool itself, then has --makeslot write
    // over it. The three contents are an image smaller than the new one, a slot programmed with a
    // core and a ROM, and a slot holding nothing but 0xFF.
    struct Earlier {
        const char* name;
        std::vector<std::string> words;  // what made old.bin
    };
    write_file("small.rbf", rbf_like(1000, 12));
    for (const Earlier& e : {
             Earlier{"an image of one sector", {"--makeslot", path("old.bin"), path("small.rbf")}},
             Earlier{"a programmed slot read back",
                     {"--quiet", "--flashrbf", "5", path("small.rbf"), path("core.rom"),
                      "--readslot", "5", path("old.bin")}},
             Earlier{"an erased slot read back",
                     {"--quiet", "--eraseslot", "6", "--readslot", "6", path("old.bin")}},
         }) {
        SCOPED_TRACE(e.name);
        // A fresh board for each case, so that a slot programmed or erased in one does not reach
        // the next.
        use_board({});
        // Without this the first case's --makeslot, or a --readslot, would itself meet a file from
        // the pass before it.
        std::filesystem::remove(path("old.bin"));
        const ToolRun earlier = run_tool(e.words);
        // A failure here means the old file was never made, and the run below would then prove
        // nothing about replacing one.
        ASSERT_EQ(earlier.status, 0) << earlier.err;
        ASSERT_TRUE(exists("old.bin"));
        const ToolRun run =
            run_tool({"--makeslot", path("old.bin"), path("core.rbf"), path("core.rom")});
        EXPECT_EQ(run.status, 0) << run.err;
        // Compares the length as well as the bytes, so a tail left over from a longer old file
        // would fail.
        EXPECT_EQ(read_file("old.bin"), image_);
    }
}

TEST_F(SlotOperations, AnyOtherActionBesideMakeslotOpensTheBoard) {
    process_.restart();
    fake_usb::script().devices.clear();
    // One --addr beside --makeslot is enough to need a board, whereas --verbose and --quiet in the
    // test above are not.
    const ToolRun run = run_tool({"--makeslot", path("out.bin"), path("core.rbf"), "--addr", "0"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, "No Tovarin found on Bus\ninitialization failed.\n" + looked_for_line());
    // Opening the board comes before the options run, so its failure leaves the image unwritten.
    EXPECT_FALSE(exists("out.bin"));
}

struct Refusal {
    const char* name;
    std::vector<std::string> words;  // "@x" names a file in the test's folder
    // In the cases below, -1 goes with a bad slot number or a file that cannot be opened, and 1
    // with a file refused for its size, its content or for being named twice.
    int status;
    std::string err;  // with "@x" for the file's path
    friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class RefusedSlotOperation : public SlotOperations, public testing::WithParamInterface<Refusal> {
  protected:
    // Replaces each "@name" by the path of that file in the test's folder. A name ends at a quote,
    // a space or the end of the text, so "'@none.bin': No such file" keeps its quote and what
    // follows. The search starts again from the front after each replacement, so the paths must
    // not contain an '@' themselves.
    std::string expand(std::string text) const {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
            const std::size_t end = std::min(text.find_first_of("' ", at), text.size());
            text.replace(at, end - at, path(text.substr(at + 1, end - at - 1)));
        }
        return text;
    }
};

// Nothing is read from or written to the flash, no output file appears, and every file keeps
// its bytes.
TEST_P(RefusedSlotOperation, TouchesNeitherTheFlashNorAFile) {
    // 38 bytes are one short of the smallest bitstream accepted, and big.bin below is one byte
    // longer than a slot.
    write_file("tiny.rbf", pattern(38));
    write_file("big.bin", pattern(SlotBytes + 1));
    write_file("empty.bin", {});
    // After 150,003 bytes of header and bitstream a slot has 898,573 left, the number in the
    // refusal, so a ROM of a full slot cannot fit.
    write_file("huge.rom", pattern(SlotBytes));
    write_file("two_slots.bin", pattern(2 * SlotBytes));
    write_file("old_image.bin", expected_slot_image(noise(100, 3), {}, SectorBytes));
    // Bitstreams of whole sectors, beginning with 0xFF as real ones do.
    write_file("k64.rbf", rbf_like(SectorBytes, 13));
    write_file("k1024.rbf", rbf_like(SlotBytes, 14));
    const auto before = board_with_core();
    // Taken after the last input file is written, so a name that turns up later comes from the
    // run.
    const auto files_before = files();
    std::map<std::string, std::vector<std::uint8_t>> contents_before;
    for (const std::string& name : files_before) {
        contents_before[name] = read_file(name);
    }
    std::vector<std::string> words{"--quiet"};
    for (const std::string& word : GetParam().words) {
        words.push_back(expand(word));
    }
    const ToolRun run = run_tool(words);
    EXPECT_EQ(run.status, GetParam().status);
    // Some refusals are followed by the usage text, which is cut off here. When there is none,
    // find returns npos and substr keeps the whole of stderr.
    EXPECT_EQ(run.err.substr(0, run.err.find("usage:")), expand(GetParam().err));
    // This also covers the case with a valid --eraseslot ahead of the bad --makeslot: a missing
    // input file stops the run before the first option acts.
    EXPECT_EQ(board().count(CMD_FLASH_READ) + board().count(CMD_FLASH_ERASE_SECTOR), 0U);
    EXPECT_EQ(whole_flash(), before);
    EXPECT_EQ(files(), files_before);
    for (const auto& [name, bytes] : contents_before) {
        EXPECT_EQ(read_file(name), bytes) << name;
    }
}

// The slot limits are probed with 16, the first number beyond the last slot, in decimal and as
// 0x10; the message repeats the number as it was typed. The cases with one file in two roles check
// that the clash is refused before either file is opened for writing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSlotOperation,
    testing::Values(
        Refusal{"erase_slot_16",
                {"--eraseslot", "16"},
                -1,
                "tovarctl: --eraseslot: no slot 16; the flash has slots 0 to 15\n"},
        Refusal{"compare_slot_not_a_number",
                {"--compareslot", "three", "@s.bin"},
                -1,
                "tovarctl: --compareslot: 'three' is not a number\n"},
        Refusal{"comparerbf_slot_0x10",
                {"--comparerbf", "0x10", "@core.rbf"},
                -1,
                "tovarctl: --comparerbf: no slot 0x10; the flash has slots 0 to 15\n"},
        Refusal{"compare_missing_file",
                {"--compareslot", "3", "@none.bin"},
                -1,
                "error opening: '@none.bin'\ntovarctl: '@none.bin': No such file or directory\n"},
        Refusal{"comparerbf_missing_rom",
                {"--comparerbf", "3", "@core.rbf", "@none.rom"},
                -1,
                "error opening: '@none.rom'\ntovarctl: '@none.rom': No such file or directory\n"},
        Refusal{"compare_file_beyond_the_slot",
                {"--compareslot", "3", "@big.bin"},
                1,
                "--compareslot: '@big.bin' holds more than 1048576 bytes\n"},
        Refusal{"compare_empty_file",
                {"--compareslot", "3", "@empty.bin"},
                1,
                "--compareslot: '@empty.bin' is empty\n"},
        Refusal{"comparerbf_bitstream_too_short",
                {"--comparerbf", "3", "@tiny.rbf"},
                1,
                "--comparerbf: '@tiny.rbf' holds 38 bytes; a core needs 39 to 1048572 bytes\n"},
        Refusal{"makeslot_rom_that_does_not_fit",
                {"--makeslot", "@out.bin", "@core.rbf", "@huge.rom"},
                1,
                "--makeslot: '@huge.rom' holds 1048576 bytes; 898573 fit after the core\n"},
        Refusal{"makeslot_missing_core",
                {"--makeslot", "@out.bin", "@none.rbf"},
                -1,
                "error opening: '@none.rbf'\ntovarctl: '@none.rbf': No such file or directory\n"},
        // The output name last, as cp has it: the first name is the bitstream, not an image.
        Refusal{"makeslot_over_a_bitstream",
                {"--makeslot", "@core.rbf", "@core.rom", "@s.bin"},
                1,
                "--makeslot: '@core.rbf' exists and is not a slot image; choose another name\n"},
        // The third name, taken for the ROM, is looked at before anything runs.
        Refusal{"makeslot_in_cp_order_to_a_new_name",
                {"--eraseslot", "3", "--makeslot", "@core.rbf", "@core.rom", "@out.bin"},
                -1,
                "error opening: '@out.bin'\ntovarctl: '@out.bin': No such file or directory\n"},
        // In cp's order too, with a bitstream of whole sectors: its content says it is none.
        Refusal{"makeslot_over_a_bitstream_of_one_sector",
                {"--makeslot", "@k64.rbf", "@core.rom", "@old_image.bin"},
                1,
                "--makeslot: '@k64.rbf' exists and is not a slot image; choose another name\n"},
        Refusal{"makeslot_over_a_bitstream_of_a_slot",
                {"--makeslot", "@k1024.rbf", "@core.rbf"},
                1,
                "--makeslot: '@k1024.rbf' exists and is not a slot image; choose another name\n"},
        Refusal{"makeslot_over_an_empty_file",
                {"--makeslot", "@empty.bin", "@core.rbf"},
                1,
                "--makeslot: '@empty.bin' exists and is not a slot image; choose another name\n"},
        Refusal{"makeslot_over_more_than_a_slot",
                {"--makeslot", "@two_slots.bin", "@core.rbf"},
                1,
                "--makeslot: '@two_slots.bin' exists and is not a slot image; choose another "
                "name\n"},
        Refusal{"makeslot_bitstream_is_the_output",
                {"--makeslot", "@old_image.bin", "@old_image.bin"},
                1,
                "--makeslot: the bitstream '@old_image.bin' is the output file '@old_image.bin'; "
                "choose another name\n"},
        Refusal{"makeslot_rom_is_the_output",
                {"--makeslot", "@old_image.bin", "@core.rbf", "@old_image.bin"},
                1,
                "--makeslot: the ROM '@old_image.bin' is the output file '@old_image.bin'; choose "
                "another name\n"},
        Refusal{
            "flashrbf_bitstream_is_the_rom",
            {"--flashrbf", "3", "@core.rbf", "@core.rbf"},
            1,
            "--flashrbf: the bitstream '@core.rbf' and the ROM '@core.rbf' are the same file\n"},
        Refusal{"comparerbf_bitstream_is_the_rom",
                {"--comparerbf", "3", "@core.rom", "@core.rom"},
                1,
                "--comparerbf: the bitstream '@core.rom' and the ROM '@core.rom' are the same "
                "file\n"},
        Refusal{
            "makeslot_into_a_missing_folder",
            {"--makeslot", "@no/out.bin", "@core.rbf"},
            -1,
            "error opening: '@no/out.bin'\ntovarctl: '@no/out.bin': No such file or directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
