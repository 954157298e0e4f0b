// What the end-to-end tests share: tovarctl run under tovarin-emu in a directory of the test's
// own, files, and the ways to read what came out.

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_layout.h"
#include "pointer_mask.h"
#include "process.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace e2e {

namespace fs = std::filesystem;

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

// A failed transfer's line as mask_pointers() leaves it.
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

// The length of the progress report "\r<label>: <d>.<d>% (<n> bytes)." at `at`, or of a
// programming erase's "\rErasing: <d>.<d>% (<n> of <total> sectors).", or 0.
inline std::size_t report_length(const std::string& text, std::size_t at) {
    std::size_t i = at;
    const auto take = [&](std::string_view expected) {
        if (text.compare(i, expected.size(), expected) != 0) {
            return false;
        }
        i += expected.size();
        return true;
    };
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            ++i;
        }
        return i > from;
    };
    if (!take("\r")) {
        return 0;
    }
    if (take("Erasing: ")) {
        return digits() && take(".") && digits() && take("% (") && digits() && take(" of ") &&
                       digits() && take(" sectors).")
                   ? i - at
                   : 0;
    }
    bool labelled = false;
    for (const std::string_view label :
         {"Reading Flash: ", "Reading: ", "Writing: ", "Flashing: "}) {
        if (take(label)) {
            labelled = true;
            break;
        }
    }
    if (labelled && digits() && take(".") && digits() && take("% (")) {
        take("-");
        if (digits() && take(" bytes).")) {
            return i - at;
        }
    }
    return 0;
}

// A transfer redraws its progress line up to a thousand times. What a test fixes is where
// each transfer got to: a run of reports keeps only the last one before each reset (0.0% at
// 0 bytes or sectors, the start of a transfer or phase) and its own last one.
inline std::string console_text(const std::string& out) {
    std::vector<std::pair<std::size_t, std::size_t>> reports;
    for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
        if (const std::size_t length = report_length(out, at); length != 0) {
            reports.emplace_back(at, length);
        }
    }
    const auto is_reset = [&](std::size_t k) {
        const std::string_view report(out.data() + reports[k].first, reports[k].second);
        return report.ends_with(": 0.0% (0 bytes).") ||
               (report.starts_with("\rErasing: 0.0% (0 of ") && report.ends_with(" sectors)."));
    };
    std::string text;
    std::size_t at = 0;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        const auto [begin, length] = reports[k];
        text.append(out, at, begin - at);
        const bool superseded =
            k + 1 < reports.size() && reports[k + 1].first == begin + length && !is_reset(k + 1);
        if (!superseded) {
            text.append(out, begin, length);
        }
        at = begin + length;
    }
    text.append(out, at);
    return text;
}

// Where the first difference lies, or nothing: a 16 MiB comparison must not print it all.
inline std::string first_difference(const std::vector<std::uint8_t>& actual,
                                    const std::vector<std::uint8_t>& expected) {
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + " instead of " +
               std::to_string(expected.size());
    }
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (a == actual.end()) {
        return "";
    }
    std::ostringstream text;
    text << "at 0x" << std::hex << (a - actual.begin()) << ": 0x" << unsigned{*a}
         << " instead of 0x" << unsigned{*e};
    return text.str();
}

// "0x03 CMD_FLASH_ERASE_SECTOR 2" and "packets 7" as name and count.
inline std::map<std::string, std::uint64_t> report_counts(const std::string& report) {
    std::map<std::string, std::uint64_t> counts;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> parts{std::istream_iterator<std::string>(words), {}};
        if (parts.size() == 3 && parts[0].starts_with("0x")) {
            counts[parts[1]] = std::stoull(parts[2]);
        } else if (parts.size() == 2 && parts[0] == "packets") {
            counts[parts[0]] = std::stoull(parts[1]);
        }
    }
    return counts;
}

// Cases print as their names, which also name the tests.
template <typename Case>
void print_case_name(const Case& c, std::ostream* os) {
    *os << c.name;
}

class EmulatedBoard : public testing::Test {
  protected:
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

    // The same with the tool's error stream on a terminal, as a person watching has it.
    ProcessResult run_with_terminal(const std::vector<std::string>& emu_args,
                                    const std::vector<std::string>& tool_args) {
        error_on_terminal_ = true;
        ProcessResult result = run(emu_args, tool_args);
        error_on_terminal_ = false;
        return result;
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
        ProcessResult result = run_process(words, error_on_terminal_);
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
    TempDir dir_{"tovarin-e2e"};
    bool unfired_expected_ = false;
    bool error_on_terminal_ = false;
};

}  // namespace e2e
