// The slot image a bitstream and a ROM must give, written out without the library's code, so
// that what the tool and the library build is checked against something they did not make.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// One byte with its bit order reversed, a bit at a time.
inline std::uint8_t bits_reversed(std::uint8_t byte) {
    std::uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        out = static_cast<std::uint8_t>(out | (((byte >> bit) & 1) << (7 - bit)));
    }
    return out;
}

// The length N + 3 big-endian, each bitstream byte bit-reversed, the ROM as far as it fits,
// and erased bytes up to `size`.
inline std::vector<std::uint8_t> expected_slot_image(const std::vector<std::uint8_t>& bitstream,
                                                     const std::vector<std::uint8_t>& rom,
                                                     std::size_t size = 0x100000) {
    std::vector<std::uint8_t> image(size, 0xFF);
    const std::size_t length = bitstream.size() + 3;
    image[0] = static_cast<std::uint8_t>(length >> 16);
    image[1] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    image[2] = static_cast<std::uint8_t>(length & 0xFF);
    std::transform(bitstream.begin(), bitstream.end(), image.begin() + 3, bits_reversed);
    const std::size_t room = size > length ? size - length : 0;
    std::copy_n(rom.begin(), std::min(room, rom.size()),
                image.begin() + static_cast<std::ptrdiff_t>(length));
    return image;
}
