// Tests of the hex dump and the progress line.
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cstdint>
#include <numeric>
#include <string>

#include "cli/console_reports.h"
#include "tool_run.h"

namespace {

std::string dump(std::span<const std::uint8_t> data, std::int32_t length, std::uint32_t base) {
    return capture([&] { hexdump(data, length, base); }).out;
}

TEST(Hexdump, LineFormatAndCharacterColumn) {
    std::array<std::uint8_t, 16> bytes{0x20, 0x21, 0x7E, 0x7F, 0x00, 0xFF, 'A',  'z',
                                       0x80, '0',  '9',  '.',  '~',  ' ',  0x1F, 0x41};
    EXPECT_EQ(dump(bytes, 16, 0xABCDEF00),
              "abcdef00: 20 21 7e 7f 00 ff 41 7a  80 30 39 2e 7e 20 1f 41  .!~...Az.09.~..A\n");
}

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
    EXPECT_EQ(out.size(), 16U * 77U);
    EXPECT_TRUE(out.starts_with("fffffff0: "));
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
    std::uint32_t done;
    std::uint32_t total;
    const char* label;
    const char* expected;
};

void PrintTo(const ProgressLine& c, std::ostream* os) {
    *os << c.done << " of " << c.total;
}

class ProgressPrint : public testing::TestWithParam<ProgressLine> {};

// The action names the line; the library's own phase name is for programs.
TEST_P(ProgressPrint, DrawsTheLine) {
    const ProgressLine line = GetParam();
    progress_label = line.label;
    EXPECT_EQ(capture([&] { progress_print(nullptr, line.done, line.total, "phase"); }).out,
              line.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProgressPrint,
    testing::Values(ProgressLine{0, 0, "Flashing", "\rFlashing: 0.0% (0 bytes)."},
                    ProgressLine{0, 65536, "Reading", "\rReading: 0.0% (0 bytes)."},
                    ProgressLine{1234, 2706, "Flashing", "\rFlashing: 45.6% (1234 bytes)."},
                    ProgressLine{999, 1000, "Flashing", "\rFlashing: 99.9% (999 bytes)."},
                    ProgressLine{65536, 65536, "Verifying", "\rVerifying: 100.0% (65536 bytes).\n"},
                    ProgressLine{32, 20, "Flashing", "\rFlashing: 160.0% (32 bytes)."},
                    ProgressLine{0xFFFFFFFF, 0xFFFFFFFF, "Flashing",
                                 "\rFlashing: 100.0% (-1 bytes).\n"},
                    // An erase alone counts sectors.
                    ProgressLine{15, 16, "Erasing", "\rErasing: 93.7% (15 sectors)."},
                    ProgressLine{16, 16, "Erasing", "\rErasing: 100.0% (16 sectors).\n"}));

}  // namespace
