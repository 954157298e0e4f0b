// Tests of the read actions' output files.
//
// Output files of the read actions: a regular target is replaced only by a complete read that
// reached the disk, keeps its mode and its links, and a failed read or write leaves it as it
// was, with the bytes that did arrive beside it.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "links.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"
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

// Partial files of earlier failed reads are the user's: the new bytes take the first free name.
TEST_F(OutputFiles, EarlierPartialFilesStay) {
    use_board(withholding(CMD_MEM_READ, 2));
    const auto ram = noise(64, 9);
    std::copy(ram.begin(), ram.end(), board().ram().begin());
    write_file("m.bin.partial", noise(500, 10));
    write_file("m.bin.partial.1", noise(7, 11));

    const ToolRun run = run_tool({"--len", "64", "--readmem", path("m.bin")});

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("\n'" + path("m.bin") +
                                  "' left unchanged; the 32 bytes read are in '" +
                                  path("m.bin.partial.2") + "'\n"))
        << run.err;
    EXPECT_EQ(read_file("m.bin.partial"), noise(500, 10));
    EXPECT_EQ(read_file("m.bin.partial.1"), noise(7, 11));
    EXPECT_EQ(read_file("m.bin.partial.2"),
              std::vector<std::uint8_t>(ram.begin(), ram.begin() + 32));
    EXPECT_EQ(files(),
              (std::vector<std::string>{"m.bin.partial", "m.bin.partial.1", "m.bin.partial.2"}));
}

// The standard output carries exactly the bytes; every text for people goes to the error
// stream, the dump after the read included.
TEST_F(OutputFiles, StandardOutputCarriesOnlyTheBytes) {
    const auto ram = noise(32, 12);
    std::copy(ram.begin(), ram.end(), board().ram().begin());
    for (const std::string name : {"-", "/dev/stdout", "/dev/fd/1"}) {
        const ToolRun run = run_tool({"--len", "32", "--readmem", name, "--dumpmem"});
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out, std::string(ram.begin(), ram.end())) << name;
        EXPECT_TRUE(run.err.starts_with("getting '" + name + "' (32 bytes from 00000000.)...\n"))
            << run.err;
        EXPECT_NE(run.err.find("\n00000010: "), std::string::npos) << run.err;
    }
}

// A failed read to the standard output keeps what was written there and makes no file.
TEST_F(OutputFiles, FailedReadToStandardOutputLeavesNoPartialFile) {
    use_board(withholding(CMD_MEM_READ, 2));
    const auto ram = noise(64, 13);
    std::copy(ram.begin(), ram.end(), board().ram().begin());

    const ToolRun run = run_tool({"--len", "64", "--readmem", "-"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, std::string(ram.begin(), ram.begin() + 32));
    EXPECT_EQ(run.err.find("left unchanged"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists("-.partial"));
}

#ifndef _WIN32
// POSIX modes, links, devices and file-size limits.

// Names at the folder's limit: the temporary name is shortened to fit; where no ".partial"
// name fits, the temporary file keeps the bytes and the message names it.
TEST_F(OutputFiles, NamesAtTheFoldersLimit) {
    struct Case {
        std::size_t length;
        bool fails;
    };
    const auto ram = noise(64, 14);
    std::copy(ram.begin(), ram.end(), board().ram().begin());
    const std::vector<std::uint8_t> arrived(ram.begin(), ram.begin() + 32);
    for (const Case c : {Case{255, false}, Case{250, false}, Case{248, true}, Case{255, true}}) {
        SCOPED_TRACE(std::to_string(c.length) + (c.fails ? " failed" : " complete"));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const std::string name(c.length, 'n');
        write_file(name, noise(10, 15));
        use_board(c.fails ? withholding(CMD_MEM_READ, 2) : tovarin_emu::Faults{});
        std::copy(ram.begin(), ram.end(), board().ram().begin());

        const ToolRun run = run_tool({"--len", "64", "--readmem", path(name)});

        if (!c.fails) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_file(name), ram);
            EXPECT_EQ(files(), std::vector<std::string>{name});
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(name), noise(10, 15));
        const std::vector<std::string> left = files();
        ASSERT_EQ(left.size(), 2U);
        const std::string& kept = left[0] == name ? left[1] : left[0];
        EXPECT_EQ(kept.size(), 255U);
        EXPECT_EQ(kept.substr(0, 248), name.substr(0, 248));
        EXPECT_EQ(read_file(kept), arrived);
        EXPECT_TRUE(run.err.ends_with("\n'" + path(name) +
                                      "' left unchanged; the 32 bytes read are in '" + path(kept) +
                                      "'\n"))
            << run.err;
    }
}

