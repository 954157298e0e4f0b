// What a run under --json reported on its standard output, read back: one record per action
// object, and whatever is not a JSON object with an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tool_fuzz {

struct ReportedAction {
    std::size_t at = 0;  // where its line begins on the standard output
    std::string option;
    bool ok = false;
    // Names byte for byte as the command line gave them.
    std::optional<std::string> file;
    std::optional<std::string> partial;
    std::optional<std::string> core;
    std::optional<std::string> rom;
    std::optional<std::string> error;  // on failure: the line that names its cause
    std::optional<std::string> kind;
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> bytes;
    // What a reading phase of the action had counted when its meter reached the end: for a
    // read into a file, the size it was asked for. None without progress objects.
    std::optional<std::uint32_t> read_to_end;
};

struct RunReport {
    std::vector<ReportedAction> actions;
    std::optional<int> end_exit;          // the "end" object's status
    std::optional<std::string> end_kind;  // the kind of failure it names, if any
    bool end_last = true;                 // nothing follows the "end" object
    std::vector<std::string> malformed;   // lines that are no JSON object with an event
};

RunReport read_report(const std::string& out);

}  // namespace tool_fuzz
