// What the fuzzer knows of a command line before the tool runs it: the words it runs, its
// leading options, the slots it may program and the words that may name an output file.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/flash_layout.h"

namespace tool_fuzz {

inline constexpr std::size_t Slots = FlashSize / SlotSize;

// The plan's words with --json in front, so that the run reports every action as an object.
// A line with the word "-" runs as it is: with --json an output on the standard output is
// refused, and writing data there is worth fuzzing too.
std::vector<std::string> words_to_run(const std::vector<std::string>& plan_words);

// Whether the first-pass option `name` is in force: it stands in the leading run of first-pass
// options, which ends at the first word that is not one (or an argument of one).
bool in_leading_run(const std::vector<std::string>& words, std::string_view name);

// Whether some word is an option that writes a file it names.
bool writes_files(const std::vector<std::string>& words);

// Whether `option` is one whose arguments include an output file.
bool writes_file(std::string_view option);

struct ProgrammableRange {
    bool whole_flash = false;
    std::array<bool, Slots> slots{};
};

// A superset of what the run may program: the slot behind every programming option word,
// read as the tool reads numbers, wherever the word stands and whether or not the option ran.
ProgrammableRange programmable(const std::vector<std::string>& words);

// The words that may name an output file: every word that can be a file in the sandbox, where
// some option on the line writes one.
std::set<std::string> output_candidates(const std::vector<std::string>& words);

}  // namespace tool_fuzz
