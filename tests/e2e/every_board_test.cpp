// One command line on several boards of tovarin-emu's bus: every board programmed, read and
// named; one board's fault stays its own; a signal stops them all; output names per board;
// boards chosen by serial number; and what is refused before any board hears a packet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"
#include "slot_image_oracle.h"

namespace {

using namespace e2e;
using nlohmann::json;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// Has to agree with the "4" that the tests pass to --boards, and with the range [1-4] in the
// pattern for output lines.
constexpr int Boards = 4;
// Slots are 0x100000 bytes long, so slot 3 starts at 0x300000, the address that the tool's
// messages show as 00300000.
constexpr std::size_t Slot3 = 3 * SlotBytes;

// Keeps the order of the lines, which the tests need to tell the boards' lines from the summary
// behind them. A newline at the end adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The summary's line of `name`, or "".
std::string summary_line(const std::string& out, const std::string& name) {
    for (const std::string& line : lines_of(out)) {
        // The two spaces tell a summary row from a board's progress line, which has a colon after
        // the name. The first match is returned.
        if (line.starts_with(name + "  ")) {
            return line;
        }
    }
    return "";
}

// Expects one JSON document per line. json::parse throws on anything else, so a line of plain text
// among the --json output fails the test.
std::vector<json> json_lines(const std::string& out) {
    std::vector<json> objects;
    for (const std::string& line : lines_of(out)) {
        objects.push_back(json::parse(line));
    }
    return objects;
}

// The serial number that `TVR%04d` gives a board, for one-digit boards: 3 becomes TVR0003.
std::string name_of(int board) {
    return "TVR000" + std::to_string(board);
}

std::string port_of(int board) {
    return "1-" + std::to_string(board);
}

// Gives each test the same two input files and a way to look at slot 3 of one board's flash. The
// tests name the flash files `@flash%d.img`, and slot3_of() relies on that pattern.
class EveryBoard : public EmulatedBoard {
  protected:
    void SetUp() override {
        write_file(path("core.rbf"), bitstream);
        write_file(path("core.rom"), rom);
    }

    std::vector<std::uint8_t> slot3_of(int board) const {
        const std::vector<std::uint8_t> flash =
            read_file(path("flash" + std::to_string(board) + ".img"));
        // A file of the wrong size gives an empty vector, because the iterators below would
        // otherwise run past its end.
        if (flash.size() != FlashBytes) {
            return {};
        }
        return {flash.begin() + Slot3, flash.begin() + Slot3 + SlotBytes};
    }

