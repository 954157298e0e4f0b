// The file layer on its own, as the window uses it: what its hooks hear, and what it leaves on
// the disk. (The tool's lines for the same events are tested with whole runs.)
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output_file.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace {

using fileio::OutputEvent;

// Drives an output file through its life and compares what the hooks were told with what lies in a
// temporary folder. Opening creates a temporary file beside the target; finishing either renames
// it over the target or keeps the bytes under a ".partial" name, and destroying the object
// unfinished removes it. The notice hook's events land in heard_ as owned copies, and the
// temporary hook's names land in temporaries_, so both can be checked after the call. finish
// returns true just when the target was replaced, even if the bytes were saved elsewhere.
struct Heard {
    OutputEvent event;
    std::string name;
    int error;
    std::size_t given;
    std::size_t kept;
    std::string where;
};

class FileLayer : public testing::Test {
  protected:
    // Both hooks capture the fixture, so an OutputFile built with them must not outlive it; the
    // tests keep theirs local. A null name means that no temporary file is left to look after, and
    // is recorded as "(none)".
    fileio::OutputHooks hooks() {
        return {.notice =
                    [this](const fileio::OutputNotice& n) {
                        heard_.push_back({n.event, std::string(n.name), n.error, n.given, n.kept,
                                          std::string(n.where)});
                    },
                .temporary =
                    [this](const char* name) { temporaries_.push_back(name ? name : "(none)"); }};
    }

    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    // The stream is a temporary object that closes at the end of the statement, so the bytes are
    // in the file before the test goes on.
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Stream buffer iterators take the bytes unformatted, with no whitespace skipped. A file that
    // cannot be opened reads as empty.
    std::vector<std::uint8_t> read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_{"fileio-test"};
    std::vector<Heard> heard_;
    std::vector<std::string> temporaries_;
};

TEST_F(FileLayer, CompleteBytesReplaceTheTargetSilently) {
    write("t.bin", noise(10, 1));
    const auto bytes = noise(5000, 2);
    fileio::OutputFile file(hooks());
    ASSERT_TRUE(file.open(path("t.bin").c_str()));
    ASSERT_EQ(temporaries_.size(), 1U);
    // The temporary file lies beside the target, named after it.
    EXPECT_TRUE(temporaries_[0].starts_with(path("t.bin.")));
    EXPECT_TRUE(std::filesystem::exists(temporaries_[0]));
    EXPECT_TRUE(file.finish(bytes, true));
    EXPECT_EQ(read("t.bin"), bytes);
    EXPECT_EQ(file.written(), bytes.size());
    EXPECT_TRUE(file.partial_name().empty());
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(temporaries_.back(), "(none)");  // renamed: no longer the layer's to remove
    // The listing is exact, so a leftover temporary or ".partial" file would fail here.
    EXPECT_EQ(files(), std::vector<std::string>{"t.bin"});
}

TEST_F(FileLayer, IncompleteBytesAreKeptBesideTheUnchangedTarget) {
    write("t.bin", noise(10, 1));
    write("t.bin.partial", noise(3, 3));  // an earlier failure's, never replaced
    const auto bytes = noise(700, 4);
    fileio::OutputFile file(hooks());
    ASSERT_TRUE(file.open(path("t.bin").c_str()));
    // The false argument marks the bytes as incomplete. All 700 are stored, yet the result is
    // false because the target was not replaced.
    EXPECT_FALSE(file.finish(bytes, false));
    EXPECT_EQ(read("t.bin"), noise(10, 1));
    EXPECT_EQ(read("t.bin.partial"), noise(3, 3));
    // "t.bin.partial" was taken, so the next free name gets a number: ".partial.1".
    EXPECT_EQ(read("t.bin.partial.1"), bytes);
    EXPECT_EQ(file.partial_name(), path("t.bin.partial.1"));
    ASSERT_EQ(heard_.size(), 1U);
    EXPECT_EQ(heard_[0].event, OutputEvent::kept);
    EXPECT_EQ(heard_[0].name, path("t.bin"));
    EXPECT_EQ(heard_[0].given, 700U);
    EXPECT_EQ(heard_[0].kept, 700U);
    EXPECT_EQ(heard_[0].where, path("t.bin.partial.1"));
}

TEST_F(FileLayer, NothingGivenLeavesNoFile) {
    fileio::OutputFile file(hooks());
    ASSERT_TRUE(file.open(path("new.bin").c_str()));
    EXPECT_FALSE(file.finish({}, false));
    ASSERT_EQ(heard_.size(), 1U);
    EXPECT_EQ(heard_[0].event, OutputEvent::nothing_given);
    // With no bytes there is nothing worth keeping, so neither the target, a ".partial" nor the
    // temporary file remains.
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(temporaries_.back(), "(none)");
}

TEST_F(FileLayer, AnOutputGivenUpRemovesItsTemporaryFile) {
    write("t.bin", noise(10, 1));
    {
        // The inner scope ends without a finish, so the destructor does the cleaning up, and it
        // does so without a notice.
        fileio::OutputFile file(hooks());
        ASSERT_TRUE(file.open(path("t.bin").c_str()));
    }
    EXPECT_EQ(files(), std::vector<std::string>{"t.bin"});
    EXPECT_EQ(read("t.bin"), noise(10, 1));
    EXPECT_EQ(temporaries_.back(), "(none)");
    EXPECT_TRUE(heard_.empty());
}

TEST_F(FileLayer, AFolderCannotBeAnOutput) {
    fileio::OutputFile file(hooks());
    // errno keeps its value until something sets it, so it is cleared first to make sure that
    // EISDIR comes from open.
    errno = 0;
    EXPECT_FALSE(file.open(dir_.path().string().c_str()));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(temporaries_.empty());
}

#ifndef _WIN32
// A file system that takes fewer bytes than were given: the hook hears the failure, then how
// many of the given bytes the ".partial" holds.
TEST_F(FileLayer, AShortWriteSaysHowManyOfTheBytesWereKept) {
    constexpr rlim_t Limit = 4096;
    const auto bytes = noise(10'000, 5);
    fileio::OutputFile file(hooks());
    ASSERT_TRUE(file.open(path("t.bin").c_str()));
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Lowers just the soft limit. Keeping the old hard limit lets the process raise the soft one
    // again afterwards.
    const rlimit limit{Limit, old_limit.rlim_max};
    // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write fails with EFBIG instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool replaced = file.finish(bytes, true);
    // The limit holds for the whole process, so it is lifted before the checks, which read files
    // and may print.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(replaced);
    ASSERT_EQ(heard_.size(), 2U);
    EXPECT_EQ(heard_[0].event, OutputEvent::cannot_write);
    EXPECT_EQ(heard_[0].error, EFBIG);
    EXPECT_EQ(heard_[1].event, OutputEvent::kept);
    EXPECT_EQ(heard_[1].given, 10'000U);
    // Of the 10000 bytes the first 4096 fit under the limit; the notice, written() and the file's
    // contents must agree on that number.
    EXPECT_EQ(heard_[1].kept, Limit);
    EXPECT_EQ(file.written(), Limit);
    EXPECT_EQ(read("t.bin.partial"),
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + Limit));
    // The bytes were declared complete, but the failed write still keeps a cut-off file from
    // appearing under the target's name.
    EXPECT_FALSE(std::filesystem::exists(path("t.bin")));
}
#endif

}  // namespace