// A name longer than the folder takes cannot be a file at all.
TEST_F(OutputFiles, NameAboveTheFoldersLimitIsRefused) {
    const std::string name = path(std::string(256, 'n'));
    const ToolRun run = run_tool({"--readmem", name});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err,
              "error opening: '" + name + "'\ntovarctl: '" + name + "': File name too long\n");
    EXPECT_EQ(board().count(CMD_MEM_READ), 0U);
    EXPECT_TRUE(files().empty());
}

// A link that points nowhere: only a complete read makes its file.
TEST_F(OutputFiles, DanglingLinkGetsAFileOnlyFromACompleteRead) {
    const auto ram = noise(64, 16);
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failed" : "complete");
        use_board(fails ? withholding(CMD_MEM_READ, 2) : tovarin_emu::Faults{});
        std::copy(ram.begin(), ram.end(), board().ram().begin());
        std::filesystem::create_directory(dir_ / "store");
        std::filesystem::create_symlink(dir_ / "store" / "m.bin", dir_ / "m.bin");

        const ToolRun run = run_tool({"--len", "64", "--readmem", path("m.bin")});

        EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "m.bin"));
        if (fails) {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.ends_with("\n'" + path("m.bin") +
                                          "' is a link that points nowhere; the 32 bytes read "
                                          "were not kept\n"))
                << run.err;
            EXPECT_TRUE(std::filesystem::is_empty(dir_ / "store"));
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_file("store/m.bin"), ram);
        }
        EXPECT_EQ(files(), (std::vector<std::string>{"m.bin", "store"}));
        std::filesystem::remove_all(dir_ / "store");
        std::filesystem::remove(dir_ / "m.bin");
    }
}

// A link in a sticky folder that everyone may write, owned by neither the follower nor the
// folder's owner: followed only where the kernel's setting lets an open follow it.
TEST_F(OutputFiles, LinkInASharedFolderFollowsTheKernelsRule) {
    std::FILE* setting = std::fopen("/proc/sys/fs/protected_symlinks", "r");
    if (setting == nullptr) {
        GTEST_SKIP() << "no protected_symlinks setting to follow here";
    }
    int value = 0;
    ASSERT_EQ(std::fscanf(setting, "%d", &value), 1);
    std::fclose(setting);
    const bool refused = value != 0;
    const uid_t stranger = geteuid() + 1000;
    std::filesystem::create_directory(dir_ / "shared");
    chmod((dir_ / "shared").c_str(), 01777);
    write_file("store.bin", noise(10, 24));
    std::filesystem::create_symlink(dir_ / "store.bin", dir_ / "shared" / "m.bin");
    ASSERT_EQ(lchown((dir_ / "shared" / "m.bin").c_str(), stranger, stranger), 0);
    const auto ram = noise(64, 25);
    std::copy(ram.begin(), ram.end(), board().ram().begin());
    const std::string name = path("shared/m.bin");

    const ToolRun run = run_tool({"--len", "64", "--readmem", name});

    if (refused) {
        EXPECT_EQ(run.status, -1);
        EXPECT_EQ(run.err,
                  "error opening: '" + name + "'\ntovarctl: '" + name + "': Permission denied\n");
        EXPECT_EQ(read_file("store.bin"), noise(10, 24));
        EXPECT_EQ(board().count(CMD_MEM_READ), 0U);
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file("store.bin"), ram);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "shared" / "m.bin"));
}

