// What a command line asks for, read once: the leading options, then the actions in order.
// Checking, --json and running all read this; nothing reads the words again.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct Option;

// Options that end the run before the board is opened.
enum class Ending : std::uint8_t { none, help, version, list };

// What the options before the first action set before the board is opened.
struct LeadingOptions {
    int verbosity = 0;
    bool quiet = false;   // no progress line
    bool trace = false;   // every command and reply, a line each on the error stream
    bool verify = false;  // read back what every programming action wrote
    // JSON Lines for programs on the standard output. --json counts wherever it stands in the
    // leading run, after help, version or list too, so that even a refusal of the command
    // line is reported as JSON.
    bool json = false;
    const char* device = nullptr;  // which board to open (--device); any, when it is the only one
    // Every --device word in order; "all" chooses every attached board. Several words, or
    // "all", make a run of several boards, and `device` is then null.
    std::vector<const char*> devices;
    bool several_boards() const {
        return devices.size() > 1 ||
               (devices.size() == 1 && std::string_view(devices.front()) == AllBoards);
    }
    static constexpr std::string_view AllBoards = "all";
    Ending ending = Ending::none;
};

// One action with its arguments, read and checked. The names point into the command line.
struct PlannedAction {
    const Option* option = nullptr;
    std::string_view word;         // the option as typed, for messages and the JSON report
    std::uint32_t number = 0;      // --addr's address, --len's length
    std::uint32_t slot = 0;        // for the options that take a slot; below 16
    const char* input = nullptr;   // the raw file it reads
    const char* output = nullptr;  // the file it writes
    const char* core = nullptr;    // the bitstream it makes a slot image of
    const char* rom = nullptr;     // the ROM behind the bitstream; null: the line gives none
};

struct Plan {
    LeadingOptions leading;
    std::vector<PlannedAction> actions;
    bool board_needed = false;  // some action talks to the board
    // An output file is the standard output: the texts for people go to the error stream.
    bool standard_output_carries_data = false;
};
