// Programming killed outright (SIGKILL: no handler runs, nothing is reported) at a chosen
// exchange: the slot being programmed lists as empty, never as a core that is not all there,
// and the flash holds exactly what the board had been sent. A run that is not killed leaves
// each slot as the image has it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "slot_image_oracle.h"

namespace {

using namespace e2e;
using testing::HasSubstr;
using Image = std::vector<std::uint8_t>;

// The offsets of the chunks of [0, size) that programming sends, in the order it sends them:
// a chunk that begins a run of more than 32 erased bytes is passed over with the run (whole
// chunks, at most 512 bytes a step), any other is sent; and each slot's first chunk, which
// holds its header, goes after the rest of its slot. `start` is the range's flash address.
std::vector<std::uint32_t> programming_order(const Image& data, std::uint32_t start) {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> held;
    const auto size = static_cast<std::uint32_t>(data.size());
    for (std::uint32_t offset = 0; offset < size;) {
        const std::uint8_t value = data[offset];
        std::uint32_t run = 1;
        while (run < 512 && offset + run < size && data[offset + run] == value) {
            ++run;
        }
        if (value == 0xFF && run > 32) {
            offset += run / 32 * 32;
        } else {
            if ((start + offset) % SlotBytes == 0) {
                held.push_back(offset);
            } else {
                order.push_back(offset);
            }
            offset += 32;
        }
        if (!held.empty() && (offset >= size || offset - held.back() >= SlotBytes)) {
            order.push_back(held.back());
            held.pop_back();
        }
    }
    return order;
}

// What the flash holds after `writes` chunks of programming `data` at `start` over `old`:
// the whole range erased, then those chunks.
Image after_writes(const Image& old, const Image& data, std::uint32_t start, std::uint64_t writes) {
    Image flash = old;
    std::fill_n(flash.begin() + start, data.size(), 0xFF);
    const std::vector<std::uint32_t> order = programming_order(data, start);
    for (std::uint64_t i = 0; i < writes && i < order.size(); ++i) {
        std::copy_n(data.begin() + order[i], 32, flash.begin() + start + order[i]);
    }
    return flash;
}

std::string core_line(int slot, std::uint32_t bytes) {
    char head[16];
    char tail[32];
    std::snprintf(head, sizeof head, "core %2d:", slot);
    std::snprintf(tail, sizeof tail, "n/a %7u bytes\n", bytes);
    return head + std::string(30, ' ') + tail;
}

std::string empty_line(int slot) {
    char line[32];
    std::snprintf(line, sizeof line, "core %2d: empty\n", slot);
    return line;
}

// A header that lists as a core of `length` bytes.
void put_header(Image& image, std::uint32_t at, std::uint32_t length) {
    image[at] = static_cast<std::uint8_t>(length >> 16);
    image[at + 1] = static_cast<std::uint8_t>(length >> 8);
    image[at + 2] = static_cast<std::uint8_t>(length);
}

class KilledProgramming : public EmulatedBoard {
  protected:
    void SetUp() override {
        EmulatedBoard::SetUp();
        // Old bytes everywhere, every slot listing as a core of 0x0F0000 bytes.
        old_ = noise(FlashBytes, 31);
        for (int slot = 0; slot < Slots; ++slot) {
            put_header(old_, slot * SlotBytes, 0x0F0000);
        }
    }

    // Runs `tool_args` on the old flash, killed when the board has taken the `nth` packet of
    // `opcode` (0: not killed), then --info on what it left. The count of chunks the board
    // took, from its report.
    std::uint64_t run_killed(const std::vector<std::string>& tool_args, const char* opcode,
                             std::uint64_t nth) {
        write_file(path("flash.img"), old_);
        std::vector<std::string> emulator{"--flash", "@flash.img"};
        if (nth != 0) {
            emulator.insert(emulator.end(), {"--signal-at", std::string(opcode) + ":" +
                                                                std::to_string(nth) + ":KILL"});
        }
        const ProcessResult killed = run(emulator, tool_args);
        EXPECT_EQ(killed.status, nth != 0 ? 128 + 9 : 0) << killed.err;
        const std::uint64_t writes = report_counts(report())["CMD_FLASH_WRITE"];
        info_ = run({"--flash", "@flash.img"}, {"--info"});
        EXPECT_EQ(info_.status, 0) << info_.err;
        return writes;
    }

