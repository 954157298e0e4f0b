// The check of the whole command line before the board is opened.
#include "cli/command_line_check.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/files.h"
#include "cli/numbers.h"
#include "cli/output_file.h"
#include "flash/geometry.h"

namespace {

// The file arguments that the standard streams can stand for, by option and position.
struct FileArgument {
    std::string_view option;
    // Counted from 0 among the option's own arguments: --flashrbf takes its slot at 0, the core
    // file at 1 and the ROM at 2.
    std::size_t position;
    bool input;
};
constexpr std::array FileArguments{
    FileArgument{"--writemem", 0, true},   FileArgument{"--flashslot", 1, true},
    FileArgument{"--flashimage", 0, true}, FileArgument{"--flashrbf", 1, true},
    FileArgument{"--flashrbf", 2, true},   FileArgument{"--readmem", 0, false},
    FileArgument{"--readslot", 1, false},  FileArgument{"--readimage", 0, false},
};

// Null means the argument cannot stand for a standard stream, as with a slot number, and the
// caller then skips both stream checks.
const FileArgument* file_argument(std::string_view option, std::size_t position) {
    for (const FileArgument& argument : FileArguments) {
        if (argument.option == option && argument.position == position) {
            return &argument;
        }
    }
    return nullptr;
}

// Prints why `word`, an argument of `option`, is refused.
bool argument_fits(const char* option, ArgumentKind kind, const char* word) {
    if (kind == ArgumentKind::file || kind == ArgumentKind::optional) {
        return true;  // a file name may look like anything
    }
    const std::optional<std::uint32_t> value = parse_number(word);
    if (!value) {
        std::fprintf(stderr, "tovarctl: %s: '%s' is not a number\n", option, word);
        return false;
    }
    // Slots count from 0, so a number equal to SlotCount is already one too many.
    if (kind == ArgumentKind::slot && *value >= SlotCount) {
        std::fprintf(stderr, "tovarctl: %s: no slot %s; the flash has slots 0 to %u\n", option,
                     word, SlotCount - 1);
        return false;
    }
    // The limit itself is accepted: 33554432 passes, 33554433 is refused. Other numeric kinds only
    // have to parse.
    if (kind == ArgumentKind::length && *value > TransferBufferSize) {
        std::fprintf(stderr, "tovarctl: %s: %s is above the 32 MiB limit (%zu bytes)\n", option,
                     word, TransferBufferSize);
        return false;
    }
    return true;
}

}  // namespace

// Works in two stages. The first consumes the leading options from `args` and applies them to
// `settings`; the second walks a copy over the actions, checking their arguments without running
// any. On success without an early ending, `args` therefore stands at the first action, where the
// driver starts its own loop.
bool check_command_line(Arguments& args, StartupSettings& settings) {
    for (; !args.at_end(); args.take()) {
        const Option* option = find_option(args.peek());
        // An unknown word also stops here, unconsumed, so that the second stage reports it.
        if (option == nullptr || option->pass == Pass::second) {
            break;
        }
        if (option->kinds.size() == 1 && option->kinds.front() == ArgumentKind::board) {
            const char* word = args.take();
            if (args.at_end()) {
                std::fprintf(stderr, "tovarctl: %s needs %.*s\n", word,
                             static_cast<int>(option->arguments.size()), option->arguments.data());
                usage();
                return false;
            }
            if (parse_board_selector(args.peek(), settings.selector) < 0) {
                std::fprintf(stderr, "tovarctl: %s: '%s' is not a board selector\n", word,
                             args.peek());
                return false;
            }
            // The selector was only peeked at; the loop's own take() steps over it.
            continue;
        }
        option->setting(settings);
        // An ending such as help or version settles the run, so the words after it stay unchecked.
        if (settings.ending != Ending::none) {
            return true;
        }
    }
    // Copying the cursor keeps the caller's place; the words themselves are shared.
    Arguments rest = args;
    int standard_inputs = 0;
    while (!rest.at_end()) {
        const char* word = rest.take();
        const Option* option = find_option(word);
        // Such an option takes effect even among the actions and ends the check there: earlier
        // words have passed, later ones are not looked at.
        if (option != nullptr && option->pass == Pass::any) {
            option->setting(settings);
            return true;
        }
        // An option that belongs before the actions is refused here as unknown once an action has
        // come.
        if (option == nullptr || option->pass != Pass::second) {
            std::fprintf(stderr, "tovarctl: unknown option '%s'\n", word);
            usage();
            return false;
        }
        for (std::size_t position = 0; position < option->kinds.size(); ++position) {
            const ArgumentKind kind = option->kinds[position];
            const FileArgument* file = file_argument(word, position);
            // An omitted optional argument consumes nothing, so the next word is still there to be
            // read as an option.
            if (kind == ArgumentKind::optional && !takes_optional_argument(rest.peek())) {
                continue;
            }
            // Looks at the word before it is consumed below; a missing one is left to the check
            // for required arguments.
            if (file != nullptr && !rest.at_end()) {
                if (file->input && is_standard_input_name(rest.peek())) {
                    // Counted over the whole command line, so two actions, or the core and ROM of
                    // one --flashrbf, can reach 2 together.
                    ++standard_inputs;
                }
                if (!file->input && is_standard_output_name(rest.peek())) {
                    // The driver then sends its messages for people to stderr, keeping them out of
                    // the data.
                    settings.standard_output_carries_data = true;
                }
            }
            if (kind == ArgumentKind::optional) {
                rest.take();
                continue;
            }
            if (rest.at_end()) {
                std::fprintf(stderr, "tovarctl: %s needs %.*s\n", word,
                             static_cast<int>(option->arguments.size()), option->arguments.data());
                usage();
                return false;
            }
            if (!argument_fits(word, kind, rest.take())) {
                return false;
            }
        }
    }
    // The first reader would take what the second one waits for.
    if (standard_inputs > 1) {
        std::fputs("tovarctl: the standard input can be read only once\n", stderr);
        return false;
    }
    return true;
}
