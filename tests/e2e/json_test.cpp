// --json end to end: every line the real tool prints is parsed with a JSON parser, and what
// the objects say is held against the files and the board's memory afterwards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "regex_matcher.h"
#include "usb_id_line.h"

namespace e2e {
namespace {

using nlohmann::json;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Every line of the standard output as a JSON object; a line that is not one fails the test.
std::vector<json> parse_lines(const std::string& out) {
    std::vector<json> objects;
    // getline returns a last line without its newline just like a finished one, so this has to be
    // checked on the raw text.
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "an unfinished last line";
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // The false turns exceptions off: a malformed or empty line becomes a discarded value,
        // which is no object, and the check below reports the line itself.
        json object = json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
        objects.push_back(std::move(object));
    }
    return objects;
}

// The progress objects apart: each phase begins at 0, grows by whole percents and reports
// at most 101 times.
std::vector<json> without_progress(const std::vector<json>& objects) {
    std::vector<json> rest;
    std::int64_t last = -1;
    std::uint32_t in_phase = 0;
    for (const json& object : objects) {
        if (object.value("event", "") != "progress") {
            rest.push_back(object);
            last = -1;
            continue;
        }
        const std::int64_t permille = object.at("permille").get<std::int64_t>();
        // It says what it counts: an erase sectors, every other phase bytes.
        const bool erasing = object.value("label", "") == "Erasing";
        const char* const count = erasing ? "sectors" : "bytes";
        EXPECT_TRUE(object.contains(count) && !object.contains(erasing ? "bytes" : "sectors"))
            << object.dump();
        if (permille == 0) {
            EXPECT_EQ(object.value(count, -1), 0);
            in_phase = 0;
        } else {
            EXPECT_GE(permille / 10, last / 10 + 1) << object.dump();
        }
        last = permille;
        EXPECT_LE(++in_phase, 101U);
        EXPECT_LE(permille, 1000);
        EXPECT_TRUE(object.at("label").is_string());
    }
    return rest;
}

// Two lowercase digits for each byte, high half first, so 0x1f becomes "1f". The indexing is
// unchecked: from + count must not exceed the size of bytes.
std::string hex(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    static const char* const Digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = from; i < from + count; ++i) {
        text += Digits[bytes[i] / 16];
        text += Digits[bytes[i] % 16];
    }
    return text;
}

// The object that actions_of expects first. Objects are compared by keys and values, so the order
// in which the tool prints the keys does not matter here or in the tests.
const json Board = json::parse(R"({"event":"board","bus":1,"device":2,"port":"1-1"})");

// The closing object of a run that names neither an error nor a signal. Equality needs the same
// set of keys, so tests whose end carries "error" or "interrupted" spell it out.
json end(int exit) {
    return json{{"event", "end"}, {"exit", exit}};
}

// Adds to the emulated board the two helpers for comparing action objects: one takes a run's
// output apart, the other builds what it should hold.
class Json : public EmulatedBoard {
  protected:
    // The objects other than progress; the board and the end are checked here.
    std::vector<json> actions_of(const ProcessResult& result, int exit) {
        std::vector<json> objects = without_progress(parse_lines(result.out));
        EXPECT_EQ(result.status, exit) << result.err;
        // With fewer than two objects, front and back could be undefined and the range returned
        // below would run backwards. ADD_FAILURE is used because ASSERT macros return void and
        // cannot stand in a function with a result. Exactly two objects are fine and give an empty
        // list.
        if (objects.size() < 2) {
            ADD_FAILURE() << "no board and end: " << result.out;
            return {};
        }
        EXPECT_EQ(objects.front(), Board);
        EXPECT_EQ(objects.back(), end(exit));
        return {objects.begin() + 1, objects.end() - 1};
    }

    // The names are expanded before parsing, so an expected object can use the same @ names as the
    // command line.
    json object(const std::string& text) const { return json::parse(expand_names(text)); }
};

