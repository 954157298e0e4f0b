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
    output,    // the name of a file to be written, whatever it looks like
    optional,  // a file name, taken only when present and not beginning with '-'
    board,     // a board selector, <bus>:<device> or a port path, read into the settings
};

// Options that end the run before the board is opened.
enum class Ending : std::uint8_t { none, help, version, list };

// What the options of the first pass set before the board is opened.
struct StartupSettings {
    int verbosity = 0;
    bool quiet = false;            // no progress line
    bool verify = false;           // read back what every programming action wrote
    bool json = false;             // JSON Lines for programs on the standard output
    const char* device = nullptr;  // which board to open (--device); any, when it is the only one
    Ending ending = Ending::none;
    // An output file is the standard output: the texts for people go to the error stream.
    bool standard_output_carries_data = false;
    bool board_needed = false;  // some action talks to the board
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
    void (*setting)(StartupSettings&) = nullptr;
    bool uses_board = true;  // second pass: false for an action that works on files only
    Reach reach = Reach::bounded;
};

// Every option, in the usage text's order.
std::span<const Option> option_table();

// The word that selects the option running `action`, for its messages.
std::string_view option_word(Action action);

// The usage text: its heading, then one line per option in the table's order.
void usage();

// Takes the first of the space-separated words in `words` (option names, argument words) off
// it and returns it.
std::string_view take_name(std::string_view& words);

// The option that `word` selects, or null.
const Option* find_option(std::string_view word);

// The first option name (in the table's order) that one edit turns `word` into: a letter
// added, dropped or changed, or two neighbours swapped. Empty when there is none.
std::string_view option_one_edit_from(std::string_view word);

// Whether `next`, the word after an option's last required argument, is its optional one:
// a word that is there and does not look like an option (a lone "-" is the standard input).
bool takes_optional_argument(const char* next);
