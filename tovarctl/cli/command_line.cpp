// The command line, read and checked in one pass into a plan.
#include "cli/command_line.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cli/numbers.h"
#include "cli/option_table.h"
#include "cli/run_state.h"

namespace {

using enum ArgumentKind;
using fileio::names_standard_error;
using fileio::names_standard_input;
using fileio::names_standard_output;

// Whether `word`, the one after a core's name, is its ROM: a word that is there and does not
// look like an option (a lone "-" is the standard input).
bool is_rom_word(const char* word) {
    return word != nullptr && (word[0] != '-' || std::string_view(word) == "-");
}

// Puts a checked argument where its action takes it from.
void take_argument(PlannedAction& action, ArgumentKind kind, const char* word) {
    switch (kind) {
        case number:
        case length:
            action.number = parse_number(word).value();
            break;
        case slot:
            action.slot = parse_number(word).value();
            break;
        case input:
            action.input = word;
            break;
        case output:
            action.output = word;
            break;
        case core:
            action.core = word;
            break;
        case rom:
            action.rom = word;
            break;
        case board:
            break;  // a leading option's, not an action's
    }
}

// A number that only a leading 0 spoils: "08", "019".
bool octal_by_mistake(std::string_view digits) {
    digits.remove_prefix(std::min(digits.find_first_not_of(" \t\n\v\f\r"), digits.size()));
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    return digits.size() > 1 && digits.front() == '0' &&
           digits.find_first_not_of("0123456789") == std::string_view::npos &&
           digits.find_first_of("89") != std::string_view::npos;
}

// Why `word`, an argument of `option`, is refused; nothing when it fits.
std::optional<std::string> refusal_of(std::string_view option, ArgumentKind kind, const char* word,
                                      bool json, fileio::ClosedStreams closed) {
    const std::string quoted = "'" + std::string(word) + "'";
    if (kind == output && names_standard_output(word)) {
        if (json) {
            return "tovarctl: --json needs the standard output; write the data to a file";
        }
        if (closed.output) {
            return "tovarctl: the standard output is closed";
        }
    } else if (kind == output && names_standard_error(word)) {
        // Written there, the bytes and the messages would be mixed, or the log cut short.
        return "tovarctl: " + quoted + " is where the messages go; choose another name";
    }
    // A closed standard input would read as empty: a core without its ROM, an empty image.
    const bool read = kind == input || kind == core || kind == rom;
    if (read && closed.input && names_standard_input(word)) {
        return "tovarctl: the standard input is closed";
    }
    if (read || kind == output) {
        return std::nullopt;  // a file name may look like anything
    }
    const std::string prefix = "tovarctl: " + std::string(option) + ": ";
    const std::optional<std::uint32_t> value = parse_number(word);
    if (!value && number_too_large(word)) {
        return prefix + quoted + " is larger than 0xffffffff";
    }
    if (!value) {
        return prefix + quoted + " is not a number" +
               (octal_by_mistake(word) ? " (a leading 0 makes it octal)" : "");
    }
    if (kind == slot && *value >= TOVARIN_SLOT_COUNT) {
        return prefix + "no slot " + std::string(word) + "; the flash has slots 0 to " +
               std::to_string(TOVARIN_SLOT_COUNT - 1);
    }
    if (kind == length && *value > TransferBufferSize) {
        return prefix + std::string(word) + " is above the 32 MiB limit (" +
               std::to_string(TransferBufferSize) + " bytes)";
    }
    return std::nullopt;
}

// "needs <slot> <corename> [<romname>]": what may be left out is in brackets.
std::string needs(std::string_view word, const Option& option) {
    std::string line = "tovarctl: ";
    line += word;
    line += " needs";
    std::string_view arguments = option.arguments;
    for (std::size_t i = 0; !arguments.empty(); ++i) {
        const std::string_view argument = take_name(arguments);
        // The usage of a newer option already brackets it.
        const bool optional =
            i < option.kinds.size() && option.kinds[i] == rom && !argument.starts_with('[');
        line += optional ? " [" : " ";
        line += argument;
        if (optional) {
            line += ']';
        }
    }
    return line;
}

std::string unknown(const char* word) {
    std::string line = "tovarctl: unknown option '" + std::string(word) + "'";
    if (const std::string_view near = option_one_edit_from(word); !near.empty()) {
        line += "; did you mean '" + std::string(near) + "'?";
    }
    return line;
}

}  // namespace

