// The check of the whole command line before the board is opened.
#include "cli/command_line_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console.h"
#include "cli/files.h"
#include "cli/numbers.h"
#include "cli/standard_streams.h"

namespace {

// The kind of failure that a refused command line is, for programs.
constexpr std::string_view Refused = "command_line";

// A number that only a leading 0 spoils: "08", "019".
bool octal_by_mistake(const char* word) {
    std::string_view digits = word;
    digits.remove_prefix(std::min(digits.find_first_not_of(" \t\n\v\f\r"), digits.size()));
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    return digits.size() > 1 && digits.front() == '0' &&
           digits.find_first_not_of("0123456789") == std::string_view::npos &&
           digits.find_first_of("89") != std::string_view::npos;
}

// Prints why `word`, an argument of `option`, is refused.
bool argument_fits(const char* option, ArgumentKind kind, const char* word,
                   const StartupSettings& settings) {
    if (kind == ArgumentKind::output && names_standard_output(word)) {
        if (settings.json) {
            complain_as(Refused,
                        "tovarctl: --json needs the standard output; write the data to a file");
            return false;
        }
        if (standard_output_was_closed()) {
            complain_as(Refused, "tovarctl: the standard output is closed");
            return false;
        }
    } else if (kind == ArgumentKind::output && names_standard_error(word)) {
        // Written there, the bytes and the messages would be mixed, or the log cut short.
        complain_as(Refused, "tovarctl: '%s' is where the messages go; choose another name", word);
        return false;
    }
    const bool input = kind == ArgumentKind::file || kind == ArgumentKind::optional;
    if (input && standard_input_was_closed() && names_standard_input(word)) {
        complain_as(Refused, "tovarctl: the standard input is closed");
        return false;
    }
    if (kind == ArgumentKind::file || kind == ArgumentKind::optional ||
        kind == ArgumentKind::output) {
        return true;  // a file name may look like anything
    }
    const std::optional<std::uint32_t> value = parse_number(word);
    if (!value && number_too_large(word)) {
        complain_as(Refused, "tovarctl: %s: '%s' is larger than 0xffffffff", option, word);
        return false;
    }
    if (!value) {
        if (octal_by_mistake(word)) {
            complain_as(Refused, "tovarctl: %s: '%s' is not a number (a leading 0 makes it octal)",
                        option, word);
        } else {
            complain_as(Refused, "tovarctl: %s: '%s' is not a number", option, word);
        }
        return false;
    }
    if (kind == ArgumentKind::slot && *value >= TOVARIN_SLOT_COUNT) {
        complain_as(Refused, "tovarctl: %s: no slot %s; the flash has slots 0 to %u", option, word,
                    TOVARIN_SLOT_COUNT - 1);
        return false;
    }
    if (kind == ArgumentKind::length && *value > TransferBufferSize) {
        complain_as(Refused, "tovarctl: %s: %s is above the 32 MiB limit (%zu bytes)", option, word,
                    TransferBufferSize);
        return false;
    }
    return true;
}

// The usage text first, then the line that names the problem: the last thing on the screen.
void refuse_with_usage(const std::string& line) {
    usage();
    complain_as(Refused, "%s", line.c_str());
}

// "needs <slot> <corename> [<romname>]": what may be left out is in brackets.
std::string needs(const char* word, const Option& option) {
    std::string line = "tovarctl: ";
    line += word;
    line += " needs";
    std::string_view arguments = option.arguments;
    for (std::size_t i = 0; !arguments.empty(); ++i) {
        const std::string_view argument = take_name(arguments);
        // The usage of a newer option already brackets it.
        const bool optional = i < option.kinds.size() &&
                              option.kinds[i] == ArgumentKind::optional &&
                              !argument.starts_with('[');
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

bool check_command_line(Arguments& args, StartupSettings& settings) {
    for (; !args.at_end(); args.take()) {
        const Option* option = find_option(args.peek());
        if (option == nullptr || option->pass == Pass::second) {
            break;
        }
        if (option->kinds.size() == 1 && option->kinds.front() == ArgumentKind::board) {
            const char* word = args.take();
            if (args.at_end()) {
                refuse_with_usage(needs(word, *option));
                return false;
            }
            if (tovarin_check_device(args.peek()) < 0) {
                complain_as(Refused,
                            "tovarctl: %s: '%s' is not a board selector; give <bus>:<dev> "
                            "(e.g. 1:7) or a port path (e.g. 1-4.2)",
                            word, args.peek());
                return false;
            }
            // Two places for one board: neither may be the one the user meant.
            if (settings.device != nullptr) {
                complain_as(Refused, "tovarctl: %s given twice ('%s', then '%s'); give one", word,
                            settings.device, args.peek());
                return false;
            }
            settings.device = args.peek();
            continue;
        }
        option->setting(settings);
        if (settings.ending != Ending::none) {
            return true;
        }
    }
    Arguments rest = args;
    int standard_inputs = 0;
    while (!rest.at_end()) {
        const char* word = rest.take();
        const Option* option = find_option(word);
        if (option != nullptr && option->pass == Pass::any) {
            option->setting(settings);
            return true;
        }
        if (option != nullptr && option->pass == Pass::first) {
            refuse_with_usage("tovarctl: " + std::string(word) +
                              " must come before the first action");
            return false;
        }
        if (option == nullptr) {
            refuse_with_usage(unknown(word));
            return false;
        }
        settings.board_needed = settings.board_needed || option->uses_board;
        for (std::size_t position = 0; position < option->kinds.size(); ++position) {
            const ArgumentKind kind = option->kinds[position];
            if (kind == ArgumentKind::optional && !takes_optional_argument(rest.peek())) {
                continue;
            }
            if (!rest.at_end()) {
                // Every file an action reads is a `file` or an `optional` one.
                const bool input = kind == ArgumentKind::file || kind == ArgumentKind::optional;
                if (input && names_standard_input(rest.peek())) {
                    ++standard_inputs;
                }
                if (kind == ArgumentKind::output && names_standard_output(rest.peek())) {
                    settings.standard_output_carries_data = true;
                }
            }
            if (kind == ArgumentKind::optional) {
                rest.take();
                continue;
            }
            if (rest.at_end()) {
                refuse_with_usage(needs(word, *option));
                return false;
            }
            if (!argument_fits(word, kind, rest.take(), settings)) {
                return false;
            }
        }
    }
    // The first reader would take what the second one waits for.
    if (standard_inputs > 1) {
        complain_as(Refused, "tovarctl: the standard input can be read only once");
        return false;
    }
    return true;
}
