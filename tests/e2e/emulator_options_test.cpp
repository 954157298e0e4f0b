// tovarin-emu's own version, and its refusals of the serial number and hot-plug options that
// cannot mean anything, each with the sentence that says why.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using namespace e2e;
using testing::HasSubstr;
using testing::StartsWith;

// Starts the emulator directly, with no command for it to run. Exact comparison of both streams
// rules out a usage text or a second line.
TEST(EmulatorVersion, IsTheProjectsVersionOnALineOfItsOwn) {
    const ProcessResult result = run_process({TOVARIN_EMU, "--version"});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string("tovarin-emu ") + TOVARCTL_PROJECT_VERSION + "\n");
    EXPECT_EQ(result.err, "");
}

// One command line that the emulator has to refuse, with the reason it must give.
struct Refusal {
    const char* name;
    std::vector<std::string> options;
    // Without the `tovarin-emu: ` in front, which the test adds.
    std::string says;  // the first line on the error stream
    friend void PrintTo(const Refusal& c, std::ostream* os) { print_case_name(c, os); }
};

// Needs no board fixture: the emulator must give up before it runs anything, so a temporary folder
// is enough.
class RefusedEmulatorOption : public testing::TestWithParam<Refusal> {};

// The command behind the options would create a file. If that file is missing afterwards, the
// refusal came before the command was started.
TEST_P(RefusedEmulatorOption, IsNamedWithoutRunningTheCommand) {
    const TempDir dir("tovarin-e2e");
    const fs::path marker = dir / "marker";
    std::vector<std::string> words{TOVARIN_EMU};
    words.insert(words.end(), GetParam().options.begin(), GetParam().options.end());
    // The `--` ends the emulator's own options. Without it `touch` and its argument could not be
    // told from the words under test.
    words.insert(words.end(), {"--", "touch", marker.string()});

    const ProcessResult result = run_process(words);

    // Status 2 is the emulator's answer to wrong usage; `touch` would have ended with 0.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // The newline belongs to the expected start, so the sentence must end there and not merely
    // begin alike.
    EXPECT_THAT(result.err, StartsWith("tovarin-emu: " + GetParam().says + "\n"));
    EXPECT_THAT(result.err, HasSubstr("Usage: tovarin-emu"));
    EXPECT_FALSE(fs::exists(marker));
}

// The tail shared by the serial number refusals; each case puts the rejected value, exactly as
// given, in front of it.
const std::string SerialExpected =
    " (expected up to 126 letters, digits and # + - . : = @ _, with %d or %0Nd)";

// The limit of 126 applies to the finished serial number. 127 letters are one too many as they
// stand. 118 letters with %09d are 122 characters as typed, but nine digits take the place of the
// four-character conversion, and 118 + 9 = 127.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedEmulatorOption,
    testing::Values(
        // The old spelling of --firmware-version must not print a version and succeed.
        Refusal{"version_with_a_value",
                {"--version", "7,9"},
                "--version takes nothing after it (the firmware's version bytes are "
                "--firmware-version LOW,HIGH)"},
        Refusal{"serial_with_a_space",
                {"--serial", "TVR 1"},
                "bad value 'TVR 1' for --serial" + SerialExpected},
        Refusal{"serial_with_a_comma",
                {"--serial", "A,B"},
                "bad value 'A,B' for --serial" + SerialExpected},
        Refusal{"serial_other_conversion",
                {"--serial", "A%x"},
                "bad value 'A%x' for --serial" + SerialExpected},
        Refusal{"serial_lone_percent",
                {"--serial", "A%"},
                "bad value 'A%' for --serial" + SerialExpected},
        Refusal{"serial_padded_with_spaces",
                {"--serial", "A%4d"},
                "bad value 'A%4d' for --serial" + SerialExpected},
        Refusal{"serial_too_long",
                {"--serial", std::string(127, 'S')},
                "bad value '" + std::string(127, 'S') + "' for --serial" + SerialExpected},
        // Too long once the number is in it.
        Refusal{"serial_too_long_with_its_number",
                {"--serial", std::string(118, 'S') + "%09d"},
                "bad value '" + std::string(118, 'S') + "%09d' for --serial" + SerialExpected},
        Refusal{"plug_without_a_time",
                {"--plug-at", "1"},
                "bad value '1' for --plug-at (expected K:MS, a board from 1 to 16 and "
                "milliseconds)"},
        Refusal{"unplug_board_zero",
                {"--unplug-at", "0:10"},
                "bad value '0:10' for --unplug-at (expected K:MS, a board from 1 to 16 and "
                "milliseconds)"},
        Refusal{"plug_beyond_the_boards",
                {"--boards", "2", "--plug-at", "3:10"},
                "--plug-at 3:10 names a board beyond the 2 on the bus"},
        Refusal{"plug_a_board_that_is_not_there",
                {"--no-board", "--plug-at", "1:10"},
                "--plug-at 1:10 can never fire: --no-board keeps board 1 off the bus"},
        Refusal{"unplugged_with_a_value", {"--unplugged=yes"}, "option --unplugged takes no value"},
        Refusal{"control_without_a_fifo",
                {"--control="},
                "bad value '' for --control (expected a file name)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
