// What the end-to-end tests share: tovarctl run under tovarin-emu in a directory of the test's
// own, files, and the ways to read what came out.

#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

namespace e2e {

namespace fs = std::filesystem;

constexpr std::uint32_t FlashBytes = 16 * 1024 * 1024;
constexpr std::uint32_t RamBytes = 32 * 1024 * 1024;

inline std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Bytes that are neither 0x00 nor 0xFF, so that neither an erased flash nor zeroed RAM can
// pass for them.
inline std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(0x11 + (i * 7) % 0xE0);
    }
    return bytes;
}

// The same promise without pattern()'s 32-byte period, so that one 32-byte unit cannot pass
// for another; `seed` tells two such blocks apart.
inline std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1'103'515'245U + 12'345U;
        byte = static_cast<std::uint8_t>(1 + (state >> 16) % 0xFE);
    }
    return bytes;
}

// The bytes of the tool's hex dump lines ("00200000: 41 42 ...  ...  AB.."), in order.
inline std::vector<std::uint8_t> dumped_bytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(": ");
        if (colon != 8) {
            continue;
        }
        std::istringstream hex(line.substr(colon + 2, 16 * 3 + 1));
        unsigned value = 0;
        while (hex >> std::hex >> value) {
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return bytes;
}

// The pointers in the packet layer's report of a failed transfer differ from run to run:
// "ctx:0x5632c9c1deb0" becomes "ctx:PTR".
inline std::string mask_pointers(std::string text) {
    for (const std::string_view label : {"ctx:0x", "dev:0x", "hdl:0x"}) {
        for (std::size_t at = text.find(label); at != std::string::npos;
             at = text.find(label, at + 1)) {
            std::size_t end = at + label.size();
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            if (end > at + label.size()) {
                text.replace(at + 4, end - (at + 4), "PTR");
            }
        }
    }
    return text;
}

inline std::string usb_error_line(const std::string& label, int code, const std::string& text) {
    return label + ": ctx:PTR dev:PTR hdl:PTR (" + std::to_string(code) + ") " + text + "\n";
}
inline const std::string Timeout = "LIBUSB_ERROR_TIMEOUT - Operation timed out";
inline const std::string NoDevice =
    "LIBUSB_ERROR_NO_DEVICE - No such device (it may have been disconnected)";

// The core list of --info with every slot empty.
inline const std::string NoCores =
    "core  0: empty\n"
    "core  1: empty\n"
    "core  2: empty\n"
    "core  3: empty\n"
    "core  4: empty\n"
    "core  5: empty\n"
    "core  6: empty\n"
    "core  7: empty\n"
    "core  8: empty\n"
    "core  9: empty\n"
    "core 10: empty\n"
    "core 11: empty\n"
    "core 12: empty\n"
    "core 13: empty\n"
    "core 14: empty\n"
    "core 15: empty\n";

// Cases print as their names, which also name the tests.
template <typename Case>
void print_case_name(const Case& c, std::ostream* os) {
    *os << c.name;
}

class EmulatedBoard : public testing::Test {
  protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "tovarin-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // tovarctl under tovarin-emu. Words that begin with '@' name files in the test's own
    // directory. Every run leaves its report for report(). `wrapper` goes between the two,
    // to run the tool through another program.
    ProcessResult run(const std::vector<std::string>& emu_args,
                      const std::vector<std::string>& tool_args,
                      const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> command = wrapper;
        command.push_back(TOVARCTL);
        command.insert(command.end(), tool_args.begin(), tool_args.end());
        return run_command(emu_args, command);
    }

    // Any command under tovarin-emu, with the same expansion and report.
    ProcessResult run_command(const std::vector<std::string>& emu_args,
                              const std::vector<std::string>& command) {
        std::vector<std::string> words{TOVARIN_EMU, "--report", path("report.txt").string()};
        for (const std::string& word : emu_args) {
            words.push_back(expand(word));
        }
        words.push_back("--");
        for (const std::string& word : command) {
            words.push_back(expand(word));
        }
        fs::remove(path("report.txt"));
        ProcessResult result = run_process(words);
        // A fault that never fired tested nothing, whatever the test then finds.
        const bool allowed =
            std::find(emu_args.begin(), emu_args.end(), "--allow-unfired") != emu_args.end();
        if (!unfired_expected_ && !allowed && report().find("\nunfired ") != std::string::npos) {
            ADD_FAILURE() << "an injected fault never fired; the report:\n" << report();
        }
        return result;
    }

    // For the tests of that check itself.
    void expect_unfired_faults() { unfired_expected_ = true; }

    std::string report() const {
        const std::vector<std::uint8_t> bytes = read_file(path("report.txt"));
        return {bytes.begin(), bytes.end()};
    }

    std::string expand(const std::string& word) const {
        return word.starts_with('@') ? path(word.substr(1)).string() : word;
    }

    // Every "@name" in a text, such as an expected announcement, as expand() gives it.
    std::string expand_names(const std::string& text) const {
        const auto in_name = [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' ||
                   c == '-';
        };
        std::string expanded;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = at + 1;
            if (text[at] == '@') {
                while (end < text.size() && in_name(text[end])) {
                    ++end;
                }
            }
            expanded += end > at + 1 ? expand(text.substr(at, end - at)) : text.substr(at, 1);
            at = end;
        }
        return expanded;
    }

  private:
    fs::path dir_;
    bool unfired_expected_ = false;
};

}  // namespace e2e
