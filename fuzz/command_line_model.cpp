// What the fuzzer knows of a command line before the tool runs it.
#include "command_line_model.h"

#include <algorithm>
#include <optional>

#include "cli/numbers.h"
#include "cli/option_table.h"
#include "fuzz_input.h"

namespace tool_fuzz {

// Works out from the words of a command line what a run could touch, without running it. Option
// words are looked up in the tool's own table, so their pass and argument kinds come from there.
// The guesses about slots and output files look at every word wherever it stands and may name too
// much, whereas the leading-run check walks the line option by option.
std::vector<std::string> words_to_run(const std::vector<std::string>& plan_words) {
    if (std::find(plan_words.begin(), plan_words.end(), "-") != plan_words.end()) {
        return plan_words;
    }
    std::vector<std::string> words{"--json"};
    words.insert(words.end(), plan_words.begin(), plan_words.end());
    return words;
}

bool in_leading_run(const std::vector<std::string>& words, std::string_view name) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Option* option = find_option(words[i]);
        if (option == nullptr || option->pass != Pass::first) {
            return false;
        }
        // Compares the spelling, so another name of the same option isn't a match.
        if (words[i] == name) {
            return true;
        }
        // Skips the option's arguments, and the loop's own step skips the option: one argument
        // after index 0 leads to index 2. An argument that equals `name` is thus not taken for the
        // option.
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
            // A word that is no number, or too large, fails the command-line check: nothing runs.
            const std::optional<std::uint32_t> slot = parse_number(words[i + 1].c_str());
            // The range check also keeps the array access in bounds; a slot past the last marks
            // nothing.
            if (slot && *slot < Slots) {
                range.slots[*slot] = true;
            }
        }
    }
    return range;
}

std::set<std::string> output_candidates(const std::vector<std::string>& words) {
    std::set<std::string> names;
    if (writes_files(words)) {
        for (const std::string& word : words) {
            // Leaves out what can't be a plain file directly in the sandbox: the empty word, paths
            // with a slash and the names of directories.
            if (!word.empty() && word.find('/') == std::string::npos && word != "." &&
                word != ".." && word != DirectoryName) {
                names.insert(word);
            }
        }
    }
    return names;
}

}  // namespace tool_fuzz
