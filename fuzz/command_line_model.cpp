// What the fuzzer knows of a command line before the tool runs it.
#include "command_line_model.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "cli/option_table.h"
#include "fuzz_input.h"

namespace tool_fuzz {
namespace {

// Every value the tool may read from a slot word: C's strtoul with base 0 in 32 bits. A
// negative number too large for 32 bits may saturate before or after the negation.
std::vector<std::uint64_t> number_readings(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    unsigned base = 10;
    if (text.substr(at, 2) == "0x" || text.substr(at, 2) == "0X") {
        base = 16;
        at += 2;
    } else if (text.substr(at, 1) == "0") {
        base = 8;
    }
    std::uint64_t value = 0;
    bool saturated = false;
    for (; at < text.size(); ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        const unsigned digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? unsigned(c - '0')
                               : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                                      : 99;
        if (digit >= base) {
            break;
        }
        value = value * base + digit;
        if (value > 0xFFFFFFFFULL) {
            saturated = true;
            value = 0xFFFFFFFFULL;
        }
    }
    const std::uint64_t negated = (0x100000000ULL - value) & 0xFFFFFFFFULL;
    if (saturated) {
        return negative ? std::vector<std::uint64_t>{value, negated}
                        : std::vector<std::uint64_t>{value};
    }
    return {negative ? negated : value};
}

}  // namespace

bool in_leading_run(const std::vector<std::string>& words, std::string_view name) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Option* option = find_option(words[i]);
        if (option == nullptr || option->pass != Pass::first) {
            return false;
        }
        if (words[i] == name) {
            return true;
        }
        i += option->kinds.size();
    }
    return false;
}

bool writes_file(std::string_view word) {
    const Option* option = find_option(word);
    return option != nullptr && std::find(option->kinds.begin(), option->kinds.end(),
                                          ArgumentKind::output) != option->kinds.end();
}

bool writes_files(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& word) { return writes_file(word); });
}

ProgrammableRange programmable(const std::vector<std::string>& words) {
    ProgrammableRange range;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--flashimage") {
            range.whole_flash = true;
        }
        if ((words[i] == "--flashslot" || words[i] == "--flashrbf" || words[i] == "--eraseslot") &&
            i + 1 < words.size()) {
            for (std::uint64_t slot : number_readings(words[i + 1])) {
                if (slot < Slots) {
                    range.slots[slot] = true;
                }
            }
        }
    }
    return range;
}

std::set<std::string> output_candidates(const std::vector<std::string>& words) {
    std::set<std::string> names;
    if (writes_files(words)) {
        for (const std::string& word : words) {
            if (!word.empty() && word.find('/') == std::string::npos && word != "." &&
                word != ".." && word != DirectoryName) {
                names.insert(word);
            }
        }
    }
    return names;
}

}  // namespace tool_fuzz
