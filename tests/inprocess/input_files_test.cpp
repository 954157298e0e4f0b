// Input files looked at before the board is opened: a name that cannot be read refuses the
// command line before any action runs; a file that an earlier action writes is read as that
// action wrote it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "board_layout.h"
#include "tool_fixture.h"

namespace {

constexpr std::uint32_t Slot3 = 3 * SlotBytes;
constexpr std::uint32_t Slot4 = 4 * SlotBytes;

class InputFiles : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        flash_ = noise(0x1000000, 51);
        // Slot 4 holds a core, which an erase that ran would lose.
        const auto core = expected_slot_image(noise(70'000, 52), {}, 2 * SectorBytes);
        std::copy(core.begin(), core.end(), flash_.begin() + Slot4);
        std::copy(flash_.begin(), flash_.end(), board().flash().begin());
        write_file("core.rbf", noise(1000, 53));
        std::filesystem::create_directory(dir_ / "sub");
        std::filesystem::create_directory(dir_ / "store");
    }

    // "@name" is a file of the test's folder.
    std::vector<std::string> expand(const std::vector<std::string>& words) const {
        std::vector<std::string> out;
        for (const std::string& word : words) {
            out.push_back(word.starts_with('@') ? path(word.substr(1)) : word);
        }
        return out;
    }

    std::vector<std::uint8_t> flash_;
};

struct Refused {
    const char* name;
    std::vector<std::string> words;
    std::string file;    // the one named in the lines
    std::string reason;  // as strerror says it
    friend void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }
};

class UnreadableInput : public InputFiles, public testing::WithParamInterface<Refused> {};

TEST_P(UnreadableInput, RefusesTheLineBeforeAnyAction) {
    const auto before = files();
    const ToolRun run = run_tool(expand(GetParam().words));
    const std::string name = path(GetParam().file);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error opening: '" + name + "'\ntovarctl: '" + name +
                           "': " + GetParam().reason + "\n");
    EXPECT_EQ(board().packets_received(), 0U);
    EXPECT_EQ(flash(0, 0x1000000), flash_);
    EXPECT_EQ(files(), before);  // no output was made either
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableInput,
    testing::Values(
        Refused{"typo_in_the_rom_after_an_erase",
                {"--eraseslot", "4", "--flashrbf", "3", "@core.rbf", "@typo.rom"},
                "typo.rom",
                "No such file or directory"},
        Refused{"name_that_no_earlier_action_writes",
                {"--readslot", "3", "@x.bin", "--flashslot", "4", "@y.bin"},
                "y.bin",
                "No such file or directory"},
        // Written only after it is read: it is not there when its action comes.
        Refused{"name_that_a_later_action_writes",
                {"--flashslot", "4", "@x.bin", "--readslot", "3", "@x.bin"},
                "x.bin",
                "No such file or directory"},
        Refused{"folder", {"--jtagslot", "1", "--writemem", "@sub"}, "sub", "Is a directory"},
        Refused{"name_in_a_missing_folder",
                {"--makeslot", "@out.bin", "@none/core.rbf"},
                "none/core.rbf",
                "No such file or directory"},
        // The first that cannot be read, in the order of the line.
        Refused{"the_first_of_two",
                {"--compareslot", "4", "@one.bin", "--flashimage", "@two.bin"},
                "one.bin",
                "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WrittenFirst {
    const char* name;
    std::vector<std::string> words;  // reads slot 3 or makes an image, then programs slot 4
    bool image;                      // slot 4 then holds core.rbf's image, not slot 3's bytes
    bool link = false;               // link.bin points to store/x.bin, which is not there yet
    friend void PrintTo(const WrittenFirst& c, std::ostream* os) { *os << c.name; }
};

class InputWrittenEarlier : public InputFiles, public testing::WithParamInterface<WrittenFirst> {};

// Told apart by its name, as the same file under another name, or as the same name in the same
// folder once links are followed: never refused for not being there yet, and never read before
// its writer ran.
TEST_P(InputWrittenEarlier, IsReadAsTheEarlierActionWroteIt) {
    // An old file of that name, which an early open would have read.
    write_file("old.bin", noise(5000, 54));
    if (GetParam().link) {
#ifdef _WIN32
        GTEST_SKIP() << "links are left as they come on Windows";
#else
        std::filesystem::create_symlink(dir_ / "store" / "x.bin", dir_ / "link.bin");
#endif
    }
    const ToolRun run = run_tool(expand(GetParam().words));
    EXPECT_EQ(run.status, 0) << run.err;
    const auto expected =
        GetParam().image
            ? expected_slot_image(noise(1000, 53), {}, SectorBytes)
            : std::vector<std::uint8_t>(flash_.begin() + Slot3, flash_.begin() + Slot3 + SlotBytes);
    EXPECT_EQ(flash(Slot4, static_cast<std::uint32_t>(expected.size())), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputWrittenEarlier,
    testing::Values(
        WrittenFirst{"same_name",
                     {"--quiet", "--readslot", "3", "@x.bin", "--flashslot", "4", "@x.bin"},
                     false},
        WrittenFirst{"another_name",
                     {"--quiet", "--readslot", "3", "@x.bin", "--flashslot", "4", "@./x.bin"},
                     false},
        WrittenFirst{"through_a_folder",
                     {"--quiet", "--readslot", "3", "@sub/../x.bin", "--flashslot", "4", "@x.bin"},
                     false},
        WrittenFirst{
            "through_a_link_that_points_nowhere_yet",
            {"--quiet", "--readslot", "3", "@link.bin", "--flashslot", "4", "@store/x.bin"},
            false,
            true},
        WrittenFirst{"an_old_file_replaced",
                     {"--quiet", "--readslot", "3", "@old.bin", "--flashslot", "4", "@./old.bin"},
                     false},
        WrittenFirst{
            "a_slot_image",
            {"--quiet", "--makeslot", "@img.bin", "@core.rbf", "--flashslot", "4", "@img.bin"},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
