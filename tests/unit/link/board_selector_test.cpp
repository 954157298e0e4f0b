// Reading --device selectors and writing port paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/board_selector.h"

namespace {

using namespace tovarin::link;

struct Parsed {
    const char* text;
    BoardSelector::Kind kind;
    unsigned bus;
    unsigned address;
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
    EXPECT_EQ(selector.path.bus, c.bus);
    ASSERT_EQ(selector.path.depth, c.ports.size());
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
        EXPECT_EQ(selector.path.ports[i], c.ports[i]) << i;
    }
}

constexpr auto Address = BoardSelector::Kind::address;
constexpr auto Port = BoardSelector::Kind::port;

INSTANTIATE_TEST_SUITE_P(
    Valid, SelectorParse,
    testing::Values(Parsed{"1:2", Address, 1, 2, {}},
                    // as lsusb prints them: decimal with leading zeros, never octal
                    Parsed{"001:010", Address, 1, 10, {}}, Parsed{"255:127", Address, 255, 127, {}},
                    Parsed{"1-4", Port, 1, 0, {4}}, Parsed{"3-4.2.1", Port, 3, 0, {4, 2, 1}},
                    Parsed{"2-010.09", Port, 2, 0, {10, 9}},
                    Parsed{"1-1.2.3.4.5.6.255", Port, 1, 0, {1, 2, 3, 4, 5, 6, 255}}));

class MalformedSelector : public testing::TestWithParam<const char*> {};

TEST_P(MalformedSelector, IsRefusedAndLeavesTheSelectorAlone) {
    BoardSelector selector;
    ASSERT_EQ(parse_board_selector("2:7", selector), 0);
    EXPECT_EQ(parse_board_selector(GetParam(), selector), -1);
    EXPECT_EQ(selector.kind, BoardSelector::Kind::address);
    EXPECT_EQ(selector.address, 7);
}

INSTANTIATE_TEST_SUITE_P(Words, MalformedSelector,
                         testing::Values("", "1", "1:", ":2", "1:2:3", "1:256", "256:1",
                                         "99999999999999999999:1", "1-", "-1", "1-0", "1-4.0",
                                         "1-4.", "1-.4", "1-4..2", "1-1.2.3.4.5.6.7.8", "0x1:2",
                                         "+1:2", " 1:2", "1:2 ", "1:-2", "a-b", "1-4.2x", "1:2.3",
                                         "1.2", "1-2:3", "1_2"));

TEST(PortPathText, WritesBusThenPortsAndSaysWhenThePortIsUnknown) {
    PortPath path;
    path.bus = 1;
    EXPECT_EQ(std::string(port_path_text(path).data()), "unknown");
    path.depth = 1;
    path.ports = {4, 99, 99};  // past the depth: ignored
    EXPECT_EQ(std::string(port_path_text(path).data()), "1-4");
    path.bus = 255;
    path.depth = MaxPortDepth;
    path.ports.fill(255);
    EXPECT_EQ(std::string(port_path_text(path).data()), "255-255.255.255.255.255.255.255");
}

}  // namespace
