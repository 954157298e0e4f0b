// Turning a bitstream and a ROM into a slot image.
#include "flash/core_image.h"

#include <algorithm>
#include <array>

namespace tovarin::flash {

namespace {

// Builds the bytes a flash slot holds for one core: a three-byte length, the bitstream with the
// bits of each byte reversed, the ROM, and erased padding up to a sector boundary. make_slot_image
// checks the sizes, lets rbf_to_slot write the header and core, then appends the ROM and padding
// itself. The reversal goes through a 256-entry table computed at compile time, so 0x16 becomes
// 0x68.
constexpr std::array<std::uint8_t, 256> BitReversed = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < table.size(); ++value) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            reversed |= ((value >> bit) & 1U) << (7 - bit);
        }
        table[value] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

}  // namespace

std::uint8_t reverse_bits(std::uint8_t byte) {
    return BitReversed[byte];
}

// Neither size is checked here: `bitstream` must hold `size` bytes.
std::uint32_t rbf_to_slot(std::span<std::uint8_t> image, std::span<const std::uint8_t> bitstream,
                          std::uint32_t size) {
    const std::uint32_t length = size + SlotHeaderSize;
    const auto body = bitstream.first(size);
    std::transform(body.begin(), body.end(), image.subspan(SlotHeaderSize, size).begin(),
                   reverse_bits);
    // Big-endian, and the length counts the header too: 0x1000 bitstream bytes give 00 10 03.
    image[0] = static_cast<std::uint8_t>(length >> 16);
    image[1] = static_cast<std::uint8_t>(length >> 8);
    image[2] = static_cast<std::uint8_t>(length);
    return length;
}

std::optional<std::uint32_t> make_slot_image(std::span<const std::uint8_t> bitstream,
                                             std::span<const std::uint8_t> rom,
                                             std::span<std::uint8_t> image) {
    // Comes before the narrowing cast and the subtraction below, which both rely on this bound.
    if (bitstream.size() < MinListedBitstream || bitstream.size() > MaxListedBitstream) {
        return std::nullopt;
    }
    const auto core_length = static_cast<std::uint32_t>(bitstream.size()) + SlotHeaderSize;
    if (rom.size() > SlotSize - core_length) {
        return std::nullopt;
    }
    const std::uint32_t length =
        round_up(core_length + static_cast<std::uint32_t>(rom.size()), SectorSize);
    // The last check before the first write, so a refusal leaves `image` untouched.
    if (image.size() < length) {
        return std::nullopt;
    }
    rbf_to_slot(image, bitstream, static_cast<std::uint32_t>(bitstream.size()));
    const auto rest = std::copy(rom.begin(), rom.end(), image.begin() + core_length);
    std::fill(rest, image.begin() + length, ErasedByte);
    return length;
}

}  // namespace tovarin::flash
