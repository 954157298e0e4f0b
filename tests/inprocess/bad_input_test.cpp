// Command lines and input files that a user gets wrong, against the whole tool. These run
// under AddressSanitizer too, which makes every case also a check that nothing is read or
// written outside a buffer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "flash/core_image.h"
#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "tool_fixture.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Files that cannot be opened even by root: procfs checks the owner's bits for root as well,
// and this control file is write-only while this one is read-only.
const std::string NoReadPermission = "/proc/sys/vm/drop_caches";
const std::string NoWritePermission = "/proc/sys/kernel/osrelease";

// Only the start-up status query (request and poll) reached the board.
constexpr std::uint64_t StatusQueryPackets = 2;

// Picks both the path that bad_path() hands out and the system error text that reason() expects,
// so a new kind needs a case in each of the two switches.
enum class Kind { missing, directory, no_permission };

// One command line with one unusable file in it. The words hold placeholders because the
// parameters are built when the tests are registered, before a fixture exists that could give a
// real path.
struct FileUse {
    const char* name;
    std::vector<std::string> words;  // "BAD" is the file that cannot be opened
    // Also decides the mode of the probe in the test: "wb" for an output, "rb" for an input.
    bool output;                     // the action writes the file rather than reads it
    Kind kind;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// message, where it would otherwise dump the struct's bytes.
void PrintTo(const FileUse& c, std::ostream* os) {
    *os << c.name;
}

class UnopenableFile : public ToolTest, public testing::WithParamInterface<FileUse> {
  protected:
    // A missing output needs a missing directory: opening a plain new name for writing would just
    // create the file. A missing input only needs a name that was never written.
    std::string bad_path() const {
        switch (GetParam().kind) {
            case Kind::missing:
                return GetParam().output ? path("no/such/dir/f.bin") : path("missing.bin");
            case Kind::directory:
                return dir_.string();
            case Kind::no_permission:
                return GetParam().output ? NoWritePermission : NoReadPermission;
        }
        // Each enumerator returns above, so only a value outside the enum gets here; the line
        // gives that path a defined result.
        return {};
    }
    // These are the C library's texts for ENOENT, EISDIR and EACCES. The test compares them word
    // for word with the end of the tool's error line.
    std::string reason() const {
        switch (GetParam().kind) {
            case Kind::missing:
                return "No such file or directory";
            case Kind::directory:
                return "Is a directory";
            case Kind::no_permission:
                return "Permission denied";
        }
        return {};
    }
};

TEST_P(UnopenableFile, EndsTheRunBeforeTheDeviceIsTouched) {
    const std::string bad = bad_path();
    if (GetParam().kind == Kind::no_permission) {
#ifndef __linux__
        GTEST_SKIP() << "only Linux's procfs has files that no user may open";
#endif
        // Only ever probed in the mode that the action itself uses.
        if (std::FILE* file = std::fopen(bad.c_str(), GetParam().output ? "wb" : "rb")) {
            std::fclose(file);
            GTEST_SKIP() << bad << " can be opened here; no file to try this with";
        }
    }
    write_file("core.rbf", noise(1000));
    std::vector<std::string> words = GetParam().words;
    for (std::string& word : words) {
        if (word == "BAD") {
            word = bad;
        } else if (word == "CORE") {
            word = path("core.rbf");
        }
    }
    words.insert(words.end(), {"--jtagslot", "1"});

    const ToolRun run = run_tool(words);

    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, "error opening: '" + bad + "'\ntovarctl: '" + bad + "': " + reason() + "\n");
    // Input files are looked at before the board is opened; an output when its action comes.
    EXPECT_EQ(board().packets_received(), GetParam().output ? StatusQueryPackets : 0U);
    EXPECT_EQ(run.out, "");
}

