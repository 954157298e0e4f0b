// Output files in a folder that takes no new file, end to end: the real tovarctl, run through
// setpriv without the capabilities that override file modes (the tests run as root), writes a
// file it may write in a folder it may not, only after a complete read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace e2e;
using Image = std::vector<std::uint8_t>;

const std::vector<std::string> WithoutOverride{"/usr/bin/setpriv", "--bounding-set",
                                               "-dac_override,-dac_read_search", "--"};

class ReadOnlyFolder : public EmulatedBoard {
  protected:
    void SetUp() override {
        EmulatedBoard::SetUp();
        std::vector<std::string> probe = WithoutOverride;
        probe.push_back("/bin/true");
        if (const ProcessResult works = run_process(probe); works.status != 0) {
            GTEST_SKIP() << "setpriv cannot drop capabilities here: " << works.err;
        }
        fs::create_directory(path("locked"));
        write_file(path("locked/m.bin"), old_);
        write_file(path("ram.img"), ram_);
        chmod(path("locked/m.bin").c_str(), 0666);
        chmod(path("locked").c_str(), 0555);
        probe.back() = "/bin/sh";
        probe.insert(probe.end(), {"-c", ": > \"$0\"/probe", path("locked").string()});
        if (run_process(probe).status == 0) {
            GTEST_SKIP() << "folder modes do not stop this user even without the capabilities";
        }
    }
    void TearDown() override {
        chmod(path("locked").c_str(), 0755);
        EmulatedBoard::TearDown();
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path("locked"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    const Image old_ = noise(100, 41);
    const Image ram_ = noise(RamBytes, 42);
};

TEST_F(ReadOnlyFolder, CompleteReadWritesTheFile) {
    const ProcessResult result =
        run({"--ram", "@ram.img"}, {"--quiet", "--len", "64", "--readmem", "@locked/m.bin"},
            WithoutOverride);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expand_names("getting '@locked/m.bin' (64 bytes from 00000000.)...\n"));
    EXPECT_EQ(read_file(path("locked/m.bin")), Image(ram_.begin(), ram_.begin() + 64));
    EXPECT_EQ(listing(), std::vector<std::string>{"m.bin"});
}

TEST_F(ReadOnlyFolder, FailedReadLeavesTheFileAsItWas) {
    const ProcessResult result =
        run({"--ram", "@ram.img", "--withhold", "0x90:2"},
            {"--quiet", "--len", "64", "--readmem", "@locked/m.bin"}, WithoutOverride);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.ends_with(
        expand_names("\n'@locked/m.bin' left unchanged; the 32 bytes read could not be kept "
                     "beside it\n")))
        << result.err;
    EXPECT_EQ(read_file(path("locked/m.bin")), old_);
    EXPECT_EQ(listing(), std::vector<std::string>{"m.bin"});
}

// A new file cannot be made there at all: refused before anything is read, with the reason.
TEST_F(ReadOnlyFolder, NewFileIsRefused) {
    const ProcessResult result =
        run({"--ram", "@ram.img"}, {"--readmem", "@locked/new.bin"}, WithoutOverride);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, expand_names("error opening: '@locked/new.bin'\ntovarctl: "
                                       "'@locked/new.bin': Permission denied\n"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(listing(), std::vector<std::string>{"m.bin"});
}

}  // namespace
