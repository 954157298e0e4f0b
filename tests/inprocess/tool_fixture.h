// Whole runs of the tool, in-process, against the board model on the fake bus.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_on_fake_bus.h"
#include "pointer_mask.h"
#include "temp_dir.h"
#include "test_bytes.h"
#include "tool_run.h"
#include "virtual_clock.h"

class ToolTest : public testing::Test {
  protected:
    void SetUp() override { use_board({}); }

    void use_board(tovarin_emu::Faults faults, tovarin_emu::BoardConfig config = {}) {
        process_.restart();
        process_.plug_board(config, std::move(faults));
    }

    tovarin_emu::Board& board() { return process_.board(); }

    // A board that executes the nth packet of `opcode` but never answers it.
    static tovarin_emu::Faults withholding(std::uint8_t opcode, std::uint32_t nth) {
        tovarin_emu::Faults faults;
        faults.withhold.push_back({opcode, nth});
        return faults;
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

    std::vector<std::uint8_t> read_file(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    // Everything in the test's folder, sorted: no temporary file may be left behind.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::uint8_t> flash(std::uint32_t address, std::uint32_t size) {
        const auto bytes = board().flash().subspan(address, size);
        return {bytes.begin(), bytes.end()};
    }

    // The image that a bitstream and a ROM must give, built without the tool's code: the length
    // N + 3 big-endian, each bitstream byte with its bits reversed, the ROM as far as it fits,
    // and erased bytes up to `size`.
    static std::vector<std::uint8_t> slot_image(const std::vector<std::uint8_t>& bitstream,
                                                const std::vector<std::uint8_t>& rom,
                                                std::size_t size = 0x100000) {
        constexpr std::array<std::uint8_t, 16> NibbleReversed{
            0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
        std::vector<std::uint8_t> image(size, 0xFF);
        const std::size_t length = bitstream.size() + 3;
        image[0] = static_cast<std::uint8_t>(length >> 16);
        image[1] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
        image[2] = static_cast<std::uint8_t>(length & 0xFF);
        for (std::size_t i = 0; i < bitstream.size(); ++i) {
            const std::uint8_t byte = bitstream[i];
            image[3 + i] = static_cast<std::uint8_t>(NibbleReversed[byte & 0xF] << 4 |
                                                     NibbleReversed[byte >> 4]);
        }
        const std::size_t room = size > length ? size - length : 0;
        std::copy_n(rom.begin(), std::min(room, rom.size()),
                    image.begin() + static_cast<std::ptrdiff_t>(length));
        return image;
    }

    TempDir temp_;
    const std::filesystem::path& dir_ = temp_.path();
    FreshProcess process_;
};
