// The command line's options: their words, arguments, usage lines and what each one does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cli/actions.h"

// What the words after an option must be.
enum class ArgumentKind : std::uint8_t {
    number,    // any 32-bit number
    slot,      // a number from 0 to 15
    length,    // a number of bytes that fits a work buffer
    file,      // a file name, whatever it looks like
    optional,  // a file name, taken only when present and not beginning with '-'
};

// What the options of the first pass set before the board is opened.
struct StartupSettings {
    int verbosity = 0;
};

enum class Pass : std::uint8_t {
    first,   // only in the leading run, before the board is opened
    second,  // an action, run in order once the board is open
};

struct Option {
    std::string_view names{};      // the words that select it, separated by a space
    std::string_view arguments{};  // as the usage shows them
    std::string_view description{};
    Pass pass = Pass::second;
    std::span<const ArgumentKind> kinds{};        // one per word of `arguments`
    Action action = nullptr;                      // second pass
    void (*setting)(StartupSettings&) = nullptr;  // first pass; null: help, which ends the run
};

// In the usage text's order.
extern const std::array<Option, 18> OptionTable;

// The option that `word` selects, or null.
const Option* find_option(std::string_view word);

// The arguments an option cannot run without (its optional one left out).
std::size_t required_arguments(const Option& option);