TEST_F(Json, ReadsAndDumpsSayWhatReachedTheFileAndTheScreen) {
    const auto flash = noise(FlashBytes, 1);
    const auto ram = noise(RamBytes, 2);
    write_file(path("flash.img"), flash);
    write_file(path("ram.img"), ram);

    const ProcessResult result =
        run({"--flash", "@flash.img", "--ram", "@ram.img"},
            {"--json",      "--readslot", "3",        "@slot.bin", "--addr",   "0x40",     "--len",
             "100",         "--readmem",  "@ram.bin", "--addr",    "0x200010", "--len",    "40",
             "--dumpflash", "--addr",     "0x1234",   "--len",     "3",        "--dumpmem"});

    const std::vector<json> actions = actions_of(result, 0);
    ASSERT_EQ(actions.size(), 4U) << result.out;
    EXPECT_EQ(actions[0], object(R"({"event":"action","option":"--readslot","ok":true,"slot":3,
        "file":"@slot.bin","address":3145728,"bytes":1048576})"));
    EXPECT_EQ(actions[1], object(R"({"event":"action","option":"--readmem","ok":true,
        "file":"@ram.bin","address":64,"bytes":100})"));
    EXPECT_EQ(actions[2], json({{"event", "action"},
                                {"option", "--dumpflash"},
                                {"ok", true},
                                {"address", 0x200010},
                                {"bytes", 40},
                                {"data", hex(flash, 0x200010, 40)}}));
    EXPECT_EQ(actions[3], json({{"event", "action"},
                                {"option", "--dumpmem"},
                                {"ok", true},
                                {"address", 0x1234},
                                {"bytes", 3},
                                {"data", hex(ram, 0x1234, 3)}}));

    const auto slot = read_file(path("slot.bin"));
    EXPECT_TRUE(std::equal(slot.begin(), slot.end(), flash.begin() + 3 * SlotBytes) &&
                slot.size() == SlotBytes);
    const auto from_ram = read_file(path("ram.bin"));
    EXPECT_EQ(from_ram, std::vector<std::uint8_t>(ram.begin() + 0x40, ram.begin() + 0x40 + 100));
    // No people's text at all: the lines above were all there was.
    EXPECT_EQ(result.err, "");
}