// Missing and directory inputs of --writemem, and missing outputs of --readmem and
// --readslot, are in memory_actions_test.cpp and flash_read_actions_test.cpp.
INSTANTIATE_TEST_SUITE_P(
    Files, UnopenableFile,
    testing::Values(
        FileUse{"writemem_no_permission", {"--writemem", "BAD"}, false, Kind::no_permission},
        FileUse{"readmem_directory", {"--readmem", "BAD"}, true, Kind::directory},
        FileUse{"readmem_no_permission", {"--readmem", "BAD"}, true, Kind::no_permission},
        FileUse{"flashslot_missing", {"--flashslot", "1", "BAD"}, false, Kind::missing},
        FileUse{"flashslot_directory", {"--flashslot", "1", "BAD"}, false, Kind::directory},
        FileUse{"flashslot_no_permission", {"--flashslot", "1", "BAD"}, false, Kind::no_permission},
        FileUse{"flashimage_missing", {"--flashimage", "BAD"}, false, Kind::missing},
        FileUse{"flashimage_directory", {"--flashimage", "BAD"}, false, Kind::directory},
        FileUse{"flashimage_no_permission", {"--flashimage", "BAD"}, false, Kind::no_permission},
        FileUse{"flashrbf_core_missing", {"--flashrbf", "1", "BAD"}, false, Kind::missing},
        FileUse{"flashrbf_core_directory", {"--flashrbf", "1", "BAD"}, false, Kind::directory},
        FileUse{
            "flashrbf_core_no_permission", {"--flashrbf", "1", "BAD"}, false, Kind::no_permission},
        FileUse{
            "flashrbf_rom_directory", {"--flashrbf", "1", "CORE", "BAD"}, false, Kind::directory},
        FileUse{"flashrbf_rom_no_permission",
                {"--flashrbf", "1", "CORE", "BAD"},
                false,
                Kind::no_permission},
        FileUse{"readslot_directory", {"--readslot", "1", "BAD"}, true, Kind::directory},
        FileUse{"readslot_no_permission", {"--readslot", "1", "BAD"}, true, Kind::no_permission},
        FileUse{"readimage_missing", {"--readimage", "BAD"}, true, Kind::missing},
        FileUse{"readimage_directory", {"--readimage", "BAD"}, true, Kind::directory},
        FileUse{"readimage_no_permission", {"--readimage", "BAD"}, true, Kind::no_permission}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef __linux__
// Files that open but fail to read: offset 0 of a process's memory is never mapped.
const std::string Unreadable = "/proc/self/mem";

// One command line whose input opens but cannot be read, with the output that must already have
// been printed by then.
struct ReadFailure {
    const char* name;
    std::vector<std::string> words;  // "CORE" is a bitstream file of 1000 bytes
    std::string out;                 // what was announced before the failing read
};

void PrintTo(const ReadFailure& c, std::ostream* os) {
    *os << c.name;
}

class FileThatFailsToRead : public ToolTest, public testing::WithParamInterface<ReadFailure> {};

// A failed read costs only its own action: the status is 1, not -1, and the --jtagslot behind it
// still runs.
TEST_P(FileThatFailsToRead, IsReportedAndNothingIsSent) {
    write_file("core.rbf", noise(1000));
    std::vector<std::string> words;
    for (const std::string& word : GetParam().words) {
        words.push_back(word == "CORE" ? path("core.rbf") : word);
    }
    words.insert(words.end(), {"--jtagslot", "1"});

    const ToolRun run = run_tool(words);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error reading: '" + Unreadable + "'\n");
    std::string announced = GetParam().out;
    // The expected text carries the same "CORE" placeholder as the words, and it is swapped for
    // the real path here. Cases that announce nothing have an empty text, where find gives npos
    // and nothing is replaced.
    if (const std::size_t core = announced.find("CORE"); core != std::string::npos) {
        announced.replace(core, 4, path("core.rbf"));
    }
    EXPECT_EQ(run.out, announced);
    // The run went on, and the jtag slot was all that reached the board.
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
    // Two packets of the status query and one for the jtag slot make 3. Any memory or flash
    // command sent before the read failed would push the total above that.
    EXPECT_EQ(board().packets_received(), StatusQueryPackets + 1);
}

// Only the ROM case expects output, because the core is read and announced before the ROM is read.
// In the others the failing read comes before any announcement.
INSTANTIATE_TEST_SUITE_P(
    Files, FileThatFailsToRead,
    testing::Values(ReadFailure{"writemem", {"--writemem", Unreadable}, ""},
                    ReadFailure{"flashslot", {"--flashslot", "1", Unreadable}, ""},
                    ReadFailure{"flashimage", {"--flashimage", Unreadable}, ""},
                    ReadFailure{"flashrbf_core", {"--flashrbf", "1", Unreadable}, ""},
                    ReadFailure{"flashrbf_rom",
                                {"--flashrbf", "1", "CORE", Unreadable},
                                "flashing 'CORE' (1000 bytes to 00100000.)...\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --readslot's is in flash_read_actions_test.cpp.
class FileThatFailsToWrite : public ToolTest,
                             public testing::WithParamInterface<std::vector<std::string>> {};

// /dev/full opens normally and fails writes with ENOSPC. With buffered output that error may not
// appear before the flush or close, so a tool that ignored those results would report success
// here.
TEST_P(FileThatFailsToWrite, FailsTheRunWhichGoesOn) {
    std::vector<std::string> words = GetParam();
    words.insert(words.end(), {"--jtagslot", "1"});
    const ToolRun run = run_tool(words);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "error writing: '/dev/full'\ntovarctl: '/dev/full': No space left on device\n");
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
}

INSTANTIATE_TEST_SUITE_P(Files, FileThatFailsToWrite,
                         testing::Values(std::vector<std::string>{"--readmem", "/dev/full"},
                                         std::vector<std::string>{"--readimage", "/dev/full"}));
#endif  // Linux's special files

using BadInput = ToolTest;

// An option's argument is taken whatever it looks like: a forgotten file name does not let
// the next option run.
TEST_F(BadInput, OptionInThePlaceOfAFileNameIsTakenForTheFile) {
    const ToolRun run = run_tool({"--writemem", "--info"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, "error opening: '--info'\ntovarctl: '--info': No such file or directory\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(board().packets_received(), 0U);
}

// Nothing to program: refused in plain words before anything is announced or sent.
TEST_F(BadInput, EmptyImageIsRefusedAndTheRunGoesOn) {
    write_file("empty.bin", {});
    const ToolRun run = run_tool({"--flashimage", path("empty.bin"), "--jtagslot", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "--flashimage: '" + path("empty.bin") + "' is empty\n");
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 0U);
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
}

TEST_F(BadInput, EmptyRomAddsNothingToTheCore) {
    const auto bitstream = noise(1000);
    write_file("core.rbf", bitstream);
    write_file("empty.rom", {});
    const ToolRun run = run_tool({"--flashrbf", "1", path("core.rbf"), path("empty.rom")});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("flashing roms from '" + path("empty.rom") +
                                   "' (0 bytes to 001003eb.)...\n"));
    EXPECT_EQ(flash(SlotSize, SectorSize), expected_slot_image(bitstream, {}, SectorSize));
    EXPECT_EQ(board().count(CMD_FLASH_ERASE_SECTOR), 1U);
}

// ---- /dev/zero: an input without end --------------------------------------------------
#ifdef __linux__

TEST_F(BadInput, EndlessFileSendsTheCurrentLength) {
    // Fills the memory with noise first, so that zeros written by the tool can be told from memory
    // it left alone.
    const auto old = noise(0x200, 5);
    std::copy(old.begin(), old.end(), board().ram().begin());
    const ToolRun run = run_tool({"--addr", "0x100", "--len", "100", "--writemem", "/dev/zero"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("sending '/dev/zero' (100 bytes to 00000100.)...\n"));
    const auto ram = board().ram();
    // The length is decimal and the address hexadecimal: 100 bytes are 0x64, so the zeros cover
    // 0x100 up to but not including 0x164. The next check finds the old noise from 0x164 on.
    EXPECT_TRUE(
        std::all_of(ram.begin() + 0x100, ram.begin() + 0x164, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::equal(ram.begin() + 0x164, ram.begin() + 0x200, old.begin() + 0x164));
    // Data goes out 32 bytes at a time: 100 bytes take three full packets and one of 4 bytes.
    EXPECT_EQ(board().count(CMD_MEM_WRITE_DATA), 4U);
}

// Without a length, a file that overflows the buffer is refused before anything is sent.
TEST_F(BadInput, EndlessFileWithoutALengthIsRefused) {
    const auto old = noise(TransferBufferSize, 5);
    std::copy(old.begin(), old.end(), board().ram().begin());
    const ToolRun run = run_tool({"--writemem", "/dev/zero", "--jtagslot", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The limit is 32 * 1024 * 1024 bytes. The whole of that range is compared with its old
    // contents below.
    EXPECT_EQ(run.err, "--writemem: '/dev/zero' holds more than 33554432 bytes\n");
    // Not even the command that opens a memory write may go out, since the size has to be known to
    // be acceptable before the transfer starts.
    EXPECT_EQ(board().count(CMD_MEM_WRITE_BEGIN), 0U);
    EXPECT_EQ(board().count(CMD_MEM_WRITE_DATA), 0U);
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
    const auto ram = board().ram();
    EXPECT_TRUE(std::equal(old.begin(), old.end(), ram.begin()));
}

TEST_F(BadInput, EndlessBitstreamIsRefused) {
    const ToolRun run = run_tool({"--flashrbf", "2", "/dev/zero", "--jtagslot", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "--flashrbf: '/dev/zero' holds more than 1048576 bytes; a core needs 39 to "
              "1048572 bytes\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 0U);
    EXPECT_EQ(board().count(CMD_SET_JTAGSLOT), 1U);
}

#endif  // Linux's /dev/zero

// ---- Lengths, slots and addresses at their ends ---------------------------------------

struct LengthZero {
    // One action that depends on the current length, with the number of data packets it sends when
    // no length is set.
    const char* name;
    std::vector<std::string> words;  // after "--len 16 --len 0"; "FILE" is a file of 1000 bytes
    std::uint8_t opcode;             // the command that moves the data
    std::uint64_t packets;           // of that command: the default length's
};

void PrintTo(const LengthZero& c, std::ostream* os) {
    *os << c.name;
}

class LengthSetToZero : public ToolTest, public testing::WithParamInterface<LengthZero> {};

// The first --len gives the second something to undo. If 16 stayed in force, one packet would be
// counted; if 0 were taken literally, there would be none. Either differs from the expected
// counts.
TEST_P(LengthSetToZero, MeansTheDefaultAgain) {
    write_file("f.bin", noise(1000));
    std::vector<std::string> words{"--len", "16", "--len", "0"};
    for (const std::string& word : GetParam().words) {
        // The same file serves as input for --writemem and as output for --readmem, which
        // overwrites it.
        words.push_back(word == "FILE" ? path("f.bin") : word);
    }
    const ToolRun run = run_tool(words);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(board().count(GetParam().opcode), GetParam().packets);
}

// The counts follow from 32 bytes per packet: 1000 bytes round up to 1031 / 32 = 32 packets, and
// the default of 256 bytes makes 256 / 32 = 8.
INSTANTIATE_TEST_SUITE_P(
    Options, LengthSetToZero,
    testing::Values(LengthZero{"writemem_sends_the_whole_file",
                               {"--writemem", "FILE"},
                               CMD_MEM_WRITE_DATA,
                               (1000 + 31) / 32},
                    LengthZero{"readmem_reads_256_bytes", {"--readmem", "FILE"}, CMD_MEM_READ, 8},
                    LengthZero{"dumpmem_shows_256_bytes", {"--dumpmem"}, CMD_MEM_READ, 8},
                    LengthZero{"dumpflash_shows_256_bytes", {"--dumpflash"}, CMD_FLASH_READ, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// The last slot ends where the flash ends: a whole megabyte there is no range past the end.
TEST_F(BadInput, LastSlotIsProgrammedAndReadToTheEndOfTheFlash) {
    const auto data = noise(SlotSize, 4);
    write_file("slot.bin", data);
    // Actions run in the order given, so the file read back holds what the first action
    // programmed.
    const ToolRun run =
        run_tool({"--flashslot", "15", path("slot.bin"), "--readslot", "15", path("back.bin")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, StartsWith("flashing '" + path("slot.bin") +
                                    "' (1048576 bytes to 00f00000.)...\n"));
    EXPECT_THAT(run.out, HasSubstr("getting '" + path("back.bin") +
                                   "' (1048576 bytes from 00f00000.)...\n"));
    // Slot 15 starts at 15 * 0x100000 = 0xF00000, and its last byte is 0xFFFFFF. A range check
    // that rejected an end equal to the flash size would fail here.
    EXPECT_EQ(flash(0xF00000, SlotSize), data);
    EXPECT_EQ(read_file("back.bin"), data);
}

TEST_F(BadInput, CoreGoesIntoTheLastSlot) {
    write_file("core.rbf", noise(1000));
    const ToolRun run = run_tool({"--flashrbf", "15", path("core.rbf"), "--info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out,
                StartsWith("flashing '" + path("core.rbf") + "' (1000 bytes to 00f00000.)...\n"));
    // The size that --info shows includes the header: 3 + 1000 = 1003 bytes. Slot 15 is the last
    // one listed, so its line ends the output.
    EXPECT_THAT(run.out, EndsWith("core 15: " + std::string(29, ' ') + "n/a    1003 bytes\n"));
}

class AddressWrap : public ToolTest {
  protected:
    // Printable bytes at both ends of a store, so that the dump's character column shows
    // which end each line came from.
    static void mark_ends(std::span<std::uint8_t> store) {
        // The last 16 bytes become A to P (41 to 50 in hex) and the first 16 become a to p (61 to
        // 70). The store must hold at least 32 bytes, or the two marks would overlap.
        for (std::size_t i = 0; i < 16; ++i) {
            store[store.size() - 16 + i] = static_cast<std::uint8_t>('A' + i);
            store[i] = static_cast<std::uint8_t>('a' + i);
        }
    }
};

TEST_F(AddressWrap, MemoryReadPassesTheTopOfTheAddressSpace) {
    const auto ram_image = noise(board().ram().size(), 6);
    std::copy(ram_image.begin(), ram_image.end(), board().ram().begin());
    const ToolRun run =
        run_tool({"--addr", "0xFFFFFFF0", "--len", "64", "--readmem", path("f.bin")});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("getting '" + path("f.bin") + "' (64 bytes from fffffff0.)"));
    // The board's memory repeats every 32 MiB: the read continues at its start.
    std::vector<std::uint8_t> expected(ram_image.end() - 16, ram_image.end());
    // From fffffff0 there are 16 bytes up to the top of the 32-bit range, and the other 48 of the
    // 64 come from address 0 on.
    expected.insert(expected.end(), ram_image.begin(), ram_image.begin() + 48);
    EXPECT_EQ(read_file("f.bin"), expected);
    // Two reads of 32 bytes, the first of which spans the wrap itself. Splitting the transfer at
    // the top would give a different count.
    EXPECT_EQ(board().count(CMD_MEM_READ), 2U);
}

TEST_F(AddressWrap, MemoryDumpContinuesAtAddressZero) {
    mark_ends(board().ram());
    const ToolRun run = run_tool({"--addr", "0xFFFFFFF0", "--len", "32", "--dumpmem"});
    EXPECT_EQ(run.status, 0);
    // The address column has to wrap as a 32-bit value: the line after fffffff0 is labelled
    // 00000000, not 100000000.
    EXPECT_THAT(run.out, HasSubstr("\nfffffff0: 41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50 "
                                   " ABCDEFGHIJKLMNOP\n00000000: 61 62 63 64 65 66 67 68  69 6a "
                                   "6b 6c 6d 6e 6f 70  abcdefghijklmnop\n"));
}

TEST_F(AddressWrap, FlashDumpContinuesAtAddressZero) {
    mark_ends(board().flash());
    const ToolRun run = run_tool({"--addr", "0xFFFFFFF0", "--dumpflash"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("fffffff0: 41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  "
                                   "ABCDEFGHIJKLMNOP\n00000000: 61 62 63 64 65 66 67 68  69 6a 6b "
                                   "6c 6d 6e 6f 70  abcdefghijklmnop\n"));
    // No length is given, so 256 bytes are shown as 16 lines: one at fffffff0, then fifteen from
    // 00000000 to 000000e0. The last shows ff because that part of the flash is still erased.
    EXPECT_THAT(run.out, EndsWith("\n000000e0: ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff  "
                                  "................\n"));
    EXPECT_EQ(board().count(CMD_FLASH_READ), 8U);
    EXPECT_TRUE(board().violations().empty());
}

}  // namespace
