// The table of options, in the order in which the usage text lists them.
#include "cli/option_table.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cli/console.h"

namespace {

// The column at which the descriptions start. The widest row is --comparerbf: 12 characters of
// name, a space and 29 of arguments make 42, which leaves one space. A row of 43 or more would run
// straight into its description.
constexpr int UsageFieldWidth = 43;

using enum ArgumentKind;

// Option::kinds is a span and owns nothing, so these arrays stand at namespace scope, where they
// live as long as the table that points to them. Their capitals keep them apart from the
// enumerators that `using enum` brings in.
constexpr std::array<ArgumentKind, 1> Number{number};
constexpr std::array<ArgumentKind, 1> Length{length};
constexpr std::array<ArgumentKind, 1> Slot{slot};
constexpr std::array<ArgumentKind, 1> Input{input};
constexpr std::array<ArgumentKind, 1> Output{output};
constexpr std::array<ArgumentKind, 2> SlotAndInput{slot, input};
constexpr std::array<ArgumentKind, 2> SlotAndOutput{slot, output};
// Serves --flashrbf as well as --comparerbf, although their usage texts differ over the brackets:
// the kind rom itself allows the word to be missing.
constexpr std::array<ArgumentKind, 3> SlotCoreAndRom{slot, core, rom};
constexpr std::array<ArgumentKind, 1> Board{board};
constexpr std::array<ArgumentKind, 3> OutputCoreAndRom{output, core, rom};

// The order counts twice: usage() prints the rows as they stand, and option_one_edit_from()
// returns the first near name. An entry that names no pass is an action of the second pass. The
// settings are plain assignments, so of --verbose and --debug, which share a field, the one
// applied last decides.
constexpr auto OptionTable = std::to_array<Option>({
    {.names = "-h --help",
     .description = "this help",
     .pass = Pass::any,
     .setting = [](LeadingOptions& s) { s.ending = Ending::help; }},
    {.names = "--verbose",
     .description = "enable verbose messages",
     .pass = Pass::first,
     .setting = [](LeadingOptions& s) { s.verbosity = 1; }},
    {.names = "--debug",
     .description = "enable debug messages",
     .pass = Pass::first,
     .setting = [](LeadingOptions& s) { s.verbosity = 2; }},
    {.names = "--info", .description = "show status and flash info", .action = action_info},
    {.names = "--addr",
     .arguments = "<num>",
     .description = "set start address",
     .kinds = Number,
     .action = action_addr,
     .reported = false},
    {.names = "--len",
     .arguments = "<num>",
     .description = "set length",
     .kinds = Length,
     .action = action_len,
     .reported = false},
    {.names = "--dumpmem", .description = "show memory dump", .action = action_dumpmem},
    {.names = "--readmem",
     .arguments = "<name>",
     .description = "read RAM to file",
     .kinds = Output,
     .action = action_readmem},
    {.names = "--writemem",
     .arguments = "<name>",
     .description = "write file to RAM",
     .kinds = Input,
     .action = action_writemem},
    {.names = "--dumpflash", .description = "show flash dump", .action = action_dumpflash},
    {.names = "--readslot",
     .arguments = "<slot> <name>",
     .description = "read slot image to file",
     .kinds = SlotAndOutput,
     .action = action_readslot,
     .reach = Reach::slot},
    {.names = "--readimage",
     .arguments = "<name>",
     .description = "read full image to file",
     .kinds = Output,
     .action = action_readimage,
     .reach = Reach::flash},
    {.names = "--flashrbf",
     .arguments = "<slot> <corename> <romname>",
     .description = "flash .rbf/.rom",
     .kinds = SlotCoreAndRom,
     .action = action_flashrbf},
    {.names = "--flashslot",
     .arguments = "<slot> <name>",
     .description = "flash slot image",
     .kinds = SlotAndInput,
     .action = action_flashslot},
    {.names = "--flashimage",
     .arguments = "<name>",
     .description = "flash full image",
     .kinds = Input,
     .action = action_flashimage},
    {.names = "--start",
     .arguments = "<slot>",
     .description = "start core",
     .kinds = Slot,
     .action = action_start},
    {.names = "--jtagslot",
     .arguments = "<slot>",
     .description = "set jtag slot",
     .kinds = Slot,
     .action = action_jtagslot},
    {.names = "--bootloader",
     .description = "start microcontroller bootloader",
     .action = action_bootloader},
    {.names = "--version",
     .description = "show version",
     .pass = Pass::any,
     .setting = [](LeadingOptions& s) { s.ending = Ending::version; }},
    {.names = "--quiet",
     .description = "no progress output",
     .pass = Pass::first,
     .setting = [](LeadingOptions& s) { s.quiet = true; }},
    {.names = "--verify",
     .description = "verify flash after writing",
     .pass = Pass::first,
     .setting = [](LeadingOptions& s) { s.verify = true; }},
    {.names = "--list",
     .description = "list attached boards",
     .pass = Pass::any,
     .setting = [](LeadingOptions& s) { s.ending = Ending::list; }},
    {.names = "--device",
     .arguments = "<bus>:<dev>|<port>|<serial>|all",
     .description = "use this board (repeatable; all: every board)",
     .pass = Pass::first,
     .kinds = Board},
    {.names = "--eraseslot",
     .arguments = "<slot>",
     .description = "erase a slot",
     .kinds = Slot,
     .action = action_eraseslot,
     .reach = Reach::slot},  // its check under --verify reads the slot back
    {.names = "--compareslot",
     .arguments = "<slot> <name>",
     .description = "compare a slot with a file",
     .kinds = SlotAndInput,
     .action = action_compareslot},
    {.names = "--comparerbf",
     .arguments = "<slot> <corename> [<romname>]",
     .description = "compare a slot with a core",
     .kinds = SlotCoreAndRom,
     .action = action_comparerbf},
    {.names = "--makeslot",
     .arguments = "<name> <corename> [<romname>]",
     .description = "write a core's slot image to a file",
     .kinds = OutputCoreAndRom,
     .action = action_makeslot,
     .uses_board = false},
    {.names = "--json",
     .description = "machine-readable output (JSON Lines)",
     .pass = Pass::first,
     .setting = [](LeadingOptions& s) { s.json = true; }},
    {.names = "--trace",
     .description = "trace every command and reply (error stream)",
     .pass = Pass::first,
     .setting = [](LeadingOptions& s) { s.trace = true; }},
});

// An argument word begins with '<', or with "[<" when it may be left out;
// "<bus>:<dev>|<port>|<serial>|all" is one word.
constexpr bool arguments_match_kinds(const Option& option) {
    // Counts word starts. In "<slot> <corename> [<romname>]" the '<' behind '[' follows no space
    // and is passed over, which gives 3. An option without arguments gives 0, the size of its
    // empty kinds.
    std::size_t words = 0;
    for (std::size_t i = 0; i < option.arguments.size(); ++i) {
        if ((option.arguments[i] == '<' || option.arguments[i] == '[') &&
            (i == 0 || option.arguments[i - 1] == ' ')) {
            ++words;
        }
    }
    return words == option.kinds.size();
}

// Whether one edit (insertion, deletion, change, or the swap of two neighbours) turns `a`
// into `b`, which differ.
bool one_edit_apart(std::string_view a, std::string_view b) {
    // With the shorter word in `a`, a letter missing and a letter too many are one case. The views
    // are copies, so the caller's are not swapped.
    if (a.size() > b.size()) {
        std::swap(a, b);
    }
    // The swap keeps this subtraction from wrapping. Refusing equal words also ensures that two
    // words of one length differ at some index, so `first` stays inside both below.
    if (b.size() - a.size() > 1 || a == b) {
        return false;
    }
    // Becomes the length of the common beginning; the edit, if there is just one, lies at this
    // index.
    std::size_t first = 0;
    while (first < a.size() && a[first] == b[first]) {
        ++first;
    }
    // "--adr" and "--addr" share 4 letters; skipping the second 'd' of the longer word leaves "r"
    // on both sides.
    if (a.size() < b.size()) {
        return a.substr(first) == b.substr(first + 1);  // b has one letter more
    }
    if (a.substr(first + 1) == b.substr(first + 1)) {
        return true;  // one letter changed
    }
    // "--ifno" and "--info" part at index 3: 'f' and 'n' match crosswise and "o" follows in both.
    // The bound check comes first because a difference in the last letter has no neighbour to swap
    // with.
    return first + 1 < a.size() && a[first] == b[first + 1] && a[first + 1] == b[first] &&
           a.substr(first + 2) == b.substr(first + 2);
}

}  // namespace

