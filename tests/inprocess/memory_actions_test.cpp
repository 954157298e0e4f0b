// Whole runs of the memory actions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/commands.h"
#include "regex_matcher.h"
#include "tool_fixture.h"

namespace {

using MemoryActions = ToolTest;

// With no --len given, the write sets the length to the file's 1000 bytes, and the read that
// follows takes both that length and the address 0x4000. Options therefore have to run from left
// to right on shared state for g.bin to match f.bin.
TEST_F(MemoryActions, WriteThenReadRoundTripsThroughTheBoard) {
    const auto data = noise(1000);
    write_file("f.bin", data);
    const ToolRun run =
        run_tool({"--addr", "0x4000", "--writemem", path("f.bin"), "--readmem", path("g.bin")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file("g.bin"), data);
    EXPECT_TRUE(
        run.out.starts_with("sending '" + path("f.bin") + "' (1000 bytes to 00004000.)...\n"));
    EXPECT_NE(run.out.find("getting '" + path("g.bin") + "' (1000 bytes from 00004000.)...\n"),
              std::string::npos);
    // A packet carries up to 32 bytes, so 1000 bytes take 31 full packets and one of 8, which
    // makes 32 in each direction.
    EXPECT_EQ(board().count(CMD_MEM_WRITE_DATA), 32U);
    EXPECT_EQ(board().count(CMD_MEM_READ), 32U);
}

// A file opened in text mode on Windows would lose the CR of each CR LF on the way in, gain
// one before each LF on the way out, and end at the first 0x1A byte.
TEST_F(MemoryActions, LineEndsAndEndOfFileBytesPassUnchanged) {
    const std::vector<std::uint8_t> data{'a',  '\r', '\n', 'b',  '\n', 0x1A, '\r', 0x1A,
                                         '\r', '\r', '\n', 0x00, '\n', '\r', 0x1A, 0x1A};
    write_file("text.bin", data);
    const ToolRun run = run_tool(
        {"--addr", "0x100", "--writemem", path("text.bin"), "--readmem", path("back.bin")});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("sending '" + path("text.bin") + "' (16 bytes to 00000100.)"));
    // The board's memory is compared as well as the file read back, because a conversion on the
    // way in that is undone on the way out would still give an equal back.bin.
    const auto ram = board().ram().subspan(0x100, data.size());
    EXPECT_EQ(std::vector<std::uint8_t>(ram.begin(), ram.end()), data);
    EXPECT_EQ(read_file("back.bin"), data);
}

// With neither --addr nor --len, the dump starts at address 0 and shows 256 bytes, 16 to a row.
TEST_F(MemoryActions, DumpDefaultsTo256BytesFromTheCurrentAddress) {
    ToolRun run = run_tool({"--dumpmem"});
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 16 + 1);  // + progress line end
    EXPECT_NE(run.out.find("00000000: 00 00"), std::string::npos);

    // 32 bytes from 0x8000 fill exactly two rows, 00008000 and 00008010, so a row at 00008020
    // would mean the dump ran past its length.
    run = run_tool({"--addr", "0x8000", "--len", "32", "--dumpmem"});
    EXPECT_NE(run.out.find("\n00008000: "), std::string::npos);
    EXPECT_NE(run.out.find("\n00008010: "), std::string::npos);
    EXPECT_EQ(run.out.find("00008020: "), std::string::npos);
}

