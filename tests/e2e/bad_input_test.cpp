// Files that the tool may not open, refused by the real kernel's permission check. The tests
// run as root, whom file modes do not stop, so the tool runs through setpriv without the
// capabilities that override them: then a file's mode decides, as for any user.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace e2e;
using testing::HasSubstr;

const std::string Setpriv = "/usr/bin/setpriv";
const std::vector<std::string> WithoutOverride{Setpriv, "--bounding-set",
                                               "-dac_override,-dac_read_search", "--"};

struct LockedFile {
    const char* name;
    std::vector<std::string> tool_args;  // "@locked" is the file that may not be opened
    mode_t mode;                         // the locked file's
    bool board_opened;                   // an output is opened when its action comes
    friend void PrintTo(const LockedFile& c, std::ostream* os) { print_case_name(c, os); }
};

class FileWithoutPermission : public EmulatedBoard,
                              public testing::WithParamInterface<LockedFile> {};

TEST_P(FileWithoutPermission, EndsTheRunBeforeTheDeviceIsTouched) {
    if (!fs::exists(Setpriv)) {
        GTEST_SKIP() << Setpriv << " is not installed (Debian package util-linux)";
    }
    const std::vector<std::uint8_t> old = pattern(100);
    write_file(path("locked"), old);
    write_file(path("core.rbf"), pattern(100));
    ASSERT_EQ(chmod(path("locked").c_str(), GetParam().mode), 0);
    // The wrapper has to work here, and has to take away what would let the file be opened.
    std::vector<std::string> probe = WithoutOverride;
    probe.insert(probe.end(), {"/bin/true"});
    if (const ProcessResult works = run_process(probe); works.status != 0) {
        GTEST_SKIP() << "setpriv cannot drop capabilities here: " << works.err;
    }
    probe.back() = "/bin/sh";
    probe.insert(probe.end(), {"-c", "exec 3<>\"$0\"", path("locked").string()});
    if (run_process(probe).status == 0) {
        GTEST_SKIP() << "file modes do not stop this user even without the capabilities";
    }

    const ProcessResult result = run({}, GetParam().tool_args, WithoutOverride);

    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error opening: '" + path("locked").string() + "'\ntovarctl: '" +
                              path("locked").string() + "': Permission denied\n");
    // Inputs are looked at before the board is opened; before an output, only the status
    // query of the start-up reached the board.
    EXPECT_THAT(report(), HasSubstr(GetParam().board_opened ? "\npackets 2\n" : "packets 0\n"));
    EXPECT_EQ(read_file(path("locked")), old);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, FileWithoutPermission,
    testing::Values(
        LockedFile{"memory_from_unreadable_file", {"--writemem", "@locked"}, 0200, false},
        LockedFile{"memory_into_unwritable_file", {"--readmem", "@locked"}, 0400, true},
        LockedFile{
            "slot_into_unwritable_file", {"--readslot", "1", "@locked", "--info"}, 0444, true},
        LockedFile{"slot_from_unreadable_file", {"--flashslot", "1", "@locked"}, 0, false},
        LockedFile{"rom_from_unreadable_file",
                   {"--flashrbf", "1", "@core.rbf", "@locked", "--info"},
                   0200,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
