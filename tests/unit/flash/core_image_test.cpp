// Tests of the slot image built from a bitstream.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "flash/core_image.h"

namespace {

using namespace tovarin::flash;

// Bit i of `byte` as bit 7 - i, worked out one bit at a time.
std::uint8_t mirrored(std::uint8_t byte) {
    unsigned result = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        // Takes the bit down to position 0 and puts it back at 7 - bit. For 0x12 bits 1 and 4 move
        // to 6 and 3, giving 0x48.
        result |= ((byte >> bit) & 1U) << (7 - bit);
    }
    return static_cast<std::uint8_t>(result);
}

TEST(ReverseBits, MirrorsEveryByte) {
    EXPECT_EQ(reverse_bits(0x01), 0x80);
    EXPECT_EQ(reverse_bits(0x12), 0x48);
    EXPECT_EQ(reverse_bits(0xF0), 0x0F);
    // These patterns read the same from both ends: 0xA5 is 10100101.
    for (const std::uint8_t same : {0xA5, 0x00, 0xFF, 0x81, 0x3C}) {
        EXPECT_EQ(reverse_bits(same), same);
    }
    for (unsigned value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        EXPECT_EQ(reverse_bits(reverse_bits(byte)), byte);
        // Reversing twice would also succeed for a function that changes nothing, so the position
        // of each bit is checked as well.
        for (unsigned bit = 0; bit < 8; ++bit) {
            EXPECT_EQ((reverse_bits(byte) >> (7 - bit)) & 1U, (value >> bit) & 1U);
        }
    }
}

TEST(RbfToSlot, HeaderCountsItselfAndTheBitstreamOnly) {
    std::vector<std::uint8_t> bitstream(368'008);
    for (std::size_t i = 0; i < bitstream.size(); ++i) {
        bitstream[i] = static_cast<std::uint8_t>(i * 13);
    }
    std::vector<std::uint8_t> image(SlotSize, 0xFF);
    // The count is 368008 + 3 header bytes = 368011, or 0x059D8B, stored high byte first as 05 9D
    // 8B.
    EXPECT_EQ(rbf_to_slot(image, bitstream, 368'008), 368'011U);
    EXPECT_EQ(image[0], 0x05);
    EXPECT_EQ(image[1], 0x9D);
    EXPECT_EQ(image[2], 0x8B);
    // i * 13 begins 00 0D 1A 27: mirrored, 00 B0 58 E4.
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 3, image.begin() + 7),
              (std::vector<std::uint8_t>{0x00, 0xB0, 0x58, 0xE4}));
    for (std::size_t i = 0; i < bitstream.size(); ++i) {
        ASSERT_EQ(image[3 + i], mirrored(bitstream[i])) << i;
    }
    // The image was filled with 0xFF, so this shows that the byte right after the bitstream was
    // not touched.
    EXPECT_EQ(image[368'011], 0xFF);
}

TEST(RbfToSlot, EmptyBitstreamWritesOnlyTheHeader) {
    std::array<std::uint8_t, 8> image{};
    image.fill(0xEE);
    EXPECT_EQ(rbf_to_slot(image, {}, 0), 3U);
    EXPECT_EQ(image, (std::array<std::uint8_t, 8>{0, 0, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(RbfToSlot, LargestBitstreamFillsTheSlotExactly) {
    std::vector<std::uint8_t> bitstream(MaxBitstreamSize, 0x01);
    std::vector<std::uint8_t> image(SlotSize, 0);
    // The largest bitstream and the three header bytes add up to SlotSize. The last byte is 0x01
    // mirrored, 0x80, so the data reaches the end.
    EXPECT_EQ(rbf_to_slot(image, bitstream, MaxBitstreamSize), SlotSize);
    EXPECT_EQ(image[0], 0x10);
    EXPECT_EQ(image.back(), 0x80);
}

}  // namespace
