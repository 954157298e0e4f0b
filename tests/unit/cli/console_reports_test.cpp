// Tests of the hex dump and the progress line.
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "cli/console.h"
#include "cli/console_reports.h"
#include "tool_run.h"

namespace {

std::string dump(std::span<const std::uint8_t> data, std::int32_t length, std::uint32_t base) {
    ActionFailure failure;
    Console console(failure);
    return capture([&] { hexdump(console, data, length, base); }).out;
}

// The character column shows 0x21 to 0x7E as they are and everything else as a dot. That includes
// the space, 0x20, which is why the column starts with a dot.
TEST(Hexdump, LineFormatAndCharacterColumn) {
    std::array<std::uint8_t, 16> bytes{0x20, 0x21, 0x7E, 0x7F, 0x00, 0xFF, 'A',  'z',
                                       0x80, '0',  '9',  '.',  '~',  ' ',  0x1F, 0x41};
    EXPECT_EQ(dump(bytes, 16, 0xABCDEF00),
              "abcdef00: 20 21 7e 7f 00 ff 41 7a  80 30 39 2e 7e 20 1f 41  .!~...Az.09.~..A\n");
}

// A length of 20 is rounded up to two lines, and bytes 20 to 31 come from the buffer although they
// lie beyond the length.
TEST(Hexdump, LastLineShowsWholeSixteenBytesFromTheBuffer) {
    std::array<std::uint8_t, 32> bytes{};
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x30});
    const std::string out = dump(bytes, 20, 0x1000);
    EXPECT_EQ(out,
              "00001000: 30 31 32 33 34 35 36 37  38 39 3a 3b 3c 3d 3e 3f  0123456789:;<=>?\n"
              "00001010: 40 41 42 43 44 45 46 47  48 49 4a 4b 4c 4d 4e 4f  @ABCDEFGHIJKLMNO\n");
}

TEST(Hexdump, LineCountAndAddressWrap) {
    std::array<std::uint8_t, 256> bytes{};
    const std::string out = dump(bytes, 256, 0xFFFFFFF0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 16);
    // A line is 10 characters of address, 48 of hex digits with the middle gap, 2 spaces, 16
    // characters and a newline: 77.
    EXPECT_EQ(out.size(), 16U * 77U);
    EXPECT_TRUE(out.starts_with("fffffff0: "));
    // 0xFFFFFFF0 + 0x10 wraps around in 32 bits to 0.
    EXPECT_EQ(out.substr(77, 10), "00000000: ");
}

TEST(Hexdump, NothingForZeroOrNegativeLengths) {
    std::array<std::uint8_t, 16> bytes{};
    EXPECT_EQ(dump(bytes, 0, 0), "");
    EXPECT_EQ(dump(bytes, -5, 0), "");
}

TEST(Hexdump, NeverReadsBeyondTheBuffer) {
    std::array<std::uint8_t, 20> bytes{};
    EXPECT_EQ(dump(bytes, 20, 0).size(), 77U);  // the second line would need 32 bytes
}

struct ProgressLine {
    int phase;
    std::uint32_t done;
    std::uint32_t total;
    const char* expected;
};

void PrintTo(const ProgressLine& c, std::ostream* os) {
    *os << "phase " << c.phase << ": " << c.done << " of " << c.total;
}

class ProgressPrint : public testing::TestWithParam<ProgressLine> {};

