// Reading --device selectors and writing port paths.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/board_selector.h"

namespace {

using namespace tovarin::link;

// One accepted selector and what it must parse to. The test compares `bus` for both kinds, but
// `address` just for address rows, so port rows leave it at 0.
struct Parsed {
    const char* text;
    BoardSelector::Kind kind;
    unsigned bus;
    unsigned address;
    // Ports in the order they are written after the bus. The size doubles as the expected depth:
    // "3-4.2.1" gives {4, 2, 1} and so depth 3.
    std::vector<unsigned> ports;
};

class SelectorParse : public testing::TestWithParam<Parsed> {};

TEST_P(SelectorParse, ReadsBusAndDeviceOrPortPath) {
    const Parsed& c = GetParam();
    BoardSelector selector;
    ASSERT_EQ(parse_board_selector(c.text, selector), 0);
    EXPECT_EQ(selector.kind, c.kind);
    EXPECT_EQ(selector.text, c.text);
    EXPECT_EQ(selector.bus, c.bus);
    if (c.kind == BoardSelector::Kind::address) {
        EXPECT_EQ(selector.address, c.address);
        return;
    }
    // The bus is kept in two places, in the selector and in its port path, and a port selector has
    // to fill both.
    EXPECT_EQ(selector.path.bus, c.bus);
    // The depth must match before the loop, which runs over the expected ports and would otherwise
    // compare entries the parser had not filled.
    ASSERT_EQ(selector.path.depth, c.ports.size());
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
        EXPECT_EQ(selector.path.ports[i], c.ports[i]) << i;
    }
}

constexpr auto Address = BoardSelector::Kind::address;
constexpr auto Port = BoardSelector::Kind::port;

// The rows sit at the limits: 255 is the highest bus and port used, and seven ports the deepest
// path. The malformed words below step just past them with "256:1" and an eighth port.
INSTANTIATE_TEST_SUITE_P(
    Valid, SelectorParse,
    testing::Values(Parsed{"1:2", Address, 1, 2, {}},
                    // as lsusb prints them: decimal with leading zeros, never octal
                    Parsed{"001:010", Address, 1, 10, {}}, Parsed{"255:127", Address, 255, 127, {}},
                    Parsed{"1-4", Port, 1, 0, {4}}, Parsed{"3-4.2.1", Port, 3, 0, {4, 2, 1}},
                    Parsed{"2-010.09", Port, 2, 0, {10, 9}},
                    Parsed{"1-1.2.3.4.5.6.255", Port, 1, 0, {1, 2, 3, 4, 5, 6, 255}}));

class MalformedSelector : public testing::TestWithParam<std::string> {};

TEST_P(MalformedSelector, IsRefusedAndLeavesTheSelectorAlone) {
    BoardSelector selector;
    // A valid parse first gives the selector known contents. A parser that stored fields before it
    // had checked the whole word would then show up as a changed kind or address.
    ASSERT_EQ(parse_board_selector("2:7", selector), 0);
    EXPECT_EQ(parse_board_selector(GetParam(), selector), -1);
    EXPECT_EQ(selector.kind, BoardSelector::Kind::address);
    EXPECT_EQ(selector.address, 7);
}

// A word that begins with a digit is a place, and only a place; one that begins with '-' is an
// option's; a serial number is printable ASCII, 1 to 126 characters.
INSTANTIATE_TEST_SUITE_P(
    Words, MalformedSelector,
    testing::Values("", "1", "1:", "1:2:3", "1:256", "256:1", "99999999999999999999:1", "1-", "-1",
                    "1-0", "1-4.0", "1-4.", "1-.4", "1-4..2", "1-1.2.3.4.5.6.7.8", "0x1:2", "1:2 ",
                    "1:-2", "1-4.2x", "1:2.3", "1.2", "1-2:3", "1_2", "12345678", "--info", "-TVR1",
                    "serial=", "TVR\t1", "TVR\x7f", "Z\xc3\xbcrich", "serial=\n",
                    "S" + std::string(126, 'x'), "serial=" + std::string(127, 'x')));

struct SerialWord {
    std::string text;
    std::string serial;
};

// GoogleTest finds this by the argument's namespace and uses it in its output, so it has to stay
// beside the type.
void PrintTo(const SerialWord& c, std::ostream* os) {
    *os << c.text;
}

class SerialSelector : public testing::TestWithParam<SerialWord> {};

TEST_P(SerialSelector, ChoosesTheBoardBySerialNumber) {
    BoardSelector selector;
    ASSERT_EQ(parse_board_selector(GetParam().text, selector), 0);
    EXPECT_EQ(selector.kind, BoardSelector::Kind::serial);
    // The text stays as typed, prefix included, while the serial loses it: "serial=1-4.2" keeps
    // that text and has the serial "1-4.2". One prefix is taken off, so "serial=serial=x" leaves
    // "serial=x".
    EXPECT_EQ(selector.text, GetParam().text);
    EXPECT_EQ(selector.serial, GetParam().serial);
}

INSTANTIATE_TEST_SUITE_P(
    Words, SerialSelector,
    testing::Values(SerialWord{"TVR0001", "TVR0001"}, SerialWord{"a-b", "a-b"},
                    SerialWord{"+1:2", "+1:2"}, SerialWord{":2", ":2"},
                    SerialWord{"a#+-.:=@_Z1", "a#+-.:=@_Z1"}, SerialWord{"LAB", "LAB"},
                    // one that reads as a place, or begins as an option would, is given whole
                    SerialWord{"serial=1-4.2", "1-4.2"}, SerialWord{"serial=3:17", "3:17"},
                    SerialWord{"serial=12345678", "12345678"}, SerialWord{"serial=-x", "-x"},
                    SerialWord{"serial=serial=x", "serial=x"},
                    // spaces are printable, and '?' is what a character that is not ASCII reads as
                    SerialWord{" 1:2", " 1:2"}, SerialWord{"serial=A B", "A B"},
                    SerialWord{"?rich", "?rich"},
                    SerialWord{std::string(126, 'S'), std::string(126, 'S')},
                    SerialWord{"serial=" + std::string(126, '7'), std::string(126, '7')}));

TEST(PortPathText, WritesBusThenPortsAndSaysWhenThePortIsUnknown) {
    PortPath path;
    path.bus = 1;
    // A depth of 0 means the port is not known, even though the bus is already set.
    EXPECT_EQ(std::string(port_path_text(path).data()), "unknown");
    path.depth = 1;
    path.ports = {4, 99, 99};  // past the depth: ignored
    EXPECT_EQ(std::string(port_path_text(path).data()), "1-4");
    path.bus = 255;
    path.depth = MaxPortDepth;
    path.ports.fill(255);
    // The longest text there can be with three-digit numbers: 3 digits, a dash, seven ports of 3
    // digits and 6 dots make 31 characters, and the terminator must still fit.
    EXPECT_EQ(std::string(port_path_text(path).data()), "255-255.255.255.255.255.255.255");
}

}  // namespace
