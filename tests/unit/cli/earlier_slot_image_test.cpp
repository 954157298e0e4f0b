// Which existing files --makeslot may replace: earlier slot images of every size, as --makeslot
// and --readslot write them, and never a bitstream of whole sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/image_files.h"
#include "slot_image_oracle.h"
#include "test_bytes.h"

namespace {

constexpr std::size_t Sector = 0x10000;
constexpr std::size_t Slot = 0x100000;

// Random bytes whose first byte is 0x10 or more. (Below that, the first three bytes may list a
// core that fits the file, and nothing then tells the bytes from a core with a ROM behind it:
// see the case "random_bytes_that_list_as_a_core".)
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes = noise(size, seed);
    while (bytes[0] < 0x10) {
        bytes = noise(size, ++seed);
    }
    return bytes;
}

// The image --makeslot writes: whole sectors, the least that hold header, bitstream and ROM.
std::vector<std::uint8_t> makeslot_image(std::size_t bitstream, std::size_t rom,
                                         std::uint32_t seed) {
    const std::size_t length = bitstream + 3 + rom;
    return expected_slot_image(rbf_like(bitstream, seed), noise(rom, seed + 1),
                               (length + Sector - 1) / Sector * Sector);
}

// What --readslot writes of a slot programmed with `image`: the slot's other sectors as they
// were, erased or holding an older core's bytes.
std::vector<std::uint8_t> read_back(std::vector<std::uint8_t> image, bool stale_tail) {
    std::vector<std::uint8_t> slot =
        stale_tail ? noise(Slot, 77) : std::vector<std::uint8_t>(Slot, 0xFF);
    std::copy(image.begin(), image.end(), slot.begin());
    return slot;
}

struct Existing {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool replaced;
};

void PrintTo(const Existing& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Existing> cases() {
    std::vector<Existing> all;
    for (std::size_t sectors = 1; sectors <= 16; ++sectors) {
        const std::string n = std::to_string(sectors);
        const std::size_t size = sectors * Sector;
        // The longest bitstream that these sectors hold alone, and one that shares them with a
        // ROM that runs to their end (no 0xFF behind it at all).
        const std::size_t alone = std::min(size - 3, std::size_t{1'048'572});
        all.push_back({"image_of_" + n + "_sectors", makeslot_image(alone, 0, sectors), true});
        all.push_back({"image_with_rom_of_" + n + "_sectors",
                       makeslot_image(size - Sector + 100, Sector - 103, sectors), true});
        // A bitstream of exactly these sectors, and one of random bytes (none below 0x10 first).
        all.push_back({"rbf_of_" + n + "_sectors", rbf_like(size, sectors), false});
        all.push_back(
            {"random_bytes_of_" + n + "_sectors", random_bytes(size, 40 + sectors), false});
    }
    const auto core = makeslot_image(368'008, 16'384, 5);
    all.push_back({"slot_read_back_after_programming", read_back(core, false), true});
    all.push_back({"slot_read_back_over_an_older_core", read_back(core, true), true});
    all.push_back({"erased_slot_read_back", std::vector<std::uint8_t>(Slot, 0xFF), true});
    all.push_back({"erased_sector", std::vector<std::uint8_t>(Sector, 0xFF), true});

    std::vector<std::uint8_t> one_byte_set(Slot, 0xFF);
    one_byte_set.back() = 0xFE;
    all.push_back({"erased_header_with_data_behind", one_byte_set, false});
    // A ROM file of a whole sector, its code beginning as a Z80's does (DI; XOR A; JP).
    std::vector<std::uint8_t> rom = noise(Sector, 6);
    rom[0] = 0xF3;
    rom[1] = 0xAF;
    rom[2] = 0xC3;
    all.push_back({"rom_file", rom, false});
    // Headers the directory would not list, or that count more than the file holds.
    for (const auto& [name, header] : {std::pair{"header_of_41", 41U}, std::pair{"header_of_0", 0U},
                                       std::pair{"header_of_a_whole_slot", 0x100000U},
                                       std::pair{"header_longer_than_the_file", 0x10001U}}) {
        std::vector<std::uint8_t> bytes = makeslot_image(100, 0, 9);
        bytes[0] = static_cast<std::uint8_t>(header >> 16);
        bytes[1] = static_cast<std::uint8_t>(header >> 8);
        bytes[2] = static_cast<std::uint8_t>(header);
        all.push_back({name, bytes, false});
    }
    all.push_back({"header_as_long_as_the_file", makeslot_image(Sector - 3, 0, 10), true});
    // The rule's limit, which no content check can pass: bytes that begin 00 01 00 read as a
    // core of 256 bytes with a ROM behind it that runs to the file's end.
    std::vector<std::uint8_t> listed = noise(4 * Sector, 12);
    listed[0] = 0x00;
    listed[1] = 0x01;
    listed[2] = 0x00;
    all.push_back({"random_bytes_that_list_as_a_core", listed, true});
    // Sizes no slot image has.
    all.push_back({"empty", {}, false});
    auto short_image = makeslot_image(100, 0, 11);
    short_image.pop_back();
    all.push_back({"a_byte_short_of_a_sector", short_image, false});
    auto long_slot = read_back(core, false);
    long_slot.insert(long_slot.end(), Sector, 0xFF);
    all.push_back({"seventeen_sectors", long_slot, false});
    return all;
}

class EarlierSlotImage : public testing::TestWithParam<Existing> {};

TEST_P(EarlierSlotImage, IsReplacedOnlyWhenItIsOne) {
    EXPECT_EQ(is_earlier_slot_image(GetParam().bytes), GetParam().replaced);
}

INSTANTIATE_TEST_SUITE_P(Files, EarlierSlotImage, testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