// The phase names the line; an erase counts sectors, every other phase bytes.
TEST_P(ProgressPrint, DrawsTheLine) {
    const ProgressLine line = GetParam();
    ActionFailure failure;
    Console console(failure);
    EXPECT_EQ(capture([&] { progress_print(&console, line.phase, line.done, line.total); }).out,
              line.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProgressPrint,
    testing::Values(
        ProgressLine{TOVARIN_PHASE_PROGRAMMING, 0, 0, "\rFlashing: 0.0% (0 bytes)."},
        ProgressLine{TOVARIN_PHASE_READING_RAM, 0, 65536, "\rReading: 0.0% (0 bytes)."},
        ProgressLine{TOVARIN_PHASE_WRITING_RAM, 128, 256, "\rWriting: 50.0% (128 bytes)."},
        ProgressLine{TOVARIN_PHASE_PROGRAMMING, 1234, 2706, "\rFlashing: 45.6% (1234 bytes)."},
        ProgressLine{TOVARIN_PHASE_PROGRAMMING, 999, 1000, "\rFlashing: 99.9% (999 bytes)."},
        ProgressLine{TOVARIN_PHASE_VERIFYING, 65536, 65536, "\rVerifying: 100.0% (65536 bytes).\n"},
        ProgressLine{TOVARIN_PHASE_COMPARING, 1, 4, "\rComparing: 25.0% (1 bytes)."},
        // A read of whole 32-byte units passes a length that is none: the line stops at it.
        ProgressLine{TOVARIN_PHASE_READING_FLASH, 32, 20, "\rReading Flash: 100.0% (20 bytes).\n"},
        ProgressLine{TOVARIN_PHASE_READING_FLASH, 32, 8, "\rReading Flash: 100.0% (8 bytes).\n"},
        ProgressLine{TOVARIN_PHASE_READING_FLASH, 32, 40, "\rReading Flash: 80.0% (32 bytes)."},
        ProgressLine{TOVARIN_PHASE_READING_FLASH, 64, 40, "\rReading Flash: 100.0% (40 bytes).\n"},
        // Above 4 MiB the library's permille loses bits and says 1000 early; not done is not
        // 100%.
        ProgressLine{TOVARIN_PHASE_READING_FLASH, 0x500000, 0x500010,
                     "\rReading Flash: 99.9% (5242880 bytes)."},
        ProgressLine{TOVARIN_PHASE_PROGRAMMING, 0xFFFFFFFF, 0xFFFFFFFF,
                     "\rFlashing: 100.0% (-1 bytes).\n"},
        ProgressLine{TOVARIN_PHASE_ERASING, 3, 6, "\rErasing: 50.0% (3 of 6 sectors)."},
        ProgressLine{TOVARIN_PHASE_ERASING, 15, 16, "\rErasing: 93.7% (15 of 16 sectors)."},
        ProgressLine{TOVARIN_PHASE_ERASING, 16, 16, "\rErasing: 100.0% (16 of 16 sectors).\n"}));

// One progress report, a text that the run writes between reports, or the start of the next
// action.
struct Report {
    int phase;
    std::uint32_t done;
    std::uint32_t total;
};
struct NextAction {};
struct ErrorLine {
    const char* line;
};
using Step = std::variant<Report, const char*, NextAction, ErrorLine>;

struct ProgressRun {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
};

void PrintTo(const ProgressRun& c, std::ostream* os) {
    *os << c.name;
}

class ProgressLines : public testing::TestWithParam<ProgressRun> {};

// A phase that ends short of its total leaves its line open until something else is printed:
// a text starts on a line of its own, and so does the next phase of the action, its line
// shorter perhaps; once ended, the line is not ended again. The next action draws over an open
// line, as it always has.
TEST_P(ProgressLines, OpenLineEndsBeforeTheNextTextOrPhase) {
    ActionFailure failure;
    Console console(failure);
    const std::string out =
        capture([&] {
            for (const Step& step : GetParam().steps) {
                if (const auto* report = std::get_if<Report>(&step)) {
                    progress_print(&console, report->phase, report->done, report->total);
                } else if (const auto* text = std::get_if<const char*>(&step)) {
                    console.say("%s", *text);
                } else if (const auto* error = std::get_if<ErrorLine>(&step)) {
                    console.complain("%s", error->line);
                } else {
                    console.begin_action();
                }
            }
        }).out;
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ProgressLines,
    testing::Values(
        // Programming six sectors: the erase reports each sector's index, so it ends at 5 of 6.
        ProgressRun{
            "erase then programming",
            {Report{TOVARIN_PHASE_ERASING, 0, 6}, Report{TOVARIN_PHASE_ERASING, 3, 6},
             Report{TOVARIN_PHASE_ERASING, 5, 6}, Report{TOVARIN_PHASE_PROGRAMMING, 0, 393216},
             Report{TOVARIN_PHASE_PROGRAMMING, 393216, 393216}},
            "\rErasing: 0.0% (0 of 6 sectors).\rErasing: 50.0% (3 of 6 sectors)."
            "\rErasing: 83.3% (5 of 6 sectors).\n"
            "\rFlashing: 0.0% (0 bytes).\rFlashing: 100.0% (393216 bytes).\n"},
        ProgressRun{"a whole phase then the next",
                    {Report{TOVARIN_PHASE_PROGRAMMING, 65536, 65536},
                     Report{TOVARIN_PHASE_VERIFYING, 0, 65536}},
                    "\rFlashing: 100.0% (65536 bytes).\n\rVerifying: 0.0% (0 bytes)."},
        ProgressRun{"text after an open line",
                    {Report{TOVARIN_PHASE_READING_FLASH, 16, 32}, "dump\n",
                     Report{TOVARIN_PHASE_READING_RAM, 0, 256}},
                    "\rReading Flash: 50.0% (16 bytes).\ndump\n\rReading: 0.0% (0 bytes)."},
        // --writemem of an empty file, then --start of an empty slot: no empty line before the
        // error, and the size on a line of its own.
        ProgressRun{"an error after text after an open line",
                    {Report{TOVARIN_PHASE_WRITING_RAM, 0, 0}, NextAction{},
                     "Size of Core: 16777215\n", ErrorLine{"slot 1 holds no core"}},
                    "\rWriting: 0.0% (0 bytes).\nSize of Core: 16777215\n"},
        ProgressRun{"an error under an open line",
                    {Report{TOVARIN_PHASE_READING_FLASH, 16, 32}, ErrorLine{"failed"}},
                    "\rReading Flash: 50.0% (16 bytes).\n"},
        ProgressRun{"the next action",
                    {Report{TOVARIN_PHASE_WRITING_RAM, 0, 0}, NextAction{},
                     Report{TOVARIN_PHASE_READING_RAM, 0, 256}},
                    "\rWriting: 0.0% (0 bytes).\rReading: 0.0% (0 bytes)."},
        ProgressRun{"the same phase again",
                    {Report{TOVARIN_PHASE_READING_FLASH, 16, 32},
                     Report{TOVARIN_PHASE_READING_FLASH, 0, 32}},
                    "\rReading Flash: 50.0% (16 bytes).\rReading Flash: 0.0% (0 bytes)."}));

}  // namespace
