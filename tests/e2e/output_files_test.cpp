// Output files in a folder that takes no new file, end to end: the real tovarctl, run through
// setpriv without the capabilities that override file modes (the tests run as root), writes a
// file it may write in a folder it may not, only after a complete read; and on a full file
// system with no free inode, it writes over the target only once the room is reserved.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "slot_image_oracle.h"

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

// Through links: a chain of them ends at the file that is replaced, and the bytes of a failed
// read are kept beside that file, in its own folder; a link that points nowhere gets nothing
// from a failed read and the line says why.
TEST_F(EmulatedBoard, FailedReadThroughLinksKeepsItsBytesBesideTheFinalTarget) {
    const Image ram = noise(RamBytes, 65);
    write_file(path("ram.img"), ram);
    fs::create_directory(path("store"));
    const Image old = noise(100, 66);
    write_file(path("store/real.bin"), old);
    fs::create_symlink(path("b.bin"), path("a.bin"));
    fs::create_symlink(path("store/real.bin"), path("b.bin"));
    fs::create_symlink(path("store/none.bin"), path("dangling.bin"));

    const ProcessResult chain = run({"--ram", "@ram.img", "--withhold", "0x90:2"},
                                    {"--quiet", "--len", "64", "--readmem", "@a.bin"});

    EXPECT_EQ(chain.status, 1);
    EXPECT_TRUE(chain.err.ends_with(expand_names(
        "'@a.bin' left unchanged; the 32 bytes read are in '@store/real.bin.partial'\n")))
        << chain.err;
    EXPECT_EQ(read_file(path("store/real.bin")), old);
    EXPECT_EQ(read_file(path("store/real.bin.partial")), Image(ram.begin(), ram.begin() + 32));
    EXPECT_TRUE(fs::is_symlink(path("a.bin")) && fs::is_symlink(path("b.bin")));

    const ProcessResult dangling = run({"--ram", "@ram.img", "--withhold", "0x90:2"},
                                       {"--quiet", "--len", "64", "--readmem", "@dangling.bin"});

    EXPECT_EQ(dangling.status, 1);
    EXPECT_TRUE(dangling.err.ends_with(expand_names(
        "'@dangling.bin' is a link that points nowhere; the 32 bytes read were not kept\n")))
        << dangling.err;
    EXPECT_FALSE(fs::exists(path("store/none.bin")));
    std::vector<std::string> stored;
    for (const auto& entry : fs::directory_iterator(path("store"))) {
        stored.push_back(entry.path().filename().string());
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"real.bin", "real.bin.partial"}));
}

// A small file system of its own (a tmpfs in a mount namespace) that has no inode left for a
// file beside the target: the bytes can only be written into the target itself.
struct NoRoomCase {
    const char* name;
    std::size_t old_size;  // of the target before the run
    bool full;             // a filler takes every free block
    std::vector<std::string> tool_args;
    int status;
    std::string err;
    std::size_t ram_bytes;  // the RAM's first bytes the target then holds; 0: its old bytes
    friend void PrintTo(const NoRoomCase& c, std::ostream* os) { print_case_name(c, os); }
};

class NoInodeLeft : public EmulatedBoard, public testing::WithParamInterface<NoRoomCase> {
  protected:
    void SetUp() override {
        EmulatedBoard::SetUp();
        fs::create_directory(path("full"));
        for (const char* flags : {"-m", "-rm"}) {
            const std::string probe = "mount -t tmpfs none '" + path("full").string() + "'";
            if (run_process({"/usr/bin/unshare", flags, "/bin/sh", "-c", probe}).status == 0) {
                unshare_ = flags;
                break;
            }
        }
        if (unshare_.empty()) {
            GTEST_SKIP() << "no mount namespace for a small file system here";
        }
        write_file(path("flash.img"), flash_);
        write_file(path("ram.img"), ram_);
        write_file(path("core.rbf"), noise(300000, 62));
        write_file(path("core.rom"), noise(1000, 63));
    }

    // The target's bytes before the run: for --makeslot an earlier slot image, which it may
    // replace.
    static Image old_bytes(const NoRoomCase& c) {
        const bool image = c.tool_args.size() > 1 && c.tool_args[1] == "--makeslot";
        return image ? expected_slot_image(noise(1000, 64), {}, c.old_size) : noise(c.old_size, 64);
    }

    // The tool in the namespace, on a 2 MiB tmpfs with three inodes (its root, the target and
    // the filler); what the target and the folder hold afterwards are copied out.
    ProcessResult run_on_small_disk(const NoRoomCase& c) {
        write_file(path("old.bin"), old_bytes(c));
        const std::string full = path("full").string();
        const std::string script =
            "mount -t tmpfs -o size=2m,nr_inodes=3 none '" + full + "' || exit 90; cd '" + full +
            "' && cp ../old.bin x.bin || exit 91; " +
            (c.full ? "cat /dev/zero > filler 2>/dev/null; " : "") +
            "\"$@\"; status=$?; cp x.bin ../after.bin; ls -A > ../listing.txt; exit $status";
        return run({"--flash", "@flash.img", "--ram", "@ram.img"}, c.tool_args,
                   {"/usr/bin/unshare", unshare_, "/bin/bash", "-c", script, "sh"});
    }

    std::string listing() const {
        const std::vector<std::uint8_t> bytes = read_file(path("listing.txt"));
        return {bytes.begin(), bytes.end()};
    }

    const Image flash_ = noise(FlashBytes, 60);
    const Image ram_ = noise(RamBytes, 61);
    std::string unshare_;
};

TEST_P(NoInodeLeft, WritesTheTargetOnlyWhenItsBytesFit) {
    const NoRoomCase& c = GetParam();
    const ProcessResult result = run_on_small_disk(c);

    ASSERT_LT(result.status, 90) << result.err;
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err, expand_names(c.err));
    if (c.ram_bytes == 0) {
        EXPECT_TRUE(read_file(path("after.bin")) == old_bytes(c))
            << "the target lost its old bytes";
    } else {
        const auto end = ram_.begin() + static_cast<std::ptrdiff_t>(c.ram_bytes);
        EXPECT_TRUE(read_file(path("after.bin")) == Image(ram_.begin(), end))
            << "the target is not the RAM's first " << c.ram_bytes << " bytes";
    }
    // Nothing beside the target: no temporary file, no .partial.
    EXPECT_EQ(listing(), c.full ? "filler\nx.bin\n" : "x.bin\n");
    EXPECT_TRUE(read_file(path("flash.img")) == flash_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoInodeLeft,
    testing::Values(
        // 8 KiB to come where the old file has 4 KiB and the disk nothing more.
        NoRoomCase{"read_on_a_full_disk",
                   4096,
                   true,
                   {"--quiet", "--len", "8192", "--readmem", "@full/x.bin"},
                   1,
                   "'@full/x.bin' left unchanged; there is no room to write it\n",
                   0},
        NoRoomCase{"slot_image_on_a_full_disk",
                   65536,
                   true,
                   {"--quiet", "--makeslot", "@full/x.bin", "@core.rbf", "@core.rom"},
                   1,
                   "'@full/x.bin' left unchanged; there is no room to write it\n",
                   0},
        NoRoomCase{"read_with_room",
                   4096,
                   false,
                   {"--quiet", "--len", "8192", "--readmem", "@full/x.bin"},
                   0,
                   "",
                   8192},
        // The target's own blocks hold the new bytes; the rest of the old file is cut off.
        NoRoomCase{"fewer_bytes_on_a_full_disk",
                   4096,
                   true,
                   {"--quiet", "--len", "64", "--readmem", "@full/x.bin"},
                   0,
                   "",
                   64}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
