// The real tovarctl erasing, comparing and building slots: what the board's flash holds
// afterwards, the exchanges tovarin-emu counted, and --makeslot with no emulator at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "slot_image_oracle.h"

namespace {

using namespace e2e;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr std::uint32_t Slot3 = 0x300000;

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::uint32_t from,
                                std::uint32_t size) {
    return {bytes.begin() + from, bytes.begin() + from + size};
}

// A core of two sectors (70,003 bytes of header and bitstream, 1,000 of ROM), and a board
// whose slot 3 holds it among old bytes.
class SlotOnBoard : public EmulatedBoard {
  protected:
    void SetUp() override {
        EmulatedBoard::SetUp();
        bitstream_ = noise(70'000, 21);
        rom_ = noise(1'000, 22);
        image_ = expected_slot_image(bitstream_, rom_, 2 * SectorBytes);
        write_file(path("core.rbf"), bitstream_);
        write_file(path("core.rom"), rom_);
        write_file(path("s.bin"), slice(image_, 0, 71'003));
        flash_ = noise(FlashBytes, 23);
        std::copy(image_.begin(), image_.end(), flash_.begin() + Slot3);
    }

    std::vector<std::uint8_t> bitstream_;
    std::vector<std::uint8_t> rom_;
    std::vector<std::uint8_t> image_;
    std::vector<std::uint8_t> flash_;
};

struct Spoilt {
    const char* name;
    std::uint32_t offset;  // into slot 3
    bool spoilt;           // false: the slot holds the core unchanged
    std::string err;       // "@name" for a file of the test's directory
    friend void PrintTo(const Spoilt& c, std::ostream* os) { print_case_name(c, os); }
};

class ComparedSlot : public SlotOnBoard, public testing::WithParamInterface<Spoilt> {};

// One byte of the flash changed, or none: both options, one run, nothing written.
TEST_P(ComparedSlot, ReportsWhatTheBoardHolds) {
    if (GetParam().spoilt) {
        flash_[Slot3 + GetParam().offset] ^= 0xA5;
    }
    write_file(path("board.img"), flash_);
    const ProcessResult result = run(
        {"--flash", "@board.img"},
        {"--quiet", "--compareslot", "3", "@s.bin", "--comparerbf", "3", "@core.rbf", "@core.rom"});
    if (GetParam().spoilt) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expand_names("slot 3 matches '@s.bin' (131072 bytes)\n"
                                           "slot 3 matches '@core.rbf' (131072 bytes)\n"));
    }
    EXPECT_EQ(result.err, expand_names(GetParam().err));
    EXPECT_THAT(report(), HasSubstr("0x01 CMD_FLASH_READ 8192\n"));
    EXPECT_THAT(report(), Not(HasSubstr("CMD_FLASH_WRITE")));
    EXPECT_THAT(report(), Not(HasSubstr("CMD_FLASH_ERASE_SECTOR")));
    EXPECT_TRUE(read_file(path("board.img")) == flash_);
}

// The bytes each side holds, written out: image byte 0 is the header's 0x01 (70,003 is
// 0x011173); at 0xffff lies bitstream byte 0xfffc, 0xdc, stored reversed as 0x3b; 0x1ffff is
// the 0xFF behind the ROM. The flash holds each XOR 0xa5.
INSTANTIATE_TEST_SUITE_P(
    Places, ComparedSlot,
    testing::Values(
        Spoilt{"matching", 0, false, ""},
        Spoilt{"first_byte", 0, true,
               "slot 3 differs from '@s.bin' at 00300000: file 01, flash a4 (1 bytes differ)\n"
               "slot 3 differs from '@core.rbf' at 00300000: file 01, flash a4 (1 bytes "
               "differ)\n"},
        Spoilt{"end_of_the_first_sector", 0xffff, true,
               "slot 3 differs from '@s.bin' at 0030ffff: file 3b, flash 9e (1 bytes differ)\n"
               "slot 3 differs from '@core.rbf' at 0030ffff: file 3b, flash 9e (1 bytes "
               "differ)\n"},
        Spoilt{"last_byte_of_the_last_sector", 0x1ffff, true,
               "slot 3 differs from '@s.bin' at 0031ffff: file ff, flash 5a (1 bytes differ)\n"
               "slot 3 differs from '@core.rbf' at 0031ffff: file ff, flash 5a (1 bytes "
               "differ)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The example core's sizes (a 368,008-byte bitstream, a 16,384-byte ROM) fill six sectors:
// 12,288 reads and one address command after the flash access.
TEST_F(EmulatedBoard, ExampleCoreComparesInOneReadPerUnit) {
    const std::vector<std::uint8_t> bitstream = noise(368'008, 3);
    const std::vector<std::uint8_t> rom = noise(16'384, 4);
    write_file(path("core.rbf"), bitstream);
    write_file(path("core.rom"), rom);
    std::vector<std::uint8_t> flash(FlashBytes, 0xFF);
    const std::vector<std::uint8_t> image = expected_slot_image(bitstream, rom, 6 * SectorBytes);
    std::copy(image.begin(), image.end(), flash.begin() + Slot3);
    write_file(path("board.img"), flash);

    const ProcessResult result =
        run({"--flash", "@board.img"}, {"--quiet", "--comparerbf", "3", "@core.rbf", "@core.rom"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expand_names("slot 3 matches '@core.rbf' (393216 bytes)\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(report(),
              "0x00 CMD_POLL 1\n0x01 CMD_FLASH_READ 12288\n0x04 CMD_REQUEST_STATUS 1\n"
              "0x07 CMD_FLASH_ACCESS 1\n0xb0 CMD_FLASH_SET_READ_ADDR 1\n"
              "packets 12292\nkernel-driver-detaches 0\ninterface-releases 1\nviolations 0\n");
}

// What the issue asks to see: --comparerbf passes after --flashrbf, and names the byte that
// tovarin-emu's --corrupt-write spoiled while programming. A core of one sector.
TEST_F(EmulatedBoard, ComparerbfAfterFlashrbfNamesASpoiltWrite) {
    const std::vector<std::uint8_t> bitstream = noise(40'000, 5);
    write_file(path("core.rbf"), bitstream);
    write_file(path("core.rom"), noise(1'000, 6));
    const std::vector<std::string> both{"--quiet",   "--flashrbf", "3",
                                        "@core.rbf", "@core.rom",  "--comparerbf",
                                        "3",         "@core.rbf",  "@core.rom"};
    ProcessResult result = run({"--flash", "@good.img"}, both);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expand_names("flashing '@core.rbf' (40000 bytes to 00300000.)...\n"
                                       "flashing roms from '@core.rom' (1000 bytes to "
                                       "00309c43.)...\n"
                                       "slot 3 matches '@core.rbf' (65536 bytes)\n"));

    // 0x305000 is bitstream byte 0x4ffd, stored reversed; the spoilt write stores it inverted.
    result = run({"--flash", "@spoilt.img", "--corrupt-write", "0x305000"}, both);
    EXPECT_EQ(result.status, 1);
    const std::uint8_t stored = bits_reversed(bitstream[0x4ffd]);
    char line[160];
    std::snprintf(line, sizeof line,
                  "slot 3 differs from '%s' at 00305000: file %02x, flash %02x (1 bytes differ)\n",
                  path("core.rbf").c_str(), stored, static_cast<std::uint8_t>(~stored));
    EXPECT_EQ(result.err, line);
    EXPECT_THAT(result.out, Not(HasSubstr("matches")));
    EXPECT_EQ(read_file(path("spoilt.img"))[0x305000], static_cast<std::uint8_t>(~stored));
}

// A typo in the last file name costs no earlier action: the command line is refused before
// the board is opened, and the slot the erase named still holds its core.
TEST_F(SlotOnBoard, TypoInTheLastFileNameCostsNoEarlierAction) {
    write_file(path("board.img"), flash_);
    const ProcessResult result = run({"--flash", "@board.img"}, {"--eraseslot", "3", "--flashrbf",
                                                                 "4", "@core.rbf", "@typo.rom"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expand_names("error opening: '@typo.rom'\ntovarctl: '@typo.rom': No "
                                       "such file or directory\n"));
    EXPECT_THAT(report(), testing::StartsWith("packets 0\n"));
    EXPECT_TRUE(read_file(path("board.img")) == flash_) << "the flash changed";
}

TEST_F(SlotOnBoard, EraseslotThenInfoListsTheSlotAsEmpty) {
    write_file(path("board.img"), flash_);
    const ProcessResult result =
        run({"--flash", "@board.img"}, {"--quiet", "--info", "--eraseslot", "3", "--info"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string core3 = "core  3: " + std::string(29, ' ') + "n/a   70003 bytes\n";
    const std::size_t erased = result.out.find("erased slot 3 (00300000-003fffff)\n");
    ASSERT_NE(erased, std::string::npos);
    EXPECT_THAT(result.out.substr(0, erased), HasSubstr(core3));
    EXPECT_THAT(result.out.substr(erased), HasSubstr("core  3: empty\n"));
    // The flash access, 16 erases; no write pointer. The two lists read 32 headers.
    EXPECT_THAT(report(), HasSubstr("0x03 CMD_FLASH_ERASE_SECTOR 16\n"));
    EXPECT_THAT(report(), HasSubstr("0x07 CMD_FLASH_ACCESS 1\n"));
    EXPECT_THAT(report(), Not(HasSubstr("CMD_FLASH_SET_WRITE_ADDR")));
    EXPECT_THAT(report(), HasSubstr("packets 83\n"));
    std::fill_n(flash_.begin() + Slot3, SlotBytes, 0xFF);
    EXPECT_TRUE(read_file(path("board.img")) == flash_);
}

// The third erase fails: two sectors are erased, the rest of the slot keeps its bytes, the
// slot is named to erase again, and --info still runs.
TEST_F(SlotOnBoard, EraseThatFailsPartWayNamesTheSlot) {
    write_file(path("board.img"), flash_);
    const ProcessResult result = run({"--flash", "@board.img", "--fail-erase", "3"},
                                     {"--quiet", "--eraseslot", "3", "--info"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "tovarin_eraseflash: erase of sector 0x0032 failed\n"
              "00300000-003fffff is only partly erased; erase it again\n");
    EXPECT_THAT(result.out, Not(HasSubstr("erased slot")));
    EXPECT_THAT(result.out, HasSubstr("core  3: empty\n"));
    EXPECT_THAT(report(), HasSubstr("0x03 CMD_FLASH_ERASE_SECTOR 3\n"));
    std::fill_n(flash_.begin() + Slot3, 2 * SectorBytes, 0xFF);
    EXPECT_TRUE(read_file(path("board.img")) == flash_);
}

// --makeslot with no emulator, so no board at all, writes the bytes that --flashrbf left in
// the board's flash: the whole sectors it programmed.
TEST_F(SlotOnBoard, MakeslotWithoutABoardWritesWhatFlashrbfProgrammed) {
    const ProcessResult made = run_process({TOVARCTL, "--makeslot", path("made.bin").string(),
                                            path("core.rbf").string(), path("core.rom").string()});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.out, expand_names("wrote the slot image of '@core.rbf' to '@made.bin' "
                                     "(131072 bytes)\n"));

    const ProcessResult programmed =
        run({"--flash", "@board.img"}, {"--quiet", "--flashrbf", "3", "@core.rbf", "@core.rom"});
    ASSERT_EQ(programmed.status, 0) << programmed.err;
    const std::vector<std::uint8_t> board = read_file(path("board.img"));
    ASSERT_EQ(board.size(), FlashBytes);
    EXPECT_TRUE(read_file(path("made.bin")) == slice(board, Slot3, 2 * SectorBytes));
}

}  // namespace