// The dump's last line is whole; past the length it shows zeros, never the bytes an earlier
// file left in the buffer.
TEST_F(MemoryActions, DumpShowsZerosPastTheLength) {
    const std::vector<std::uint8_t> ram{0x41, 0x42, 0x43, 0x44, 0x45};
    std::copy(ram.begin(), ram.end(), board().ram().begin() + 0x1000);
    write_file("f.bin", std::vector<std::uint8_t>(64, 0x77));
    // The write goes first so that its 64 bytes of 0x77 have passed through the buffer before the
    // dump. The later --len 5 then replaces the length of 64 that the write left, and the row must
    // show the 5 bytes from 0x1000 followed by 11 zeros.
    const ToolRun run = run_tool({"--addr", "0x8000", "--writemem", path("f.bin"), "--addr",
                                  "0x1000", "--len", "5", "--dumpmem"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, testing::EndsWith("00001000: 41 42 43 44 45 00 00 00  00 00 00 00 00 00 "
                                           "00 00  ABCDE...........\n"));
}

// Without a length, a file must fit the 32 MiB buffer; one byte more is refused before
// anything is sent.
TEST_F(MemoryActions, FileAboveTheBufferIsRefusedWithoutALength) {
    for (const auto& [size, refused] :
         {std::pair{std::size_t{0x2000000}, false}, std::pair{std::size_t{0x2000001}, true}}) {
        // Each round needs a fresh board: the refused round expects zero packets and memory that
        // is all zero, which the full write of the first round would spoil.
        use_board({});
        auto data = noise(size, 3);
        write_file("big.bin", data);
        const ToolRun run = run_tool({"--writemem", path("big.bin")});
        EXPECT_EQ(run.status, refused ? 1 : 0) << size;
        EXPECT_EQ(run.err,
                  refused ? "--writemem: '" + path("big.bin") + "' holds more than 33554432 bytes\n"
                          : "");
        EXPECT_EQ(board().count(CMD_MEM_WRITE_BEGIN), refused ? 0U : 1U);
        // 0x2000000 bytes in packets of 32 make 0x100000 data packets.
        EXPECT_EQ(board().count(CMD_MEM_WRITE_DATA), refused ? 0U : 0x100000U);
        const auto ram = board().ram();
        if (refused) {
            EXPECT_TRUE(std::all_of(ram.begin(), ram.end(), [](auto b) { return b == 0; }));
        } else {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), ram.begin()));
        }
    }
}

TEST_F(MemoryActions, LengthLimitsWhatIsSentOfAFile) {
    write_file("big.bin", noise(100));
    const ToolRun run = run_tool({"--len", "16", "--writemem", path("big.bin")});
    EXPECT_TRUE(run.out.starts_with("sending '" + path("big.bin") + "' (16 bytes to 00000000.)"));
    const auto ram = board().ram();
    // This relies on noise giving the same leading bytes for the same seed whatever the size, so
    // noise(16) equals the start of the 100 bytes in the file.
    const auto expected = noise(16);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ram.begin()));
    // Memory starts as zeros, so a zero at index 16 shows that the byte after the limit was not
    // sent.
    EXPECT_EQ(ram[16], 0);
}

