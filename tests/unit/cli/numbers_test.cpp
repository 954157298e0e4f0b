// Tests of the command line's numbers.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <optional>

#include "cli/numbers.h"

namespace {

// Feeds literal texts to parse_number and compares the optional it returns with the expected
// 32-bit value. Accepted and refused texts share one test body, so a new case is just a new row.
// Together the rows pin the C-style prefixes for octal and hex, leading blanks, a single sign, and
// refusal of any text left after the digits.
struct NumberCase {
    const char* text;
    std::optional<std::uint32_t> value;  // empty: refused
};

// GoogleTest finds this overload by argument type and prints the text for a failing row instead of
// the struct's raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseNumber : public testing::TestWithParam<NumberCase> {};

// An empty optional equals only another empty one, so a refused text cannot pass by coming back as
// 0.
TEST_P(ParseNumber, TakesOnlyWholeNumbersThatFit) {
    EXPECT_EQ(parse_number(GetParam().text), GetParam().value);
}

constexpr std::optional<std::uint32_t> Refused;

// A minus sign wraps modulo 2^32: -0x10 becomes 0xFFFFFFF0 and -4294967295 becomes 1. A leading 0
// selects octal, so 010 is 8.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseNumber,
    testing::Values(NumberCase{"0", 0}, NumberCase{"42", 42}, NumberCase{"010", 8},
                    NumberCase{"00", 0}, NumberCase{"0x8000", 0x8000}, NumberCase{"0X8000", 0x8000},
                    NumberCase{"0xfFfF", 0xFFFF}, NumberCase{"  \t 7", 7}, NumberCase{"+5", 5},
                    NumberCase{"-1", 0xFFFFFFFF}, NumberCase{"-0", 0},
                    NumberCase{"-0x10", 0xFFFFFFF0}, NumberCase{"4294967295", 0xFFFFFFFF},
                    NumberCase{"0xFFFFFFFF", 0xFFFFFFFF}, NumberCase{"037777777777", 0xFFFFFFFF},
                    NumberCase{"-4294967295", 1}));

// The limit applies to the magnitude before the sign: -4294967296 would wrap to 0, yet it is
// refused. 040000000000 is 2^32 written in octal, one past the largest accepted value.
INSTANTIATE_TEST_SUITE_P(Refused, ParseNumber,
                         testing::Values(NumberCase{"two", Refused}, NumberCase{"08", Refused},
                                         NumberCase{"09", Refused}, NumberCase{"019", Refused},
                                         NumberCase{"1k", Refused}, NumberCase{"12abc", Refused},
                                         NumberCase{"0x", Refused}, NumberCase{"0xg", Refused},
                                         NumberCase{"", Refused}, NumberCase{"  ", Refused},
                                         NumberCase{"-", Refused}, NumberCase{"--5", Refused},
                                         NumberCase{"+-5", Refused}, NumberCase{"- 5", Refused},
                                         NumberCase{"7 ", Refused}, NumberCase{"1e3", Refused},
                                         NumberCase{"4294967296", Refused},
                                         NumberCase{"0x100000000", Refused},
                                         NumberCase{"040000000000", Refused},
                                         NumberCase{"99999999999999999999999", Refused},
                                         NumberCase{"-4294967296", Refused}));

}  // namespace