TEST_F(Json, ProgrammingSaysWhatWasWrittenAndVerified) {
    write_file(path("core.rbf"), noise(300000, 3));
    write_file(path("core.rom"), noise(1000, 4));
    const auto slot_data = noise(70000, 5);
    write_file(path("slot.bin"), slot_data);
    const auto image_data = noise(100, 6);
    write_file(path("image.bin"), image_data);
    const auto ram_data = noise(77, 7);
    write_file(path("ram.bin"), ram_data);

    const ProcessResult result =
        run({"--flash", "@flash.img", "--ram", "@ram.img"},
            {"--json",     "--verify",    "--flashrbf", "4",          "@core.rbf",
             "@core.rom",  "--info",      "--start",    "4",          "--jtagslot",
             "6",          "--flashslot", "5",          "@slot.bin",  "--flashimage",
             "@image.bin", "--addr",      "0x300",      "--writemem", "@ram.bin"});

    const std::vector<json> actions = actions_of(result, 0);
    ASSERT_EQ(actions.size(), 7U) << result.out;
    // 300000 bytes of bitstream, its 3-byte header and 1000 of ROM take five sectors.
    EXPECT_EQ(actions[0], object(R"({"event":"action","option":"--flashrbf","ok":true,
        "file":"@core.rbf","rom":"@core.rom","slot":4,"address":4194304,"bytes":327680,
        "verified":true})"));
    json info = object(R"({"event":"action","option":"--info","ok":true,
        "status":{"spiactive":1,"usbcap":1,"bricked":0,"cfgdone":1,"nstatus":1}})");
    for (int slot = 0; slot < 16; ++slot) {
        info["slots"].push_back(
            slot == 4 ? json{{"slot", 4}, {"state", "core"}, {"name", nullptr}, {"bytes", 300003}}
                      : json{{"slot", slot}, {"state", "empty"}});
    }
    EXPECT_EQ(actions[1], info);
    EXPECT_EQ(actions[2], object(R"({"event":"action","option":"--start","ok":true,"slot":4,
        "core_bytes":300003})"));
    EXPECT_EQ(actions[3], object(R"({"event":"action","option":"--jtagslot","ok":true,
        "slot":6})"));
    EXPECT_EQ(actions[4], object(R"({"event":"action","option":"--flashslot","ok":true,
        "file":"@slot.bin","slot":5,"address":5242880,"bytes":131072,"verified":true})"));
    EXPECT_EQ(actions[5], object(R"({"event":"action","option":"--flashimage","ok":true,
        "file":"@image.bin","address":0,"bytes":65536,"verified":true})"));
    EXPECT_EQ(actions[6], object(R"({"event":"action","option":"--writemem","ok":true,
        "file":"@ram.bin","address":768,"bytes":77})"));

    const auto flash = read_file(path("flash.img"));
    ASSERT_EQ(flash.size(), FlashBytes);
    EXPECT_TRUE(std::equal(slot_data.begin(), slot_data.end(), flash.begin() + 5 * SlotBytes));
    EXPECT_TRUE(std::equal(image_data.begin(), image_data.end(), flash.begin()));
    const auto ram = read_file(path("ram.img"));
    ASSERT_EQ(ram.size(), RamBytes);
    EXPECT_TRUE(std::equal(ram_data.begin(), ram_data.end(), ram.begin() + 0x300));
}

