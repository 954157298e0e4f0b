// Tests of the read actions' output files.
//
// Output files of the read actions: a regular target is replaced only by a complete read that
// reached the disk, keeps its mode and its links, and a failed read or write leaves it as it
// was, with the bytes that did arrive beside it.

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "device/commands.h"
#include "flash/geometry.h"
#include "tool_fixture.h"

namespace {

class OutputFiles : public ToolTest {
  protected:
#ifndef _WIN32
    mode_t mode_of(const std::string& name) const {
        struct stat info {};
        EXPECT_EQ(stat(path(name).c_str(), &info), 0) << name;
        return info.st_mode & 07777;
    }
#endif

    std::vector<std::uint8_t> seed_slot(std::uint32_t slot, unsigned seed) {
        const auto bytes = noise(SlotSize, seed);
        std::copy(bytes.begin(), bytes.end(), board().flash().begin() + slot * SlotSize);
        return bytes;
    }
};

TEST_F(OutputFiles, FailedReadLeavesTheOldFileByteForByte) {
    use_board(withholding(CMD_FLASH_READ, 3));
    const auto image = seed_slot(0, 1);
    const auto backup = noise(300'000, 2);
    write_file("backup.bin", backup);
#ifndef _WIN32
    chmod(path("backup.bin").c_str(), 0640);
#endif

    const ToolRun run = run_tool({"--readimage", path("backup.bin")});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file("backup.bin"), backup);
#ifndef _WIN32
    EXPECT_EQ(mode_of("backup.bin"), 0640U);
#endif
    EXPECT_EQ(read_file("backup.bin.partial"),
              std::vector<std::uint8_t>(image.begin(), image.begin() + 64));
    EXPECT_EQ(files(), (std::vector<std::string>{"backup.bin", "backup.bin.partial"}));
    EXPECT_TRUE(run.err.ends_with("\n'" + path("backup.bin") +
                                  "' left unchanged; the 64 bytes read are in '" +
                                  path("backup.bin.partial") + "'\n"))
        << run.err;
}

// A complete read replaces the file and the file keeps its mode, however unusual.
TEST_F(OutputFiles, CompleteReadReplacesTheFileAndKeepsItsMode) {
    const auto slot = seed_slot(4, 3);
    write_file("slot.bin", noise(10, 4));
#ifndef _WIN32
    chmod(path("slot.bin").c_str(), 0604);
#endif

    const ToolRun run = run_tool({"--readslot", "4", path("slot.bin")});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("slot.bin"), slot);
#ifndef _WIN32
    EXPECT_EQ(mode_of("slot.bin"), 0604U);
#endif
    EXPECT_EQ(files(), std::vector<std::string>{"slot.bin"});
}

// A partial file left by an earlier failed read gives way to the new one (Windows' rename
// would refuse to replace it).
TEST_F(OutputFiles, EarlierPartialFileIsReplaced) {
    use_board(withholding(CMD_MEM_READ, 2));
    const auto ram = noise(64, 9);
    std::copy(ram.begin(), ram.end(), board().ram().begin());
    write_file("m.bin.partial", noise(500, 10));

    const ToolRun run = run_tool({"--len", "64", "--readmem", path("m.bin")});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file("m.bin.partial"), std::vector<std::uint8_t>(ram.begin(), ram.begin() + 32));
    EXPECT_EQ(files(), std::vector<std::string>{"m.bin.partial"});
}

#ifndef _WIN32
// POSIX modes, links, devices and file-size limits.

// A new file gets what a plain open would give it: 0666 less the umask.
TEST_F(OutputFiles, NewFileTakesTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        const mode_t old_mask = umask(mask);
        const ToolRun run = run_tool({"--readmem", path("m.bin")});
        umask(old_mask);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(mode_of("m.bin"), 0666U & ~mask) << std::oct << mask;
        std::filesystem::remove(path("m.bin"));
    }
}

// A link stays a link; the file it points to gets the bytes.
TEST_F(OutputFiles, LinkedTargetIsReplacedWhereTheLinkPoints) {
    const auto slot = seed_slot(1, 5);
    std::filesystem::create_directory(dir_ / "store");
    write_file("store/slot.bin", noise(10, 6));
    std::filesystem::create_symlink(dir_ / "store" / "slot.bin", dir_ / "slot.bin");

    const ToolRun run = run_tool({"--readslot", "1", path("slot.bin")});

    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "slot.bin"));
    EXPECT_EQ(read_file("store/slot.bin"), slot);
    EXPECT_EQ(files(), (std::vector<std::string>{"slot.bin", "store"}));
}

// A device is written directly and stays the device it was (the tests may run as root).
TEST_F(OutputFiles, DeviceIsWrittenDirectly) {
    const ToolRun run = run_tool({"--len", "64", "--readmem", "/dev/null"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A disk that fills up: the read succeeded, but only what reached the file is kept beside
// the old one, and the length is that count, as the next read shows.
TEST_F(OutputFiles, WriteErrorKeepsWhatReachedTheDisk) {
    // Above what the captured console output takes, below what is read.
    constexpr rlim_t Limit = 200'000;
    const auto ram = noise(SlotSize, 7);
    std::copy(ram.begin(), ram.end(), board().ram().begin());
    write_file("m.bin", noise(10, 8));

    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const rlimit limit{Limit, old_limit.rlim_max};
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const ToolRun run =
        run_tool({"--len", "0x100000", "--readmem", path("m.bin"), "--readmem", path("again.bin")});
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error writing: '" + path("m.bin") + "'\n'" + path("m.bin") +
                           "' left unchanged; the 200000 bytes read are in '" +
                           path("m.bin.partial") + "'\n");
    EXPECT_EQ(read_file("m.bin"), noise(10, 8));
    const std::vector<std::uint8_t> head(ram.begin(), ram.begin() + Limit);
    EXPECT_EQ(read_file("m.bin.partial"), head);
    EXPECT_NE(run.out.find("getting '" + path("again.bin") + "' (200000 bytes from 00000000.)"),
              std::string::npos);
    EXPECT_EQ(read_file("again.bin"), head);
    EXPECT_EQ(files(), (std::vector<std::string>{"again.bin", "m.bin", "m.bin.partial"}));
}

#endif  // POSIX

}  // namespace