// Compares the counts alone, at compile time: kinds listed in the wrong order would still pass.
static_assert(std::all_of(OptionTable.begin(), OptionTable.end(), arguments_match_kinds),
              "every argument in the usage has a kind");

std::span<const Option> option_table() {
    return OptionTable;
}

// Copies no characters: the result and the rest both point into the caller's text. "-h --help"
// yields "-h" and leaves "--help"; the next call yields that and leaves nothing, which ends the
// callers' loops.
std::string_view take_name(std::string_view& words) {
    const std::size_t space = words.find(' ');
    const std::string_view word = words.substr(0, space);
    // Without the test for npos, npos + 1 would wrap to 0 and leave the last word in place, and
    // the loops over the names would not end.
    words = space == std::string_view::npos ? std::string_view{} : words.substr(space + 1);
    return word;
}

// Matches whole names, case included; an abbreviation such as "--hel" finds nothing. The pointer
// leads into the static table and stays valid.
const Option* find_option(std::string_view word) {
    for (const Option& option : OptionTable) {
        for (std::string_view names = option.names; !names.empty();) {
            if (take_name(names) == word) {
                return &option;
            }
        }
    }
    return nullptr;
}

// A word that is itself a name does not match that name here, since one_edit_apart() refuses equal
// words. Short names are matched too: "-x" gives "-h".
std::string_view option_one_edit_from(std::string_view word) {
    for (const Option& option : OptionTable) {
        for (std::string_view names = option.names; !names.empty();) {
            const std::string_view name = take_name(names);
            if (one_edit_apart(word, name)) {
                return name;
            }
        }
    }
    return {};
}

void usage(Console& console) {
    console.say("tovarctl (beta %s)\n", __DATE__);
    console.say_line("usage: tovarctl <options>");
    for (const Option& option : OptionTable) {
        // Counts the characters printed so far in the row, from which the padding is worked out.
        int field = static_cast<int>(option.names.size());
        console.say("%.*s", field, option.names.data());
        if (!option.arguments.empty()) {
            console.say(" %.*s", static_cast<int>(option.arguments.size()),
                        option.arguments.data());
            field += 1 + static_cast<int>(option.arguments.size());
        }
        // "--len <num>" takes 11 characters, so 32 spaces follow. The floor of 0 matters: printf
        // takes a negative width as left alignment in its absolute value, and would pad a row that
        // is already too wide.
        console.say("%*s%.*s\n", std::max(UsageFieldWidth - field, 0), "",
                    static_cast<int>(option.description.size()), option.description.data());
    }
}