// The kernel's rule for links in shared folders such as /tmp (protected_symlinks).
TEST(LinkRule, FollowsOnlyWhereTheKernelWould) {
    struct Case {
        const char* name;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        uid_t follower;
        bool followed;
    };
    const Case cases[] = {
        {"plain folder", 0755, 0, 1000, 0, true},
        {"world-writable, not sticky", 0777, 0, 1000, 0, true},
        {"sticky, not world-writable", 01775, 0, 1000, 0, true},
        {"shared folder, stranger's link", 01777, 0, 1000, 2000, false},
        {"shared folder, root follows a user's link", 01777, 0, 1000, 0, false},
        {"shared folder, own link", 01777, 0, 1000, 1000, true},
        {"shared folder, the folder owner's link", 01777, 1000, 1000, 2000, true},
    };
    for (const Case& c : cases) {
        struct stat folder {};
        folder.st_mode = S_IFDIR | c.folder_mode;
        folder.st_uid = c.folder_owner;
        EXPECT_EQ(fileio::link_may_be_followed(c.follower, c.link_owner, folder), c.followed)
            << c.name;
    }
}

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
    EXPECT_EQ(run.err,
              "error writing: '" + path("m.bin") + "'\ntovarctl: '" + path("m.bin") +
                  "': File too large\n'" + path("m.bin") +
                  "' left unchanged; of the 1048576 bytes read, the first 200000 are in '" +
                  path("m.bin.partial") + "'\n");
    EXPECT_EQ(read_file("m.bin"), noise(10, 8));
    const std::vector<std::uint8_t> head(ram.begin(), ram.begin() + Limit);
    EXPECT_EQ(read_file("m.bin.partial"), head);
    EXPECT_NE(run.out.find("getting '" + path("again.bin") + "' (200000 bytes from 00000000.)"),
              std::string::npos);
    EXPECT_EQ(read_file("again.bin"), head);
    EXPECT_EQ(files(), (std::vector<std::string>{"again.bin", "m.bin", "m.bin.partial"}));
}

#ifdef __linux__
// A disk that fills up part-way, a small tmpfs here (tried as root): the line says how many
// bytes were read and how many of them the ".partial" holds.
TEST_F(OutputFiles, FullDiskSaysWhatWasReadAndWhatWasKept) {
    const std::filesystem::path full = dir_ / "full";
    std::filesystem::create_directory(full);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=600k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        const std::filesystem::path& at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{full};
    const auto slot = seed_slot(3, 26);
    const std::string name = path("full/x.bin");

    const ToolRun run = run_tool({"--quiet", "--readslot", "3", name});

    EXPECT_EQ(run.status, 1);
    const auto kept = read_file("full/x.bin.partial");
    ASSERT_GT(kept.size(), 0U);
    ASSERT_LT(kept.size(), SlotSize);
    EXPECT_EQ(kept, std::vector<std::uint8_t>(slot.begin(), slot.begin() + kept.size()));
    EXPECT_EQ(run.err, "error writing: '" + name + "'\ntovarctl: '" + name +
                           "': No space left on device\n'" + name +
                           "' left unchanged; of the 1048576 bytes read, the first " +
                           std::to_string(kept.size()) + " are in '" + name + ".partial'\n");
    EXPECT_FALSE(exists("full/x.bin"));
}

