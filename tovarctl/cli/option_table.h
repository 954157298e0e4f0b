// The command line's options: their words, arguments, usage lines and what each one does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cli/actions.h"
#include "cli/plan.h"

class Console;

// What the words after an option must be.
enum class ArgumentKind : std::uint8_t {
    number,  // any 32-bit number
    slot,    // a number from 0 to 15
    length,  // a number of bytes that fits a work buffer
    input,   // the name of a file to be read, whatever it looks like
    output,  // the name of a file to be written, whatever it looks like
    core,    // the name of a bitstream to be read, whatever it looks like
    rom,     // the name of a ROM to be read: taken only when present and not beginning with '-'
    board,   // a board selector, <bus>:<device> or a port path, read into the leading options
};

enum class Pass : std::uint8_t {
    first,   // only in the leading run, before the board is opened
    any,     // ends the run before the board is opened, wherever it stands
    second,  // an action, run in order once the board is open
};

// How far an action's transfers may go whatever --len and its files say: through a whole
// slot or the whole flash, which costs tens of thousands of exchanges.
enum class Reach : std::uint8_t { bounded, slot, flash };

struct Option {
    std::string_view names{};      // the words that select it, separated by a space
    std::string_view arguments{};  // as the usage shows them
    std::string_view description{};
    Pass pass = Pass::second;
    std::span<const ArgumentKind> kinds{};  // one per word of `arguments`
    Action action = nullptr;                // second pass
    bool reported = true;                   // an action with its own object in the JSON report
    // First pass and any; null for an option whose argument is the whole setting.
    void (*setting)(LeadingOptions&) = nullptr;
    bool uses_board = true;  // second pass: false for an action that works on files only
    Reach reach = Reach::bounded;
};

// Every option, in the usage text's order.
std::span<const Option> option_table();

// The usage text: its heading, then one line per option in the table's order.
void usage(Console& console);

// Takes the first of the space-separated words in `words` (option names, argument words) off
// it and returns it.
std::string_view take_name(std::string_view& words);

// The option that `word` selects, or null.
const Option* find_option(std::string_view word);

// The first option name (in the table's order) that one edit turns `word` into: a letter
// added, dropped or changed, or two neighbours swapped. Empty when there is none.
std::string_view option_one_edit_from(std::string_view word);
