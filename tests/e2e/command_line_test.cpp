// The real tovarctl refusing what it cannot mean, seen from the board's side: a refused command
// line reaches the board with no packet, a refused file erases nothing, and --verify reads back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace e2e;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// One command line and the refusal it must bring. `err` is compared whole, so a second message or
// a changed word fails the case.
struct RefusedLine {
    const char* name;
    std::vector<std::string> tool_args;
    // Compared as it stands: unlike the file cases further down, these texts do not pass through
    // expand_names, so an "@name" here would not be replaced.
    std::string err;
    bool usage;  // the usage text follows the line
    friend void PrintTo(const RefusedLine& c, std::ostream* os) { print_case_name(c, os); }
};

class RefusedCommandLine : public EmulatedBoard, public testing::WithParamInterface<RefusedLine> {};

TEST_P(RefusedCommandLine, ReachesTheBoardWithNoPacket) {
    // The input files exist, so a refusal can only come from the command line itself and not from
    // a file that cannot be opened.
    write_file(path("core.rbf"), pattern(1000));
    write_file(path("f.bin"), pattern(1000));
    const ProcessResult result = run({}, GetParam().tool_args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, GetParam().err);
    if (GetParam().usage) {
        EXPECT_THAT(result.out, StartsWith("tovarctl (beta "));
    } else {
        // Nothing at all may be printed, which also shows that no action announced itself before
        // the refusal.
        EXPECT_EQ(result.out, "");
    }
    // Even one packet fails the case. Where --info stands before the faulty option, this proves
    // that the whole line is judged before its first action runs. StartsWith also keeps a count
    // such as 10 from matching by its last digit.
    EXPECT_THAT(report(), StartsWith("packets 0\n"));
}

