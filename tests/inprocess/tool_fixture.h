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
#include "slot_image_oracle.h"
#include "temp_dir.h"
#include "test_bytes.h"
#include "tool_run.h"
#include "virtual_clock.h"

// Gives each test a temporary folder, a simulated process and a fault-free board, along with
// helpers to write and read files and to inspect the flash. A test that needs faults or another
// configuration calls use_board again, which restarts the process and plugs in a new board;
// contents set before that belong to the old one.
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
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before its path is returned.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

    std::vector<std::uint8_t> read_file(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        // A file that cannot be opened yields an empty vector, just as an empty file does;
        // exists() tells the two apart.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    // Everything in the test's folder, sorted: no temporary file may be left behind.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order, so two listings can only be compared once
        // sorted.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::uint8_t> flash(std::uint32_t address, std::uint32_t size) {
        // The range has to lie within the flash. The result is a copy and stays valid when
        // use_board replaces the board.
        const auto bytes = board().flash().subspan(address, size);
        return {bytes.begin(), bytes.end()};
    }

    TempDir temp_;
    // Refers into temp_, so it must be declared after it.
    const std::filesystem::path& dir_ = temp_.path();
    FreshProcess process_;
};
