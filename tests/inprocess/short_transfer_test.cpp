// Tests of replies and sends cut short, against the whole tool.
//
// A reply or a send cut short fails its exchange, and every caller then takes the path it
// takes for a reply that never came or a send that failed: the same lines after the packet
// layer's own, the same exit status, and the same bytes in files, in the flash and in RAM.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "tool_fixture.h"

namespace {

// Runs one command line twice per case, once with a transfer that fails outright and once with the
// same transfer cut short, and demands the same result from both. A case picks the transfer by
// opcode and by its count within the run, starting at 1. ShortTransfer::run_with prepares
// identical starting contents, runs the tool and gathers an Outcome;
// expect_same_but_the_first_line then compares the two. ShortReply and ShortSend share that
// fixture and differ in the fault they inject and the message they expect.
struct Case {
    const char* name;
    std::uint8_t opcode;
    std::uint32_t nth;
    std::vector<std::string> words;  // "@x" names a file of the test
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of a dump
// of the raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// What a run leaves: both streams, the status, the files it wrote, and the memories.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> ram;
};

class ShortTransfer : public ToolTest, public testing::WithParamInterface<Case> {
  protected:
    Outcome run_with(tovarin_emu::Faults faults) {
        // Has to come first: it plugs in a fresh board, so contents copied in earlier would be
        // lost. The first run's flash and RAM cannot leak into the second for the same reason.
        use_board(std::move(faults));
        // Old contents everywhere, so that an erase, a stray write or a stray read shows.
        const auto old = noise(2 * SlotSize, 8);
        std::copy(old.begin(), old.end(), board().flash().begin());
        std::copy(old.begin(), old.begin() + SlotSize, board().ram().begin());
        // Clears what the previous run wrote, so an out.bin from the failed run cannot pass for
        // one from the cut run.
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove(entry.path());
        }
        // 70,000 bytes reach past the first 65,536-byte sector, so the second erase that the erase
        // cases aim at does happen.
        write_file("data.bin", noise(70000, 9));

        std::vector<std::string> words;
        for (const std::string& word : GetParam().words) {
            words.push_back(word.starts_with('@') ? path(word.substr(1)) : word);
        }
        const ToolRun run = run_tool(words);
        // The memories are copied out here because the next run_with replaces the board. Slots 0
        // and 1 are enough, as the cases write to no slot but 1.
        Outcome outcome{run.status, run.out, run.err, {}, flash(0, 2 * SlotSize), {}};
        const auto ram = board().ram().first(SlotSize);
        outcome.ram.assign(ram.begin(), ram.end());
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            outcome.files[name] = read_file(name);
        }
        return outcome;
    }

    static std::string without_first_line(const std::string& text) {
        const std::size_t end = text.find('\n');
        // Text without a newline counts as a single line, so nothing remains of it.
        return end == std::string::npos ? "" : text.substr(end + 1);
    }

    static void expect_same_but_the_first_line(const Outcome& cut, const Outcome& failed,
                                               const std::string& first_line) {
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(cut.status, failed.status);
        EXPECT_EQ(cut.out, failed.out);
        // The expected text is the new first line followed by the rest of the failed run's stderr.
        // Pointers are masked on both sides because their values may differ between two runs.
        EXPECT_EQ(mask_pointers(cut.err),
                  mask_pointers(first_line + without_first_line(failed.err)));
        EXPECT_TRUE(cut.files == failed.files);
        EXPECT_TRUE(cut.flash == failed.flash);
        EXPECT_TRUE(cut.ram == failed.ram);
    }
};

using ShortReply = ShortTransfer;
using ShortSend = ShortTransfer;