TEST_F(MemoryActions, EmptyFileSendsNothingAndLeavesTheLengthUnset) {
    write_file("empty.bin", {});
    const ToolRun run = run_tool({"--writemem", path("empty.bin"), "--dumpmem"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("sending '" + path("empty.bin") + "' (0 bytes to 00000000.)"));
    // An empty file still opens and closes a write on the board; only the data packets between the
    // two are absent.
    EXPECT_EQ(board().count(CMD_MEM_WRITE_BEGIN), 1U);
    EXPECT_EQ(board().count(CMD_MEM_WRITE_DATA), 0U);
    EXPECT_EQ(board().count(CMD_MEM_WRITE_END), 1U);
    // A length of 0 counts as unset, so the dump falls back to 256 bytes, which is 8 packets of
    // 32.
    EXPECT_EQ(board().count(CMD_MEM_READ), 8U);  // the dump's 256 bytes
}

// The read has no length and falls back to 256, and that value stays set. The write after it
// therefore sends only the first 256 of the file's 1000 bytes.
TEST_F(MemoryActions, DefaultReadLengthCarriesToTheNextWrite) {
    write_file("big.bin", noise(1000));
    const ToolRun run = run_tool({"--readmem", path("g.bin"), "--writemem", path("big.bin")});
    EXPECT_EQ(read_file("g.bin").size(), 256U);
    EXPECT_NE(run.out.find("(256 bytes to 00000000.)"), std::string::npos);
}

// The file is not created; what arrived is kept beside it, and the length is what was kept.
TEST_F(MemoryActions, FailedReadKeepsTheBytesThatArrivedBesideTheFile) {
    // The third read packet goes unanswered, so two packets of 32 arrive and 64 of the 100 bytes
    // are kept.
    use_board(withholding(CMD_MEM_READ, 3));
    const auto ram = noise(100, 5);
    std::copy(ram.begin(), ram.end(), board().ram().begin() + 0x300);
    const ToolRun run = run_tool({"--addr", "0x300", "--len", "100", "--readmem", path("f.bin"),
                                  "--readmem", path("g.bin")});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(exists("f.bin"));
    EXPECT_EQ(read_file("f.bin.partial"), std::vector<std::uint8_t>(ram.begin(), ram.begin() + 64));
    // The second read still starts at 0x300, since a read does not move the address, but it asks
    // for only the 64 bytes the failed one kept.
    EXPECT_EQ(read_file("g.bin"), std::vector<std::uint8_t>(ram.begin(), ram.begin() + 64));
    EXPECT_THAT(run.err, FullyMatches("tovarin_readdata: [^\n]*\\(-7\\)[^\n]*\n"
                                      "readMemory timeout 1!\nreadMemory timeout 1!\n'" +
                                      regex_literal(path("f.bin")) +
                                      "' left unchanged; the 64 bytes read are in '" +
                                      regex_literal(path("f.bin.partial")) + "'\n"));
    // The unfinished progress line is ended before the next announcement.
    EXPECT_NE(run.out.find("\rReading: 64.0% (64 bytes).\ngetting '"), std::string::npos);
}

#ifdef __linux__
// A failed read of the input leaves the length as it was, not at the 32 MiB it would have read.
TEST_F(MemoryActions, UnreadableInputLeavesTheLengthAsItWas) {
    for (const auto& [length, dumped] : {std::pair{"0", 256U}, std::pair{"48", 48U}}) {
        use_board({});
        // /proc/self/mem opens normally, but reading it at offset 0 fails because nothing is
        // mapped there. That reaches the error of a failed read rather than of a failed open.
        const ToolRun run =
            run_tool({"--len", length, "--writemem", "/proc/self/mem", "--dumpmem"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error reading: '/proc/self/mem'\n");
        // The packet count is rounded up: 48 bytes give (48 + 31) / 32 = 2, and the length 0 gives
        // the default 256 bytes, hence 8.
        EXPECT_EQ(board().count(CMD_MEM_READ), (dumped + 31) / 32) << length;
    }
}
#endif  // Linux's /proc

TEST_F(MemoryActions, FailedWriteGoesOnWithTheNextOption) {
    write_file("f.bin", noise(100));
    use_board(withholding(CMD_MEM_WRITE_DATA, 2));
    const ToolRun run = run_tool({"--writemem", path("f.bin"), "--dumpmem"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("\nReceive timeout\n"));
    // The 100 bytes would need four data packets. The second goes unanswered and the write is
    // abandoned there, so the closing command is never sent, yet the dump still runs.
    EXPECT_EQ(board().count(CMD_MEM_WRITE_END), 0U);
    EXPECT_NE(run.out.find("00000000: "), std::string::npos);
}

TEST_F(MemoryActions, MissingDirectoryEndsTheRunBeforeAnythingIsRead) {
    const ToolRun run = run_tool({"--readmem", path("no/such/dir/f.bin"), "--dumpmem"});
    // A file that cannot be opened gives -1 and stops the run, unlike a failed transfer, which
    // gives 1 and lets later options proceed. The zero read count below thus covers the dump too.
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err, "error opening: '" + path("no/such/dir/f.bin") + "'\ntovarctl: '" +
                           path("no/such/dir/f.bin") + "': No such file or directory\n");
    EXPECT_EQ(board().count(CMD_MEM_READ), 0U);
}

TEST_F(MemoryActions, UnreadableInputEndsTheRun) {
    // POSIX lets a directory be opened for reading and fails only at the read, yet the text
    // expected here is that of a failed open, so a directory has to be recognised before any data
    // is read.
    for (const auto& [input, reason] : {std::pair{path("missing.bin"), "No such file or directory"},
                                        std::pair{dir_.string(), "Is a directory"}}) {
        const ToolRun run = run_tool({"--writemem", input});
        EXPECT_EQ(run.status, -1);
        EXPECT_EQ(run.err,
                  "error opening: '" + input + "'\ntovarctl: '" + input + "': " + reason + "\n");
        EXPECT_EQ(board().count(CMD_MEM_WRITE_BEGIN), 0U);
    }
}

}  // namespace
