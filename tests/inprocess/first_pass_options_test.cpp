// Whole runs with --verify and --quiet: read-back after programming, and no progress line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "regex_matcher.h"
#include "tool_fixture.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;

// One programming action, the bytes it must leave in the flash and the range it erases.
struct Programming {
    // Names the test case and is what PrintTo shows in a failure message.
    const char* name;
    std::vector<std::string> words;  // "@f" is the file `data` is written to
    std::uint32_t address;
    // Whole sectors of 0x10000 bytes, so more than the input files hold; this full range is what
    // --verify reads back.
    std::uint32_t erased;  // bytes
};

void PrintTo(const Programming& c, std::ostream* os) {
    *os << c.name;
}

// The core case takes 3 + 368008 + 16384 = 384395 bytes (0x5dd8b), which rounds up to 0x60000. The
// other two files are 40000 bytes shorter than their range: 25536 bytes in one sector, 91072 in
// two.
const std::vector<Programming> Programmings{
    {"slot", {"--flashslot", "2", "@f"}, 0x200000, 0x10000},
    {"image", {"--flashimage", "@f"}, 0, 0x20000},
    {"core", {"--flashrbf", "3", "@core.rbf", "@core.rom"}, 0x300000, 0x60000},
};

class Verify : public ToolTest, public testing::WithParamInterface<Programming> {
  protected:
    // Writes the input files; the image the flash must then hold over the erased range.
    std::vector<std::uint8_t> prepare() {
        if (GetParam().words[0] == "--flashrbf") {
            // The README's example core: a 368,008-byte bitstream and a 16,384-byte ROM.
            const auto bitstream = noise(368'008, 3);
            const auto rom = noise(16'384, 4);
            write_file("core.rbf", bitstream);
            write_file("core.rom", rom);
            return expected_slot_image(bitstream, rom, GetParam().erased);
        }
        auto data = noise(GetParam().erased - 40'000, 5);
        write_file("f", data);
        data.resize(GetParam().erased, 0xFF);
        return data;
    }

    // Builds the command line from the given options, the action under test and a final
    // --jtagslot, whose packet shows that the run got past the action. Call prepare() first, as
    // the action's input files must exist.
    ToolRun run(std::vector<std::string> leading) {
        for (const std::string& word : GetParam().words) {
            // "@core.rom" becomes the path of core.rom; a word without the @ is passed on as it
            // is.
            leading.push_back(word.starts_with('@') ? path(word.substr(1)) : word);
        }
        leading.insert(leading.end(), {"--jtagslot", "1"});
        return run_tool(leading);
    }

    std::string verified_line() const {
        char line[64];
        std::snprintf(line, sizeof line, "verified %u bytes at %08x\n", GetParam().erased,
                      GetParam().address);
        return line;
    }
};

TEST_P(Verify, ReadsTheErasedRangeBackAndSaysSo) {
    const auto image = prepare();
    // The this-> is needed: the variable being declared is already in scope in its own initialiser
    // and hides the method of the same name.
    const ToolRun run = this->run({"--verify"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(flash(GetParam().address, GetParam().erased), image);
    EXPECT_THAT(run.out, HasSubstr("\rVerifying: 100.0% (" + std::to_string(GetParam().erased) +
                                   " bytes).\n" + verified_line()));
    // One read command fetches 32 bytes, so the 0x10000 bytes of the slot case take 2048 reads.
    // The start address is set just once, as the next check shows.
    EXPECT_EQ(board().count(CMD_FLASH_READ), GetParam().erased / 32);
    EXPECT_EQ(board().count(CMD_FLASH_SET_READ_ADDR), 1U);
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 1U);  // the writer's access still holds
    EXPECT_TRUE(board().violations().empty());
}

TEST_P(Verify, CatchesAByteThatWasProgrammedWrong) {
    // Offset 0x1234 is 4660, which lies inside the data of all three cases, the shortest being
    // 25536 bytes. The fault needs a byte that a write carries.
    const std::uint32_t wrong = GetParam().address + 0x1234;
    tovarin_emu::Faults faults;
    faults.corrupt_write = wrong;
    use_board(faults);
    const auto image = prepare();
    const std::uint8_t wrote = image[0x1234];

    const ToolRun run = this->run({"--verify"});

    EXPECT_EQ(run.status, 1);
    char line[80];
    // The faulty board stores the complement of the byte. ~ works on a promoted int, so without
    // the cast 5a would print as ffffffa5 instead of a5.
    std::snprintf(line, sizeof line,
                  "verify failed at %08x: wrote %02x, read %02x (1 bytes differ)\n", wrong, wrote,
                  static_cast<std::uint8_t>(~wrote));
    EXPECT_EQ(run.err, line);
    EXPECT_THAT(run.out, testing::Not(HasSubstr("verified")));
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);  // the run went on
}

// The counterpart of the test above: it shows that the fault really changes the flash, and that a
// run without --verify neither reads back nor fails.
TEST_P(Verify, WithoutItTheWrongByteGoesUnnoticed) {
    const std::uint32_t wrong = GetParam().address + 0x1234;
    tovarin_emu::Faults faults;
    faults.corrupt_write = wrong;
    use_board(faults);
    const auto image = prepare();
    const ToolRun run = this->run({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(board().flash()[wrong], static_cast<std::uint8_t>(~image[0x1234]));
    EXPECT_EQ(board().count(CMD_FLASH_READ), 0U);
}

INSTANTIATE_TEST_SUITE_P(Actions, Verify, testing::ValuesIn(Programmings),
                         [](const auto& info) { return std::string(info.param.name); });

using VerifyRun = ToolTest;

// The fault spoils only bytes that a write carries; an erased run is passed over unwritten.
TEST_F(VerifyRun, ByteThatIsNeverWrittenCannotGoWrong) {
    tovarin_emu::Faults faults;
    faults.corrupt_write = 0x208000;  // in the erased fill behind a 100-byte file
    use_board(faults);
    write_file("f", noise(100));
    const ToolRun run = run_tool({"--verify", "--flashslot", "2", path("f")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The verified length is the whole erased sector, not the 100 bytes of the file, so the
    // address of the fault was within the range compared.
    EXPECT_THAT(run.out, EndsWith("verified 65536 bytes at 00200000\n"));
}

TEST_F(VerifyRun, NothingIsReadBackAfterAFailedWrite) {
    use_board(withholding(CMD_FLASH_WRITE, 3));
    write_file("f", noise(1000));
    const ToolRun run = run_tool({"--verify", "--flashslot", "2", path("f")});
    EXPECT_EQ(run.status, 1);
    // The warning names the full erased sector, not the 1000 bytes of the file, because everything
    // in that range lost its old contents.
    EXPECT_THAT(run.err,
                EndsWith("Usb ERROR\n00200000-0020ffff is only partly programmed; program it "
                         "again\n"));
    EXPECT_EQ(board().count(CMD_FLASH_READ), 0U);
    EXPECT_THAT(run.out, testing::Not(HasSubstr("Verifying")));
}

TEST_F(VerifyRun, ReadBackThatFailsEndsWithTheReadsOwnReport) {
    use_board(withholding(CMD_FLASH_READ, 5));
    write_file("f", noise(1000));
    const ToolRun run = run_tool({"--verify", "--flashslot", "2", path("f"), "--jtagslot", "1"});
    EXPECT_EQ(run.status, 1);
    // The pattern must match the whole error output, and [^\n]* cannot cross a line end. A second
    // report, such as a mismatch after the failed read, would therefore break the match.
    EXPECT_THAT(run.err, FullyMatches("tovarin_readdata: [^\n]*LIBUSB_ERROR_TIMEOUT[^\n]*\n"));
    EXPECT_THAT(run.out, testing::Not(HasSubstr("verified")));
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
}

TEST_F(VerifyRun, EveryProgrammingActionOfTheRunIsVerified) {
    write_file("f", noise(100));
    const ToolRun run =
        run_tool({"--verify", "--flashslot", "2", path("f"), "--flashslot", "5", path("f")});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("verified 65536 bytes at 00200000\n"));
    EXPECT_THAT(run.out, EndsWith("verified 65536 bytes at 00500000\n"));
}

using Quiet = ToolTest;

TEST_F(Quiet, LeavesAnnouncementsAndResultsButNoProgressLine) {
    write_file("f", noise(100));
    const std::string announcement = "flashing '" + path("f") + "' (100 bytes to 00200000.)...\n";

    ToolRun run = run_tool({"--quiet", "--verify", "--flashslot", "2", path("f"), "--info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, testing::StartsWith(announcement + "verified 65536 bytes at 00200000\n"
                                                            "spiactive: "));
    EXPECT_EQ(run.out.find('\r'), std::string::npos);

    run = run_tool({"--verify", "--flashslot", "2", path("f")});
    EXPECT_THAT(
        run.out,
        HasSubstr(announcement + "\rErasing: 0.0% (0 of 1 sectors).\n\rFlashing: 0.0% (0 bytes)."));
}

}  // namespace