TEST_P(ShortReply, FailsAsAMissingReplyDoes) {
    const Case& c = GetParam();
    tovarin_emu::Faults withheld;
    withheld.withhold.push_back({c.opcode, c.nth});
    const Outcome failed = run_with(withheld);
    // Only the first line is swapped in the comparison, so it has to be the packet layer's own. A
    // case whose nth packet never occurs also stops here instead of comparing two undisturbed
    // runs.
    ASSERT_TRUE(failed.err.starts_with("tovarin_readdata: ")) << failed.err;

    tovarin_emu::Faults cut;
    // The last number is how many bytes arrive, the 5 of the expected message.
    cut.short_replies.push_back({c.opcode, c.nth, 5});
    expect_same_but_the_first_line(run_with(cut), failed,
                                   "tovarin_readdata: short reply (5 of 34 bytes)\n");
}

// The case name becomes the test name's suffix, so it must be unique within the suite and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Callers, ShortReply,
    testing::Values(
        Case{"status", CMD_POLL, 1, {"--info"}}, Case{"slot_header", CMD_FLASH_READ, 3, {"--info"}},
        Case{"flash_read", CMD_FLASH_READ, 2, {"--readslot", "1", "@out.bin", "--dumpflash"}},
        Case{
            "memory_read", CMD_MEM_READ, 2, {"--len", "100", "--readmem", "@out.bin", "--dumpmem"}},
        Case{"memory_write_begin", CMD_MEM_WRITE_BEGIN, 1, {"--writemem", "@data.bin"}},
        Case{"memory_write_data", CMD_MEM_WRITE_DATA, 3, {"--writemem", "@data.bin"}},
        Case{"memory_write_end", CMD_MEM_WRITE_END, 1, {"--writemem", "@data.bin"}},
        Case{"erase", CMD_FLASH_ERASE_SECTOR, 2, {"--flashslot", "1", "@data.bin"}},
        Case{"flash_write", CMD_FLASH_WRITE, 4, {"--flashslot", "1", "@data.bin"}},
        Case{"start_core", CMD_START_CORE, 1, {"--start", "1", "--jtagslot", "1"}},
        Case{"jtag_slot", CMD_SET_JTAGSLOT, 1, {"--verbose", "--jtagslot", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ShortSend, FailsAsAFailedSendDoes) {
    const Case& c = GetParam();
    tovarin_emu::Faults failing;
    // The baseline is a send that fails, so the first line comes from tovarin_writedata and not
    // from tovarin_readdata.
    failing.failed_sends.push_back({c.opcode, c.nth});
    const Outcome failed = run_with(failing);
    ASSERT_TRUE(failed.err.starts_with("tovarin_writedata: ")) << failed.err;

    tovarin_emu::Faults cut;
    cut.short_sends.push_back({c.opcode, c.nth, 20});
    expect_same_but_the_first_line(run_with(cut), failed,
                                   "tovarin_writedata: short send (20 of 34 bytes)\n");
}

// Four opcodes here are absent from the reply table: the status request, the two flash pointers
// and the bootloader start.
INSTANTIATE_TEST_SUITE_P(
    Callers, ShortSend,
    testing::Values(
        Case{"status_request", CMD_REQUEST_STATUS, 1, {"--info"}},
        Case{"read_pointer", CMD_FLASH_SET_READ_ADDR, 1, {"--readslot", "1", "@out.bin"}},
        Case{"flash_read", CMD_FLASH_READ, 2, {"--readslot", "1", "@out.bin"}},
        Case{"write_pointer", CMD_FLASH_SET_WRITE_ADDR, 1, {"--flashslot", "1", "@data.bin"}},
        Case{"erase", CMD_FLASH_ERASE_SECTOR, 2, {"--flashslot", "1", "@data.bin"}},
        Case{"flash_write", CMD_FLASH_WRITE, 3, {"--flashslot", "1", "@data.bin"}},
        Case{"memory_read", CMD_MEM_READ, 2, {"--len", "100", "--readmem", "@out.bin"}},
        Case{"memory_write_data", CMD_MEM_WRITE_DATA, 2, {"--writemem", "@data.bin"}},
        Case{"bootloader",
             CMD_START_BOOTLOADER,
             1,
             {"--verbose", "--bootloader", "--jtagslot", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
