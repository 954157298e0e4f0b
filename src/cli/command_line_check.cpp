// The check of the whole command line before the board is opened.
#include "cli/command_line_check.h"

#include <cstdio>
#include <optional>

#include "cli/numbers.h"
#include "flash/geometry.h"

namespace {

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
    if (kind == ArgumentKind::slot && *value >= SlotCount) {
        std::fprintf(stderr, "tovarctl: %s: no slot %s; the flash has slots 0 to %u\n", option,
                     word, SlotCount - 1);
        return false;
    }
    if (kind == ArgumentKind::length && *value > TransferBufferSize) {
        std::fprintf(stderr, "tovarctl: %s: %s is above the 32 MiB limit (%zu bytes)\n", option,
                     word, TransferBufferSize);
        return false;
    }
    return true;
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
            continue;
        }
        option->setting(settings);
        if (settings.ending != Ending::none) {
            return true;
        }
    }
    Arguments rest = args;
    while (!rest.at_end()) {
        const char* word = rest.take();
        const Option* option = find_option(word);
        if (option != nullptr && option->pass == Pass::any) {
            option->setting(settings);
            return true;
        }
        if (option == nullptr || option->pass != Pass::second) {
            std::fprintf(stderr, "tovarctl: unknown option '%s'\n", word);
            usage();
            return false;
        }
        settings.board_needed = settings.board_needed || option->uses_board;
        for (const ArgumentKind kind : option->kinds) {
            if (kind == ArgumentKind::optional) {
                if (takes_optional_argument(rest.peek())) {
                    rest.take();
                }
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
    return true;
}