// Values that cannot be used get one line and no usage text; an unknown, misplaced or incomplete
// option gets the usage as well. Slot 16 is the first one outside the flash: 16 << 20 is
// 0x1000000, which equals FlashSize. "08" fails because 8 is not an octal digit. "--strat" stands
// where --flashrbf may take a ROM name, and must still be read as an option.
INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedCommandLine,
    testing::Values(
        RefusedLine{"word_for_a_slot",
                    {"--flashrbf", "two", "@core.rbf"},
                    "tovarctl: --flashrbf: 'two' is not a number\n",
                    false},
        RefusedLine{"octal_eight",
                    {"--flashslot", "08", "@f.bin"},
                    "tovarctl: --flashslot: '08' is not a number (a leading 0 makes it octal)\n",
                    false},
        RefusedLine{"slot_above_15",
                    {"--start", "16"},
                    "tovarctl: --start: no slot 16; the flash has slots 0 to 15\n",
                    false},
        RefusedLine{"length_with_a_unit",
                    {"--len", "1k", "--dumpmem"},
                    "tovarctl: --len: '1k' is not a number\n",
                    false},
        RefusedLine{"misspelt_option_after_a_core",
                    {"--flashrbf", "2", "@core.rbf", "--strat", "2"},
                    "tovarctl: unknown option '--strat'; did you mean '--start'?\n",
                    true},
        RefusedLine{"verbosity_after_an_action",
                    {"--info", "--verbose"},
                    "tovarctl: --verbose must come before the first action\n",
                    true},
        RefusedLine{"missing_file_name",
                    {"--info", "--flashslot", "2"},
                    "tovarctl: --flashslot needs <slot> <name>\n",
                    true},
        RefusedLine{"erase_slot_above_15",
                    {"--info", "--eraseslot", "16"},
                    "tovarctl: --eraseslot: no slot 16; the flash has slots 0 to 15\n",
                    false},
        RefusedLine{"negative_slot_to_compare",
                    {"--comparerbf", "-1", "@core.rbf"},
                    "tovarctl: --comparerbf: no slot -1; the flash has slots 0 to 15\n",
                    false},
        RefusedLine{"slot_image_without_a_core",
                    {"--makeslot", "@s.bin"},
                    "tovarctl: --makeslot needs <name> <corename> [<romname>]\n",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnfitFile {
    const char* name;
    std::vector<std::string> tool_args;
    // Names and sizes of the files to create before the run. A size of 0 makes an empty file,
    // which is a different case from a missing one.
    std::vector<std::pair<const char*, std::size_t>> files;
    std::string err;  // "@name" for a file of the test's directory
    friend void PrintTo(const UnfitFile& c, std::ostream* os) { print_case_name(c, os); }
};

class RefusedFile : public EmulatedBoard, public testing::WithParamInterface<UnfitFile> {};

TEST_P(RefusedFile, LeavesTheFlashAsItWas) {
    // The flash starts out filled with data, because on an erased chip a stray erase would leave
    // the bytes as they were and go unnoticed.
    const std::vector<std::uint8_t> flash = noise(FlashBytes, 11);
    write_file(path("board.img"), flash);
    for (const auto& [name, size] : GetParam().files) {
        write_file(path(name), pattern(size));
    }
    const ProcessResult result = run({"--flash", "@board.img"}, GetParam().tool_args);
    // Status 1, not the 255 of a refused command line: the line is valid here, and it is the
    // action that fails on its file.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expand_names(GetParam().err));
    // Checked apart from the contents: an erase followed by programming the old bytes again would
    // pass the comparison below.
    EXPECT_THAT(report(), Not(HasSubstr("CMD_FLASH_ERASE_SECTOR")));
    EXPECT_TRUE(read_file(path("board.img")) == flash);
}

// The limits follow from the slot header of 3 bytes. A slot length of 42 to 0xFFFFF leaves 39 to
// 1048572 bytes for the bitstream. After a core of 1000000 bytes, 1048576 - 1000003 = 48573 bytes
// remain for the ROM. The two oversized files are reported by the limit they exceed, not by their
// own size.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    testing::Values(
        UnfitFile{"empty_bitstream",
                  {"--flashrbf", "3", "@core.rbf"},
                  {{"core.rbf", 0}},
                  "--flashrbf: '@core.rbf' holds 0 bytes; a core needs 39 to 1048572 bytes\n"},
        UnfitFile{"rom_that_does_not_fit",
                  {"--flashrbf", "3", "@core.rbf", "@core.rom"},
                  {{"core.rbf", 1'000'000}, {"core.rom", 100'000}},
                  "--flashrbf: '@core.rom' holds 100000 bytes; 48573 fit after the core\n"},
        UnfitFile{"empty_bitstream_to_compare",
                  {"--comparerbf", "3", "@core.rbf"},
                  {{"core.rbf", 0}},
                  "--comparerbf: '@core.rbf' holds 0 bytes; a core needs 39 to 1048572 bytes\n"},
        UnfitFile{"slot_file_of_two_megabytes_to_compare",
                  {"--compareslot", "3", "@big.bin"},
                  {{"big.bin", 2 * 1024 * 1024}},
                  "--compareslot: '@big.bin' holds more than 1048576 bytes\n"},
        UnfitFile{"image_of_17_megabytes",
                  {"--flashimage", "@big.bin"},
                  {{"big.bin", 17 * 1024 * 1024}},
                  "--flashimage: '@big.bin' holds more than 16777216 bytes\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bitstream and a ROM of the example core's sizes: six sectors from 0x300000.
TEST_F(EmulatedBoard, VerifyReadsTheProgrammedRangeBack) {
    // Header and bitstream take 368011 bytes, 0x59d8b, so the ROM starts at 0x359d8b. With its
    // 16384 bytes the data ends after 384395 bytes, which rounds up to six sectors, 393216 bytes;
    // the verification covers the padding too.
    write_file(path("core.rbf"), noise(368'008, 3));
    write_file(path("core.rom"), noise(16'384, 4));
    const ProcessResult result =
        run({"--flash", "@board.img"},
            {"--quiet", "--verify", "--flashrbf", "3", "@core.rbf", "@core.rom"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expand_names("flashing '@core.rbf' (368008 bytes to 00300000.)...\n"
                                       "flashing roms from '@core.rom' (16384 bytes to "
                                       "00359d8b.)...\n"
                                       "verified 393216 bytes at 00300000\n"));
    // 393216 / 32 = 12288 reads, so each unit of the range is read exactly once. The read address
    // is set a single time: the reads that follow must advance by themselves.
    EXPECT_THAT(report(), HasSubstr("0x01 CMD_FLASH_READ 12288\n"));
    EXPECT_THAT(report(), HasSubstr("0xb0 CMD_FLASH_SET_READ_ADDR 1\n"));
}

// A smaller core (one sector) on a board whose write of one ROM byte goes wrong: the ROM
// lands unchanged at 0x309c43, so the byte at 0x30a000 is ROM byte 0x3bd, stored inverted.
TEST_F(EmulatedBoard, VerifyNamesAWriteThatWentWrong) {
    // Kept in a variable because the expected message is built from one of its bytes. The ROM
    // starts 40003 bytes (0x9c43) into the slot, and 0xa000 - 0x9c43 = 0x3bd, which lies within
    // its 1000 bytes.
    const std::vector<std::uint8_t> rom = noise(1000, 4);
    write_file(path("core.rbf"), noise(40'000, 3));
    write_file(path("core.rom"), rom);
    const ProcessResult result = run({"--flash", "@board.img", "--corrupt-write", "0x30a000"},
                                     {"--verify", "--flashrbf", "3", "@core.rbf", "@core.rom"});
    EXPECT_EQ(result.status, 1);
    char line[80];
    // `~` works on an int, so without the cast back to a byte %02x would print the sign-extended
    // value with eight digits.
    std::snprintf(line, sizeof line,
                  "verify failed at 0030a000: wrote %02x, read %02x (1 bytes differ)\n", rom[0x3bd],
                  static_cast<std::uint8_t>(~rom[0x3bd]));
    EXPECT_EQ(result.err, line);
    EXPECT_THAT(result.out, Not(HasSubstr("verified")));
}

// On a terminal both streams are one: the usage text comes first, and the line that names the
// problem last, where it is still on the screen.
TEST_F(EmulatedBoard, RefusalLineComesAfterTheUsage) {
    // The shell joins both streams into one pipe, so result.out keeps the order in which the texts
    // were written; the usage must be flushed before the error line goes out. The argument after
    // the script becomes "$0", here the tool's path. Neither core file is created, so the misspelt
    // option has to be found before the files are opened.
    const ProcessResult result = run_command(
        {}, {"sh", "-c", "\"$0\" --flashrbf 3 core.rbf core.rom --satrt 3 2>&1", TOVARCTL});
    EXPECT_EQ(result.status, 255);
    EXPECT_THAT(result.out, StartsWith("tovarctl (beta "));
    EXPECT_THAT(result.out, testing::EndsWith("\ntovarctl: unknown option '--satrt'; did you mean "
                                              "'--start'?\n"));
}

}  // namespace