TEST_F(Json, ListAndBootloaderAndVersion) {
    const ProcessResult list = run({}, {"--json", "--list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(parse_lines(list.out),
              (std::vector<json>{object(R"({"event":"action","option":"--list","ok":true,
                   "boards":[{"bus":1,"device":2,"port":"1-1","serial":null}]})"),
                                 end(0)}));

    const ProcessResult bootloader = run({}, {"--json", "--bootloader"});
    // The board leaves for its bootloader; the tool's closing remark does not make it fail.
    EXPECT_EQ(actions_of(bootloader, 0),
              std::vector<json>{object(R"({"event":"action","option":"--bootloader","ok":true})")});

    const ProcessResult version = run({}, {"--version", "--json"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(parse_lines(version.out),
              std::vector<json>{json({{"event", "version"},
                                      {"version", TOVARCTL_PROJECT_VERSION},
                                      {"usb_id", looked_for_id()}})});
}

// A failing action says so with the line that names the cause and the kind of failure; the
// run goes on and ends with the status it would have without --json.
TEST_F(Json, FailedActionsCarryTheirErrorLine) {
    const auto data = noise(1000, 8);
    write_file(path("data.bin"), data);
    const ProcessResult corrupt =
        run({"--flash", "@flash.img", "--corrupt-write", "0x100010"},
            {"--json", "--verify", "--flashslot", "1", "@data.bin", "--jtagslot", "2"});
    const std::uint8_t wrote = data[0x10];
    std::array<char, 80> line{};
    std::snprintf(line.data(), line.size(),
                  "verify failed at 00100010: wrote %02x, read %02x (1 bytes differ)", wrote,
                  static_cast<std::uint8_t>(~wrote));
    EXPECT_EQ(corrupt.err, std::string(line.data()) + "\n");
    EXPECT_EQ(actions_of(corrupt, 1),
              (std::vector<json>{
                  json({{"event", "action"},
                        {"option", "--flashslot"},
                        {"ok", false},
                        {"error", line.data()},
                        {"kind", "mismatch"},
                        {"file", expand("@data.bin")},
                        {"slot", 1},
                        {"address", 0x100000},
                        {"bytes", 65536},
                        {"verified", false}}),
                  object(R"({"event":"action","option":"--jtagslot","ok":true,"slot":2})")}));

    // The fourth flash read gets no reply: the bytes that came are kept beside the target. The
    // error is the time-out, not the line about the file that follows it.
    write_file(path("old.bin"), {1, 2, 3});
    const ProcessResult withheld =
        run({"--withhold", "0x01:4"}, {"--json", "--addr", "0x20", "--readimage", "@old.bin"});
    std::vector<json> read = actions_of(withheld, 1);
    ASSERT_EQ(read.size(), 1U);
    EXPECT_THAT(read[0].value("error", ""),
                FullyMatches("tovarin_readdata: ctx:0x[0-9a-f]+ dev:0x[0-9a-f]+ hdl:0x[0-9a-f]+ "
                             "\\(-7\\) LIBUSB_ERROR_TIMEOUT - Operation timed out"));
    read[0].erase("error");
    EXPECT_EQ(read, std::vector<json>{object(R"({"event":"action",
        "option":"--readimage","ok":false,"kind":"timeout",
        "file":"@old.bin","address":32,"bytes":96,"partial":"@old.bin.partial"})")});
    EXPECT_EQ(read_file(path("old.bin")), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(read_file(path("old.bin.partial")).size(), 96U);

    // An input file that cannot be opened refuses the command line before the board; the
    // end gives the reason.
    const ProcessResult missing =
        run({}, {"--json", "--jtagslot", "1", "--writemem", "@missing.bin"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(parse_lines(missing.out), std::vector<json>{object(R"({"event":"end","exit":255,
                  "error":"tovarctl: '@missing.bin': No such file or directory","kind":"file"})")});
    EXPECT_THAT(report(), StartsWith("packets 0\n"));
}

// The end names the cause, not the line that follows it.
TEST_F(Json, ConnectionThatCannotBeOpenedEndsWithItsCause) {
    const ProcessResult result = run({"--no-board"}, {"--json", "--info"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "No Tovarin found on Bus\ninitialization failed.\n" + looked_for_line());
    EXPECT_EQ(parse_lines(result.out), std::vector<json>{json::parse(R"({"event":"end","exit":255,
                  "error":"No Tovarin found on Bus","kind":"no_board"})")});
}

// One command line the tool must turn down. line is the first line of the error stream without its
// newline, and usage tells whether the usage text follows it.
struct Refused {
    // Becomes part of the test's name, so it must be unique among the cases and use only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    std::string line;
    bool usage;
};

class JsonRefusal : public Json, public testing::WithParamInterface<Refused> {};

// Only the "end" object on the standard output; the usage where the refusal has one, then the
// line, on the error stream. Nothing reaches the board.
TEST_P(JsonRefusal, PrintsOnlyTheEnd) {
    const ProcessResult result = run({}, GetParam().args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(parse_lines(result.out), std::vector<json>{json({{"event", "end"},
                                                               {"exit", 255},
                                                               {"error", GetParam().line},
                                                               {"kind", "command_line"}})});
    if (GetParam().usage) {
        EXPECT_THAT(result.err, StartsWith("tovarctl (beta "));
        EXPECT_THAT(result.err, EndsWith(" trace every command and reply (error stream)\n" +
                                         GetParam().line + "\n"));
    } else {
        EXPECT_EQ(result.err, GetParam().line + "\n");
    }
    EXPECT_THAT(report(), StartsWith("packets 0\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, JsonRefusal,
    testing::Values(Refused{"verify_after_an_action",
                            {"--json", "--info", "--verify"},
                            "tovarctl: --verify must come before the first action",
                            true},
                    Refused{"unknown_option",
                            {"--quiet", "--json", "--inf"},
                            "tovarctl: unknown option '--inf'; did you mean '--info'?",
                            true},
                    Refused{"octal_slot",
                            {"--json", "--start", "09"},
                            "tovarctl: --start: '09' is not a number (a leading 0 makes it octal)",
                            false},
                    Refused{"rom_left_open",
                            {"--json", "--flashrbf", "2"},
                            "tovarctl: --flashrbf needs <slot> <corename> [<romname>]",
                            true},
                    // Leading options alone run nothing: the usage text, and why.
                    Refused{
                        "no_action", {"--json", "--verbose"}, "tovarctl: no action given", true},
                    Refused{"dash_for_a_read",
                            {"--json", "--readmem", "-"},
                            "tovarctl: --json needs the standard output; write the data to a file",
                            false},
                    Refused{"dev_stdout_for_a_slot",
                            {"--json", "--readslot", "1", "/dev/stdout"},
                            "tovarctl: --json needs the standard output; write the data to a file",
                            false},
                    Refused{"fd_1_for_the_image",
                            {"--verbose", "--json", "--info", "--readimage", "/dev/fd/1"},
                            "tovarctl: --json needs the standard output; write the data to a file",
                            false}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C while a slot is being programmed (once the board has taken its 100th unit): the
// action is cancelled with the range to program again, and the end names the signal.
TEST_F(Json, InterruptedProgrammingEndsWithTheSignal) {
    write_file(path("data.bin"), noise(200000, 9));
    const ProcessResult result =
        run({"--signal-at", "0x02:100:INT"}, {"--json", "--flashslot", "1", "@data.bin", "--info"});

    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(result.err,
              "00100000-0013ffff is only partly programmed; program it again\ninterrupted\n");
    std::vector<json> objects = without_progress(parse_lines(result.out));
    ASSERT_EQ(objects.size(), 3U) << result.out;
    EXPECT_EQ(objects[0], Board);
    EXPECT_EQ(objects[1], object(R"({"event":"action","option":"--flashslot","ok":false,
        "error":"interrupted","kind":"cancelled","interrupted":"SIGINT",
        "file":"@data.bin","slot":1,"address":1048576,"bytes":262144,
        "partly_programmed":[1048576,1310719]})"));
    EXPECT_EQ(objects[2], json::parse(R"({"event":"end","exit":130,"interrupted":"SIGINT"})"));
    EXPECT_EQ(report_counts(report())["CMD_FLASH_WRITE"], 100U);
    EXPECT_EQ(report_counts(report())["CMD_FLASH_READ"], 0U);  // --info did not run
}

// File names that JSON cannot carry as they are: Python's json, as a program would use it,
// reads every line, and os.fsencode gives the very bytes of each name back.
// Programming finished and its verify was under way: the verify found nothing either way, so
// the action says neither "verified" true nor false, and says which signal stopped it.
TEST_F(Json, InterruptedVerifySaysNothingOfTheVerdict) {
    const auto data = noise(70000, 12);
    write_file(path("data.bin"), data);
    write_file(path("flash.img"), std::vector<std::uint8_t>(FlashBytes, 0xFF));

    const ProcessResult result = run({"--flash", "@flash.img", "--signal-at", "0x01:10:INT"},
                                     {"--json", "--verify", "--flashslot", "1", "@data.bin"});

    EXPECT_EQ(result.status, 130);
    EXPECT_EQ(result.err, "interrupted\n");
    std::vector<json> objects = without_progress(parse_lines(result.out));
    ASSERT_EQ(objects.size(), 3U) << result.out;
    EXPECT_EQ(objects[1], object(R"({"event":"action","option":"--flashslot","ok":false,
        "error":"interrupted","kind":"cancelled","interrupted":"SIGINT",
        "file":"@data.bin","slot":1,"address":1048576,"bytes":131072})"));
    EXPECT_EQ(objects[2], json::parse(R"({"event":"end","exit":130,"interrupted":"SIGINT"})"));
    EXPECT_EQ(report_counts(report())["CMD_FLASH_READ"], 10U);
    const auto flash = read_file(path("flash.img"));
    ASSERT_EQ(flash.size(), FlashBytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + SlotBytes));
}

// File names that JSON cannot carry as they are: Python's json, as a program would use it,
// reads every line, and os.fsencode gives the very bytes of each name back.
TEST_F(Json, AnyFileNameRoundTripsThroughPython) {
    // The newline would split a JSON line unless escaped. The latin1 name is not valid UTF-8, and
    // the cut one ends two bytes into a three-byte character. Python represents such a byte as a
    // lone surrogate, 0xe9 as U+DCE9, and os.fsencode turns that back into the byte.
    const std::vector<std::string> names{
        "with space.bin",      "quote\"and\\backslash.bin",     "new\nline.bin",
        "latin1-\xe9\xff.bin", "utf8-\xc3\xa9\xe2\x82\xac.bin", "cut-\xe2\x82.bin"};
    // Given once, --len 32 holds for all the --readmem actions after it, which the file sizes
    // checked below confirm.
    std::vector<std::string> args{"--json", "--len", "32"};
    for (const std::string& name : names) {
        args.insert(args.end(), {"--readmem", path(name).string()});
    }
    // The script prints each name it decoded as hexadecimal bytes, one per line.
    std::vector<std::string> command{"python3", "-c",
                                     "import json, os, subprocess, sys\n"
                                     "out = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE,"
                                     " check=True).stdout\n"
                                     "for line in out.decode('utf-8').splitlines():\n"
                                     "    event = json.loads(line)\n"
                                     "    if event['event'] == 'action':\n"
                                     "        print(os.fsencode(event['file']).hex())\n",
                                     TOVARCTL};
    // The script takes the tool's path and these arguments from sys.argv[1:].
    command.insert(command.end(), args.begin(), args.end());
    const ProcessResult result = run_command({}, command);
    // Also covers the tool and the decoding: check=True raises if the tool fails, as does output
    // that is not UTF-8 or not JSON, and Python then exits with a status other than 0.
    ASSERT_EQ(result.status, 0) << result.err;

    std::string expected;
    for (const std::string& name : names) {
        const std::string full = path(name).string();
        // The tool reports the path as it was given, so the whole path is compared and not just
        // the file name.
        expected += hex(std::vector<std::uint8_t>(full.begin(), full.end()), 0, full.size()) + "\n";
        EXPECT_EQ(read_file(full).size(), 32U) << name;
    }
    EXPECT_EQ(result.out, expected);
}

// The error is the failure's own message, not a line of the error stream: a name with a line
// end in it is quoted whole.
TEST_F(Json, ErrorQuotesAFileNameWithALineEndWhole) {
    const std::string name = path("first\nsecond.bin").string();
    const ProcessResult result = run({}, {"--json", "--writemem", name});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(
        parse_lines(result.out),
        std::vector<json>{json({{"event", "end"},
                                {"exit", 255},
                                {"error", "tovarctl: '" + name + "': No such file or directory"},
                                {"kind", "file"}})});
}

// A person watching a --json run on a terminal sees the progress line on the error stream,
// and each failure on a line of its own; the standard output is the same JSON as without the
// terminal. Where the error stream is no terminal, or with --quiet, it has no progress line.
TEST_F(Json, ProgressLineOnTheTerminalThatWatches) {
    write_file(path("data.bin"), noise(70'000, 11));
    const std::vector<std::string> words{"--json", "--flashslot", "3", "@data.bin"};
    const ProcessResult piped = run({}, words);
    const ProcessResult watched = run_with_terminal({}, words);
    EXPECT_EQ(watched.status, 0);
    EXPECT_EQ(actions_of(watched, 0), actions_of(piped, 0));
    EXPECT_EQ(piped.err, "");
    // The erase counts two sectors, then the two sectors are written on a line of their own.
    EXPECT_THAT(watched.err, FullyMatches("(\\rErasing: [0-9.]+% \\([01] of 2 sectors\\)\\.)+\\n"
                                          "(\\rFlashing: [0-9.]+% \\([0-9]+ bytes\\)\\.)+"
                                          "\\rFlashing: 100\\.0% \\(131072 bytes\\)\\.\\n"));

    const ProcessResult quiet = run_with_terminal({}, {"--quiet", "--json", "--info"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    const ProcessResult failed =
        run_with_terminal({"--withhold", "0x01:40"}, {"--json", "--readslot", "2", "@slot.bin"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err,
                FullyMatches("(\\rReading Flash: [0-9.]+% \\([0-9]+ bytes\\)\\.)+"
                             "\\ntovarin_readdata: [^\\n]*LIBUSB_ERROR_TIMEOUT[^\\n]*\\n"
                             "'" +
                             regex_literal(path("slot.bin").string()) +
                             "' left unchanged; the 1248 bytes read are in '[^']*'\\n"));
}

// Every signal by its name; an answer to --list with no board; the steps of --debug on the
// error stream, which the standard output's JSON never has beside it.
TEST_F(Json, SignalNamesEmptyListsAndStepsOnTheErrorStream) {
    write_file(path("data.bin"), noise(70000, 9));
    const ProcessResult hangup =
        run({"--signal-at", "0x02:10:HUP"}, {"--json", "--flashslot", "1", "@data.bin"});
    EXPECT_EQ(hangup.status, 129);
    const std::vector<json> objects = without_progress(parse_lines(hangup.out));
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back(), json::parse(R"({"event":"end","exit":129,"interrupted":"SIGHUP"})"));

    const ProcessResult none = run({"--no-board"}, {"--json", "--list"});
    EXPECT_EQ(none.status, 255);
    const std::vector<json> listed = parse_lines(none.out);
    ASSERT_EQ(listed.size(), 2U) << none.out;
    EXPECT_EQ(listed[0].at("boards"), json::array());
    EXPECT_EQ(listed[0].at("kind"), "no_board");

    const ProcessResult debug = run({}, {"--json", "--debug", "--jtagslot", "2"});
    EXPECT_EQ(debug.status, 0);
    EXPECT_EQ(actions_of(debug, 0),
              std::vector<json>{
                  object(R"({"event":"action","option":"--jtagslot","ok":true,"slot":2})")});
    EXPECT_THAT(debug.err, StartsWith("tovarin_usb_init\nsearching for Tovarin on USB bus\n"));
    EXPECT_THAT(debug.err, EndsWith("tovarin_usb_close\n"));
}

// The README's tables for programs against what the tool emits: every field of every action
// object and every progress label is in them, and every field and label they name turns up in
// one of these runs (a healthy one with every action, and the failures that add the rest).
TEST_F(Json, ReadmeTablesNameEveryFieldAndLabel) {
    write_file(path("core.rbf"), noise(70000, 3));
    write_file(path("core.rom"), noise(500, 4));
    write_file(path("slot.bin"), noise(1000, 5));
    write_file(path("other.bin"), noise(1000, 6));
    write_file(path("two.bin"), noise(70000, 7));
    write_file(path("ram.bin"), noise(40, 8));
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs{
        {{"--flash", "@flash.img"},
         {"--json",
          "--flashrbf",
          "4",
          "@core.rbf",
          "@core.rom",
          "--info",
          "--start",
          "4",
          "--jtagslot",
          "6",
          "--flashslot",
          "5",
          "@slot.bin",
          "--flashimage",
          "@slot.bin",
          "--addr",
          "0x300",
          "--writemem",
          "@ram.bin",
          "--readmem",
          "@back.bin",
          "--dumpmem",
          "--len",
          "64",
          "--dumpflash",
          "--eraseslot",
          "7",
          "--compareslot",
          "5",
          "@slot.bin",
          "--comparerbf",
          "4",
          "@core.rbf",
          "@core.rom",
          "--makeslot",
          "@made.bin",
          "@core.rbf",
          "--bootloader"}},
        {{"--flash", "@flash.img"},
         {"--json", "--verify", "--flashslot", "5", "@slot.bin", "--compareslot", "5",
          "@other.bin"}},
        {{"--fail-erase", "2"}, {"--json", "--flashslot", "6", "@two.bin"}},
        {{"--fail-erase", "3"}, {"--json", "--eraseslot", "8"}},
        {{"--withhold", "0x01:3"}, {"--json", "--readslot", "3", "@part.bin"}},
        {{}, {"--json", "--list"}},
    };
    std::map<std::string, std::set<std::string>> emitted;  // option: its object's own keys
    std::set<std::string> keys;                            // every key, nested ones too
    std::set<std::string> labels;
    const std::function<void(const json&)> collect = [&](const json& value) {
        if (value.is_object()) {
            for (const auto& [key, item] : value.items()) {
                keys.insert(key);
                collect(item);
            }
        } else if (value.is_array()) {
            for (const json& item : value) {
                collect(item);
            }
        }
    };
    for (const auto& [emu_args, tool_args] : runs) {
        const ProcessResult result = run(emu_args, tool_args);
        for (const json& object : parse_lines(result.out)) {
            if (object.value("event", "") == "progress") {
                labels.insert(object.at("label").get<std::string>());
            } else if (object.value("event", "") == "action") {
                for (const auto& [key, item] : object.items()) {
                    if (key != "event" && key != "option" && key != "ok" && key != "error" &&
                        key != "kind") {
                        emitted[object.at("option").get<std::string>()].insert(key);
                        collect(item);
                        keys.insert(key);
                    }
                }
            }
        }
    }
    ASSERT_FALSE(emitted.empty());

    // The README's rows: options in backticks, then the fields they name in backticks.
    std::ifstream file(TOVARCTL_README);
    std::map<std::string, std::set<std::string>> documented;
    std::set<std::string> documented_labels;
    const std::regex word("`([^`]+)`");
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("| `progress` |")) {
            for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it) {
                const std::string text = (*it)[1];
                if (std::isupper(static_cast<unsigned char>(text[0])) != 0) {
                    documented_labels.insert(text);
                }
            }
        }
        if (!line.starts_with("| `--")) {
            continue;
        }
        const std::size_t split = line.find(" | ", 2);
        const std::string options = line.substr(0, split);
        const std::string fields = line.substr(split);
        std::set<std::string> named;
        for (std::sregex_iterator it(fields.begin(), fields.end(), word), end; it != end; ++it) {
            const std::string text = (*it)[1];
            if (std::regex_match(text, std::regex("[a-z_]+")) && text != "null" && text != "true" &&
                text != "false") {
                named.insert(text);
            }
        }
        for (std::sregex_iterator it(options.begin(), options.end(), word), end; it != end; ++it) {
            const std::string option = (*it)[1];
            documented[option.substr(0, option.find(' '))].insert(named.begin(), named.end());
        }
    }
    for (const auto& [option, fields] : emitted) {
        ASSERT_TRUE(documented.contains(option)) << option << " has no row in the README";
        for (const std::string& field : fields) {
            EXPECT_TRUE(documented[option].contains(field))
                << option << "'s field " << field << " is not in the README's table";
        }
    }
    for (const auto& [option, fields] : documented) {
        if (option == "--readimage" || option == "--addr" || option == "--len") {
            continue;  // its row is --readmem's; a whole image is too long a read for a test
        }
        for (const std::string& field : fields) {
            EXPECT_TRUE(keys.contains(field))
                << "the README names " << option << "'s " << field << ", which no run emitted";
        }
    }
    EXPECT_EQ(labels, documented_labels);
}

}  // namespace
}  // namespace e2e