// A folder that takes no new file (a tmpfs without a free inode), tried as root: an existing
// file there is written only by a complete read, and a failed read leaves it as it was.
TEST_F(OutputFiles, FolderWithoutAFreeInode) {
    const std::filesystem::path full = dir_ / "full";
    std::filesystem::create_directory(full);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        const std::filesystem::path& at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{full};
    write_file("full/m.bin", noise(10, 17));
    for (int filler = 0; std::ofstream(full / ("f" + std::to_string(filler))); ++filler) {
    }
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(full)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    const auto ram = noise(64, 18);

    use_board(withholding(CMD_MEM_READ, 2));
    std::copy(ram.begin(), ram.end(), board().ram().begin());
    const ToolRun failed = run_tool({"--len", "64", "--readmem", path("full/m.bin")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.ends_with("\n'" + path("full/m.bin") +
                                     "' left unchanged; the 32 bytes read could not be kept "
                                     "beside it\n"))
        << failed.err;
    EXPECT_EQ(read_file("full/m.bin"), noise(10, 17));
    EXPECT_EQ(listing(), before);

    use_board({});
    std::copy(ram.begin(), ram.end(), board().ram().begin());
    const ToolRun complete = run_tool({"--len", "64", "--readmem", path("full/m.bin")});
    EXPECT_EQ(complete.status, 0);
    EXPECT_EQ(complete.err, "");
    EXPECT_EQ(read_file("full/m.bin"), ram);
    EXPECT_EQ(listing(), before);

    const ToolRun fresh = run_tool({"--readmem", path("full/new.bin")});
    EXPECT_EQ(fresh.status, -1);
    EXPECT_EQ(fresh.err, "error opening: '" + path("full/new.bin") + "'\ntovarctl: '" +
                             path("full/new.bin") + "': No space left on device\n");
    EXPECT_EQ(board().count(CMD_MEM_READ), 2U);  // the complete read's only
    EXPECT_EQ(listing(), before);
}
#endif

// The standard input in place of an input file, here a file the test puts there.
class StandardInput : public OutputFiles {
  protected:
    void feed(const std::vector<std::uint8_t>& bytes) {
        const std::string name = write_file("stdin.bin", bytes);
        if (saved_ < 0) {
            saved_ = dup(STDIN_FILENO);
        }
        const int file = open(name.c_str(), O_RDONLY);
        ASSERT_GE(file, 0);
        dup2(file, STDIN_FILENO);
        close(file);
    }
    off_t consumed() const { return lseek(STDIN_FILENO, 0, SEEK_CUR); }
    void TearDown() override {
        if (saved_ >= 0) {
            dup2(saved_, STDIN_FILENO);
            close(saved_);
        }
        OutputFiles::TearDown();
    }

  private:
    int saved_ = -1;
};

TEST_F(StandardInput, WritesTheBytesIntoMemory) {
    const auto bytes = noise(1000, 19);
    feed(bytes);
    for (const std::string name : {"-", "/dev/stdin"}) {
        lseek(STDIN_FILENO, 0, SEEK_SET);
        const ToolRun run = run_tool({"--addr", "0x100", "--writemem", name});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("sending '" + name + "' (1000 bytes to 00000100.)...\n"))
            << run.out;
        const auto ram = board().ram().subspan(0x100, bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(ram.begin(), ram.end()), bytes) << name;
    }
}

// A size check takes one byte past the capacity from the standard input and no more.
TEST_F(StandardInput, OversizeIsRefusedAfterOneBytePastTheCapacity) {
    feed(noise(SlotSize + 2, 20));
    const auto before = flash(0x300000, SlotSize);
    const ToolRun run = run_tool({"--flashslot", "3", "-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "--flashslot: '-' holds more than 1048576 bytes\n");
    EXPECT_EQ(consumed(), off_t{SlotSize} + 1);
    EXPECT_EQ(flash(0x300000, SlotSize), before);
}

// Either file of --flashrbf may come from the standard input.
TEST_F(StandardInput, GivesTheBitstreamOrTheRom) {
    const auto bitstream = noise(70'000, 22);
    const auto rom = noise(5'000, 23);
    write_file("core.rbf", bitstream);
    write_file("core.rom", rom);
    const auto image = expected_slot_image(bitstream, rom, 0x20000);
    for (const bool rom_from_input : {false, true}) {
        SCOPED_TRACE(rom_from_input ? "ROM" : "bitstream");
        use_board({});
        feed(rom_from_input ? rom : bitstream);
        const ToolRun run = run_tool({"--flashrbf", "2", rom_from_input ? path("core.rbf") : "-",
                                      rom_from_input ? "-" : path("core.rom")});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(flash(0x200000, 0x20000), image);
    }
}

TEST_F(StandardInput, CanBeReadOnlyOnce) {
    write_file("core.rbf", noise(1000, 21));
    const std::vector<std::vector<std::string>> lines{
        {"--writemem", "-", "--flashslot", "1", "/dev/stdin"},
        {"--flashrbf", "2", "-", "-"},
        {"--flashimage", "-", "--flashrbf", "2", path("core.rbf"), "/dev/stdin"},
    };
    for (const auto& words : lines) {
        const ToolRun run = run_tool(words);
        EXPECT_EQ(run.status, -1);
        EXPECT_EQ(run.err, "tovarctl: the standard input can be read only once\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(board().packets_received(), 0U);
    }
}

#endif  // POSIX

}  // namespace