    // Initialised with the fixture, before SetUp() writes them to files. The tests use the same
    // vectors to work out the expected slot, so files and expectation cannot drift apart.
    const std::vector<std::uint8_t> bitstream = noise(3000, 11);
    const std::vector<std::uint8_t> rom = noise(500, 12);
};

// One command line programs four boards. Each flash is checked against the same expected slot, and
// then the shape of the whole output is checked line by line.
TEST_F(EveryBoard, AllProgramsEveryBoardAndNamesEachBySerialNumber) {
    const ProcessResult result =
        run({"--boards", "4", "--serial", "TVR%04d", "--flash", "@flash%d.img"},
            {"--device", "all", "--verify", "--flashrbf", "3", "@core.rbf", "@core.rom"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::uint8_t> expected = expected_slot_image(bitstream, rom);
    for (int board = 1; board <= Boards; ++board) {
        SCOPED_TRACE(board);
        EXPECT_EQ(first_difference(slot3_of(board), expected), "");
        // The two files hold 3500 bytes together, but the verify covers the whole range
        // 00300000-0030ffff, which is 65536 bytes.
        EXPECT_THAT(result.out, HasSubstr(name_of(board) + ": verified 65536 bytes at 00300000\n"));
        // MatchesRegex must match the entire line, so a successful board's row ends after its
        // time, with no cause behind it.
        EXPECT_THAT(summary_line(result.out, name_of(board)),
                    MatchesRegex(name_of(board) + "  ok +[0-9]+\\.[0-9] s"));
    }
    // Every line is a board's, or the summary's.
    const std::vector<std::string> lines = lines_of(result.out);
    // Three lines for each board, one heading and one summary row per board: 12 + 1 + 4 = 17. An
    // assertion, because the fixed indexes below need these lines to exist.
    ASSERT_EQ(lines.size(), 4 * 3 + 1 + 4);
    EXPECT_EQ(lines[12], "board    result           time  cause");
    // The boards' lines may come in any order, so the pattern accepts each of the four names at
    // each place.
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_THAT(lines[i], MatchesRegex("TVR000[1-4]: .*")) << lines[i];
    }
}

struct FaultCase {
    std::string name;
    std::vector<std::string> fault;  // on board 3
    std::string cause;               // in its summary line
    // False where the summary must not end with the advice to program the range again, as for a
    // failed verify.
    bool range = true;               // the summary names the range to program again
};

class OneBoardFails : public EveryBoard, public testing::WithParamInterface<FaultCase> {};

// Runs the same faulty command twice, first with text for people and then with --json, and expects
// both to blame board 3 and to report the other three as programmed.
TEST_P(OneBoardFails, AloneAndTheOthersAreProgrammed) {
    const FaultCase& c = GetParam();
    // The list ends with `--board 3` on purpose: the case's options are appended right after it
    // and so apply to that board alone.
    std::vector<std::string> emu{"--boards",     "4",       "--serial", "TVR%04d", "--flash",
                                 "@flash%d.img", "--board", "3"};
    emu.insert(emu.end(), c.fault.begin(), c.fault.end());
    const std::vector<std::string> tool{"--device", "all",       "--verify", "--flashrbf",
                                        "3",        "@core.rbf", "@core.rom"};
    const ProcessResult people = run(emu, tool);

    EXPECT_EQ(people.status, 1) << people.err;
    const std::vector<std::uint8_t> expected = expected_slot_image(bitstream, rom);
    for (int board : {1, 2, 4}) {
        SCOPED_TRACE(board);
        EXPECT_EQ(first_difference(slot3_of(board), expected), "");
        EXPECT_THAT(summary_line(people.out, name_of(board)), HasSubstr("  ok "));
        // The error stream is shared, so the names of the boards that succeeded must not appear
        // there as a prefix.
        EXPECT_THAT(people.err, Not(HasSubstr(name_of(board) + ":")));
    }
    const std::string failed = summary_line(people.out, name_of(3));
    EXPECT_THAT(failed, HasSubstr("  failed "));
    EXPECT_THAT(failed, HasSubstr("  --flashrbf: "));
    EXPECT_THAT(failed, HasSubstr(c.cause));
    // Checked in both directions: the advice must be there when `range` is set and absent when it
    // is not.
    EXPECT_EQ(failed.ends_with("; program 00300000-0030ffff again"), c.range) << failed;
    for (const std::string& line : lines_of(people.err)) {
        EXPECT_THAT(line, MatchesRegex("TVR0003: .*"));
    }

    // A lambda called on the spot lets the list be const, with --json put in front of the words of
    // the first run.
    const std::vector<std::string> json_tool = [&] {
        std::vector<std::string> words{"--json"};
        words.insert(words.end(), tool.begin(), tool.end());
        return words;
    }();
    // This run starts with the flash files that the first one left. The slots were compared before
    // it, so from here on just the events count.
    const ProcessResult programs = run(emu, json_tool);
    EXPECT_EQ(programs.status, 1);
    const std::vector<json> events = json_lines(programs.out);
    ASSERT_FALSE(events.empty());
    // Leaves out the last event, which speaks for the whole run and belongs to no single board.
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_TRUE(events[i].contains("board")) << events[i].dump();
        EXPECT_TRUE(events[i].contains("serial")) << events[i].dump();
    }
    int board_ends = 0;
    for (const json& event : events) {
        if (event["event"] == "board_end") {
            ++board_ends;
            // `ok` must be true for each board but the one at port 1-3.
            EXPECT_EQ(event["ok"], event["board"] != "1-3") << event.dump();
        }
    }
    EXPECT_EQ(board_ends, Boards);
    const json& end = events.back();
    EXPECT_EQ(end["event"], "end");
    EXPECT_EQ(end["exit"], 1);
    ASSERT_EQ(end["boards"].size(), 4U);
    // The boards are expected in port order, so index 2 is board 3.
    const json& third = end["boards"][2];
    EXPECT_EQ(third["board"], "1-3");
    EXPECT_EQ(third["serial"], "TVR0003");
    EXPECT_EQ(third["ok"], false);
    EXPECT_EQ(third["option"], "--flashrbf");
    EXPECT_THAT(third["error"].get<std::string>(), HasSubstr(c.cause));
    // The key must be absent, not empty or null, when there is nothing to program again. Otherwise
    // it holds the first and the last address, both inclusive, as numbers.
    EXPECT_EQ(third.contains("partly_programmed"), c.range);
    if (c.range) {
        EXPECT_EQ(third["partly_programmed"], json::array({0x300000, 0x30ffff}));
    }
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(end["boards"][i]["ok"], true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OneBoardFails,
    testing::Values(
        FaultCase{
            "TimeOut", {"--withhold", "0x03:1"}, "LIBUSB_ERROR_TIMEOUT - Operation timed out"},
        FaultCase{"BoardLeaves", {"--disconnect-after", "8"}, ""},
        FaultCase{"EraseFails",
                  {"--fail-erase", "1"},
                  "tovarin_writeflash: erase of sector 0x0030 failed"},
        FaultCase{
            "CorruptWriteUnderVerify", {"--corrupt-write", "0x300100"}, "verify failed at", false}),
    [](const auto& info) { return info.param.name; });

// The signal is tied to a packet of board 2, yet all four boards must stop and each must name its
// own unfinished range.
TEST_F(EveryBoard, ASignalStopsEveryBoardAndEachNamesWhatItLeft) {
    // Replaces the small file from SetUp() with one long enough that the boards are still being
    // programmed when the signal comes. Its size also explains the range below: six blocks of
    // 65536 are 393216 bytes, too few for 400000, so seven are needed, 00300000-0036ffff.
    write_file(path("core.rbf"), noise(400000, 13));
    const ProcessResult result =
        run({"--boards", "4", "--serial", "TVR%04d", "--board", "2", "--signal-at", "0x02:200:INT"},
            {"--device", "all", "--flashrbf", "3", "@core.rbf"});

    // 130 is 128 + 2, the usual status for an end by SIGINT.
    EXPECT_EQ(result.status, 130) << result.err;
    for (int board = 1; board <= Boards; ++board) {
        SCOPED_TRACE(board);
        EXPECT_THAT(summary_line(result.out, name_of(board)), HasSubstr("  interrupted "));
        EXPECT_THAT(result.err, HasSubstr(name_of(board) + ": 00300000-0036ffff is only partly "
                                                           "programmed; program it again\n"));
        EXPECT_THAT(result.err, HasSubstr(name_of(board) + ": interrupted\n"));
    }
}

// Each board's RAM holds bytes of its own, so that a file with another board's bytes shows.
TEST_F(EveryBoard, OutputNamesTakeEachBoardsPortOrSerial) {
    constexpr std::size_t Bytes = 4096;
    for (int board = 1; board <= Boards; ++board) {
        std::vector<std::uint8_t> ram(RamBytes, 0);
        // The same call with the same arguments gives the expected bytes again after the run, so
        // nothing has to be kept from this loop.
        const std::vector<std::uint8_t> own = noise(Bytes, 20 + board);
        std::copy(own.begin(), own.end(), ram.begin());
        write_file(path("ram" + std::to_string(board) + ".img"), ram);
    }
    // Two --readmem options in one command, each with a name of its own, make two files per board:
    // for board 1 by-1-1.bin and TVR0001-1-1.bin. No --addr is given; the bytes to be read lie at
    // the start of the RAM.
    const ProcessResult result =
        run({"--boards", "4", "--serial", "TVR%04d", "--ram", "@ram%d.img"},
            {"--quiet", "--device", "all", "--len", "4096", "--readmem", "@by-{port}.bin",
             "--readmem", "@{serial}-{port}.bin"});

    EXPECT_EQ(result.status, 0) << result.err;
    for (int board = 1; board <= Boards; ++board) {
        SCOPED_TRACE(board);
        const std::vector<std::uint8_t> own = noise(Bytes, 20 + board);
        EXPECT_EQ(first_difference(read_file(path("by-" + port_of(board) + ".bin")), own), "");
        EXPECT_EQ(
            first_difference(read_file(path(name_of(board) + "-" + port_of(board) + ".bin")), own),
            "");
        // --quiet keeps the summary.
        EXPECT_THAT(summary_line(result.out, name_of(board)), HasSubstr("  ok "));
    }
}

// A choice of boards or of file names that the tool must refuse, with extra emulator options where
// a case needs an unusual board.
struct Refused {
    std::string name;
    std::vector<std::string> emu;
    std::vector<std::string> tool;
    // The entire error stream. Names with @ are expanded by the test, since the tool prints the
    // real paths.
    std::string err;
};

class RefusedBeforeAnyBoard : public EveryBoard, public testing::WithParamInterface<Refused> {};

// The refusal has to come before any board is used. The emulator's report proves that, which the
// tool's own output could not.
TEST_P(RefusedBeforeAnyBoard, NamesTheWordAndNoBoardHearsAPacket) {
    const Refused& c = GetParam();
    std::vector<std::string> emu{"--boards", "4", "--serial", "TVR%04d"};
    // Appended after the common options, so that a case can give board 2 another serial number
    // than the pattern would.
    emu.insert(emu.end(), c.emu.begin(), c.emu.end());
    const ProcessResult result = run(emu, c.tool);

    // The tool's own failure status; the emulator's refusals end with 2, so the two cannot be
    // confused.
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expand_names(c.err));
    for (int board = 1; board <= Boards; ++board) {
        // `packets 0` directly below the board's heading leaves no room for an opcode line.
        EXPECT_THAT(report(), HasSubstr("board " + std::to_string(board) + " (port " +
                                        port_of(board) + ")\npackets 0\n"));
    }
}

// In AllAndAnother, 1:3 means bus 1, device 3. Device numbers start at 2, so that is the board at
// port 1-2, the port the message names. In SameFileForTwoBoards, board 2 is given the serial
// number of board 1, so {serial} yields one file name for both.
INSTANTIATE_TEST_SUITE_P(
    Choices, RefusedBeforeAnyBoard,
    testing::Values(
        Refused{"NoSuchSerial",
                {},
                {"--device", "TVR0002", "--device", "TVR0009", "--info"},
                "tovarctl: --device 'TVR0009' names no attached board\n"},
        Refused{"OneBoardTwice",
                {},
                {"--device", "TVR0002", "--device", "1-2", "--info"},
                "tovarctl: --device '1-2' names the board that 'TVR0002' names (port 1-2); name "
                "each board once\n"},
        Refused{"AllAndAnother",
                {},
                {"--device", "all", "--device", "1:3", "--info"},
                "tovarctl: --device '1:3' names the board that 'all' names (port 1-2); name each "
                "board once\n"},
        Refused{"OutputWithoutAName",
                {},
                {"--device", "all", "--readslot", "3", "@same.bin"},
                "tovarctl: --readslot: '@same.bin' would be written by every board; put {port} or "
                "{serial} in the name\n"},
        Refused{"StandardOutput",
                {},
                {"--device", "all", "--readslot", "3", "-"},
                "tovarctl: --readslot: the standard output cannot take the bytes of several "
                "boards; name a file with {port} or {serial} in it\n"},
        Refused{"SerialOfABoardWithout",
                {"--board", "2", "--serial", ""},
                {"--device", "all", "--readslot", "3", "@s-{serial}.bin"},
                "tovarctl: --readslot: the board at port 1-2 has no serial number for {serial} in "
                "'@s-{serial}.bin'; use {port}\n"},
        Refused{"SameFileForTwoBoards",
                {"--board", "2", "--serial", "TVR0001"},
                {"--device", "1-1", "--device", "1-2", "--readslot", "3", "@s-{serial}.bin"},
                "tovarctl: --readslot: '@s-TVR0001.bin' would be written for both 1-1 and 1-2\n"},
        Refused{"MissingInput",
                {},
                {"--device", "all", "--flashslot", "3", "@missing.bin"},
                "error opening: '@missing.bin'\ntovarctl: '@missing.bin': No such file or "
                "directory\n"}),
    [](const auto& info) { return info.param.name; });

// Mixes the two ways to choose a board, port and serial number, and follows the board without a
// serial number through progress lines, summary and both forms of --list.
TEST_F(EveryBoard, SerialNumbersChooseBoardsAndABoardWithoutOneIsNamedByItsPort) {
    const ProcessResult result = run(
        {"--boards", "4", "--serial", "TVR%04d", "--board", "2", "--serial", "", "--flash",
         "@flash%d.img"},
        {"--device", "1-2", "--device", "TVR0004", "--flashrbf", "3", "@core.rbf", "@core.rom"});

    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::uint8_t> expected = expected_slot_image(bitstream, rom);
    EXPECT_EQ(first_difference(slot3_of(2), expected), "");
    EXPECT_EQ(first_difference(slot3_of(4), expected), "");
    // Board 1 was not chosen, so its slot must still be erased.
    EXPECT_EQ(first_difference(slot3_of(1), std::vector<std::uint8_t>(SlotBytes, 0xFF)), "");
    EXPECT_THAT(report(), HasSubstr("board 1 (port 1-1)\npackets 0\n"));
    EXPECT_THAT(report(), HasSubstr("board 3 (port 1-3)\npackets 0\n"));
    EXPECT_THAT(result.out, HasSubstr("1-2: flashing '" + path("core.rbf").string()));
    EXPECT_THAT(result.out, HasSubstr("TVR0004: flashing '" + path("core.rbf").string()));
    // The port is padded to the seven characters of TVR0004, and summary_line() adds the gap of
    // two spaces, so this also checks that the columns line up.
    EXPECT_THAT(summary_line(result.out, "1-2    "), HasSubstr(" ok "));
    EXPECT_THAT(summary_line(result.out, "TVR0004"), HasSubstr(" ok "));

    const ProcessResult listed =
        run({"--boards", "4", "--serial", "TVR%04d", "--board", "2", "--serial", ""}, {"--list"});
    EXPECT_EQ(listed.out,
              "Tovarin on bus 001 device 002, port 1-1, serial TVR0001\n"
              "Tovarin on bus 001 device 003, port 1-2\n"
              "Tovarin on bus 001 device 004, port 1-3, serial TVR0003\n"
              "Tovarin on bus 001 device 005, port 1-4, serial TVR0004\n");
    const ProcessResult programs =
        run({"--boards", "2", "--serial", "TVR%04d", "--board", "2", "--serial", ""},
            {"--json", "--list"});
    // Compared as JSON values, so the order of the keys does not matter. A board without a serial
    // number has the key with null, where the text list leaves the words out.
    EXPECT_EQ(json_lines(programs.out).front()["boards"],
              json::parse(R"([{"bus":1,"device":2,"port":"1-1","serial":"TVR0001"},)"
                          R"({"bus":1,"device":3,"port":"1-2","serial":null}])"));
}

}  // namespace