CommandLine read_command_line(std::span<char* const> words, fileio::ClosedStreams closed) {
    CommandLine line;
    Plan& plan = line.plan;
    LeadingOptions& leading = plan.leading;
    std::size_t at = 0;
    const auto next_word = [&]() -> const char* { return at < words.size() ? words[at] : nullptr; };

    // The leading run. Once it has met its ending or its refusal, it is read on for --json
    // alone, which says how that is reported.
    for (const char* word = next_word(); word != nullptr; word = next_word()) {
        const Option* option = find_option(word);
        if (option == nullptr || option->pass == Pass::second) {
            break;
        }
        ++at;
        const bool settled = leading.ending != Ending::none || line.refusal;
        const bool takes_selector = option->kinds.size() == 1 && option->kinds.front() == board;
        if (settled) {
            if (takes_selector) {
                ++at;
            } else {
                LeadingOptions effect;
                option->setting(effect);
                leading.json = leading.json || effect.json;
            }
            continue;
        }
        if (!takes_selector) {
            option->setting(leading);
            continue;
        }
        const char* selector = next_word();
        if (selector == nullptr) {
            line.refusal = Refusal{needs(word, *option), true};
            continue;
        }
        ++at;
        if (selector != LeadingOptions::AllBoards && tovarin_check_device(selector) < 0) {
            line.refusal = Refusal{"tovarctl: " + std::string(word) + ": '" + selector +
                                   "' is not a board selector; give <bus>:<dev> (e.g. 1:7) or a "
                                   "port path (e.g. 1-4.2)"};
        } else {
            // Which words name one board twice is known once the boards are listed.
            leading.devices.push_back(selector);
            leading.device = leading.several_boards() ? nullptr : selector;
        }
    }
    if (leading.ending != Ending::none || line.refusal) {
        return line;
    }

    // The actions, each with its arguments.
    int standard_inputs = 0;
    for (const char* word = next_word(); word != nullptr; word = next_word()) {
        ++at;
        const Option* option = find_option(word);
        if (option != nullptr && option->pass == Pass::any) {
            option->setting(leading);
            return line;
        }
        if (option != nullptr && option->pass == Pass::first) {
            line.refusal = Refusal{
                "tovarctl: " + std::string(word) + " must come before the first action", true};
            return line;
        }
        if (option == nullptr) {
            line.refusal = Refusal{unknown(word), true};
            return line;
        }
        plan.board_needed = plan.board_needed || option->uses_board;
        PlannedAction action{.option = option, .word = word};
        for (const ArgumentKind kind : option->kinds) {
            const char* argument = next_word();
            if (kind == rom && !is_rom_word(argument)) {
                continue;  // no ROM: the word is the next option
            }
            if (argument == nullptr) {
                line.refusal = Refusal{needs(word, *option), true};
                return line;
            }
            ++at;
            if ((kind == input || kind == core || kind == rom) && names_standard_input(argument)) {
                ++standard_inputs;
            }
            if (kind == output && names_standard_output(argument)) {
                plan.standard_output_carries_data = true;
            }
            if (std::optional<std::string> refused =
                    refusal_of(action.word, kind, argument, leading.json, closed)) {
                line.refusal = Refusal{std::move(*refused)};
                return line;
            }
            take_argument(action, kind, argument);
        }
        plan.actions.push_back(action);
    }
    // The first reader would take what the second one waits for.
    if (standard_inputs > 1) {
        line.refusal = Refusal{"tovarctl: the standard input can be read only once"};
    }
    return line;
}