    Image old_;
    ProcessResult info_;
};

// The example: the demo core into slot 3, killed at its 2,000th chunk.
TEST_F(KilledProgramming, FlashrbfLeavesTheSlotEmpty) {
    const ProcessResult made =
        run_process({TOVARIN_DEMO_CORE, path("core.rbf").string(), path("core.rom").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const Image bitstream = read_file(path("core.rbf"));
    const Image rom = read_file(path("core.rom"));
    const std::size_t padded =
        (bitstream.size() + 3 + rom.size() + SectorBytes - 1) / SectorBytes * SectorBytes;
    const Image image = expected_slot_image(bitstream, rom, padded);

    const std::uint64_t writes =
        run_killed({"--flashrbf", "3", "@core.rbf", "@core.rom"}, "0x02", 2000);
    EXPECT_EQ(writes, 2000U);
    EXPECT_THAT(info_.out, HasSubstr(empty_line(3)));
    EXPECT_THAT(info_.out, HasSubstr(core_line(4, 0x0F0000)));
    EXPECT_EQ(first_difference(read_file(path("flash.img")),
                               after_writes(old_, image, 3 * SlotBytes, writes)),
              "");

    // Whole, it leaves the slot as the image has it, listed with its length.
    run_killed({"--flashrbf", "3", "@core.rbf", "@core.rom"}, "", 0);
    EXPECT_THAT(info_.out,
                HasSubstr(core_line(3, static_cast<std::uint32_t>(bitstream.size() + 3))));
    Image whole = old_;
    std::copy(image.begin(), image.end(), whole.begin() + 3 * SlotBytes);
    EXPECT_EQ(first_difference(read_file(path("flash.img")), whole), "");
}

// A raw slot image, killed while its chunks go out and while its sectors are erased.
TEST_F(KilledProgramming, FlashslotLeavesTheSlotEmpty) {
    Image data = noise(300'000, 32);
    put_header(data, 0, 300'000);
    write_file(path("A.bin"), data);
    data.resize(5 * SectorBytes, 0xFF);

    const std::uint64_t writes = run_killed({"--flashslot", "5", "@A.bin"}, "0x02", 5000);
    EXPECT_EQ(writes, 5000U);
    EXPECT_THAT(info_.out, HasSubstr(empty_line(5)));
    EXPECT_EQ(first_difference(read_file(path("flash.img")),
                               after_writes(old_, data, 5 * SlotBytes, writes)),
              "");

    // During the erase: the first two sectors erased, the header with them.
    run_killed({"--flashslot", "5", "@A.bin"}, "0x03", 2);
    EXPECT_THAT(info_.out, HasSubstr(empty_line(5)));
    Image erased = old_;
    std::fill_n(erased.begin() + 5 * SlotBytes, 2 * SectorBytes, 0xFF);
    EXPECT_EQ(first_difference(read_file(path("flash.img")), erased), "");

    run_killed({"--flashslot", "5", "@A.bin"}, "", 0);
    EXPECT_THAT(info_.out, HasSubstr(core_line(5, 300'000)));
    EXPECT_EQ(first_difference(read_file(path("flash.img")),
                               after_writes(old_, data, 5 * SlotBytes, UINT64_MAX)),
              "");
}

// The whole flash, killed in slot 5: slots 0 to 4 are whole and list as their cores, slot 5
// lists as empty, and the slots behind it are erased. Each slot holds a core of 60,000 bytes
// and erased bytes behind it, as a backup of a board's flash does. (A whole run, 33,000
// packets and more, is left to the in-process tests of whole ranges.)
TEST_F(KilledProgramming, FlashimageLeavesTheSlotItWasInEmpty) {
    Image image(FlashBytes, 0xFF);
    for (int slot = 0; slot < Slots; ++slot) {
        const Image core = noise(60'000, 40 + static_cast<std::uint32_t>(slot));
        std::copy(core.begin(), core.end(), image.begin() + slot * SlotBytes);
        put_header(image, slot * SlotBytes, 0x010000 + static_cast<std::uint32_t>(slot));
    }
    write_file(path("image.bin"), image);

    const std::vector<std::uint32_t> order = programming_order(image, 0);
    const std::uint64_t nth =
        std::count_if(order.begin(), order.end(), [](auto at) { return at < 5 * SlotBytes; }) + 100;
    const std::uint64_t writes = run_killed({"--flashimage", "@image.bin"}, "0x02", nth);
    EXPECT_EQ(writes, nth);
    for (int slot = 0; slot < 5; ++slot) {
        EXPECT_THAT(info_.out, HasSubstr(core_line(slot, 0x010000 + slot)));
    }
    for (int slot = 5; slot < Slots; ++slot) {
        EXPECT_THAT(info_.out, HasSubstr(empty_line(slot)));
    }
    EXPECT_EQ(first_difference(read_file(path("flash.img")), after_writes(old_, image, 0, writes)),
              "");
}

}  // namespace
