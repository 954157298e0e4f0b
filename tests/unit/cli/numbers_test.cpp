// Tests of the command line's numbers.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>

#include "cli/numbers.h"

namespace {

struct NumberCase {
    const char* text;
    std::uint32_t value;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumber, ReadsWithAutomaticBase) {
    EXPECT_EQ(parse_number(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseNumber,
    testing::Values(NumberCase{"0", 0}, NumberCase{"42", 42}, NumberCase{"010", 8},
                    NumberCase{"0x8000", 0x8000}, NumberCase{"0X8000", 0x8000},
                    NumberCase{"0xfFfF", 0xFFFF}, NumberCase{"08", 0}, NumberCase{"09", 0},
                    NumberCase{"019", 1}, NumberCase{"word", 0}, NumberCase{"", 0},
                    NumberCase{"0x", 0}, NumberCase{"12abc", 12}, NumberCase{"  \t 7", 7},
                    NumberCase{"+5", 5}, NumberCase{"-1", 0xFFFFFFFF},
                    NumberCase{"-0x10", 0xFFFFFFF0}, NumberCase{"--5", 0}, NumberCase{"- 5", 0},
                    NumberCase{"4294967295", 0xFFFFFFFF}, NumberCase{"4294967296", 0xFFFFFFFF},
                    NumberCase{"0x100000000", 0xFFFFFFFF},
                    NumberCase{"99999999999999999999999", 0xFFFFFFFF},
                    NumberCase{"-4294967296", 0xFFFFFFFF}, NumberCase{"-4294967295", 1}));

}  // namespace
