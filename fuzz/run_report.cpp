// Reading the JSON Lines of a run back into records.
#include "run_report.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tool_fuzz {
namespace {

// The tool writes a byte of a name that is not UTF-8 as \udcXX, which a JSON parser refuses
// as a lone surrogate. It travels through the parser as \u0000 and its two hex digits, and is
// put back afterwards; no name on a command line holds a NUL.
std::string hide_escaped_bytes(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash that ends the line has no partner to pair with, so it is copied alone.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        // Near the end of the line substr returns fewer than 8 characters, and the size test keeps
        // the indexing below in bounds.
        const std::string_view escape = line.substr(i, 8);
        if (escape.size() == 8 && escape.substr(0, 4) == "\\udc" &&
            std::isxdigit(static_cast<unsigned char>(escape[4])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(escape[5])) != 0) {
            out += "\\u0000";
            out += escape.substr(4, 2);
            // With the loop's own increment this passes the six characters of the escape.
            i += 5;
        } else {
            out += line.substr(i, 2);  // any other escape, a doubled backslash included
            ++i;
        }
    }
    return out;
}

// Does not check its input: it counts on a character that isxdigit accepted in hide_escaped_bytes.
unsigned hex_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0
               ? static_cast<unsigned>(c - '0')
               : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

std::string restore_escaped_bytes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0' && i + 2 < text.size()) {
            // The digits ff give 15 << 4 | 15 = 255, the original byte.
            out += static_cast<char>(hex_digit(text[i + 1]) << 4 | hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return restore_escaped_bytes(it->get<std::string>());
}

bool truth(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A negative, fractional or missing value gives none, and so does 4294967296, which the cast would
// otherwise cut to 0.
std::optional<std::uint32_t> number(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > 0xFFFFFFFFULL) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace

RunReport read_report(const std::string& out) {
    RunReport report;
    // Carried from a finished reading phase to the next action object, across the lines between
    // them.
    std::optional<std::uint32_t> read_to_end;
    for (std::size_t at = 0; at < out.size();) {
        // A last line without a newline ends at the end of the text.
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        // With exceptions off, a line that does not parse gives a discarded value, which is no
        // object and so ends up in malformed.
        const nlohmann::json object =
            nlohmann::json::parse(hide_escaped_bytes(line), nullptr, false);
        const std::optional<std::string> event =
            object.is_object() ? text(object, "event") : std::nullopt;
        // Tested before this line's own event is handled, so the end object does not count against
        // itself, but any line after it does, even an empty one.
        if (report.end_exit) {
            report.end_last = false;
        }
        if (!event) {
            report.malformed.push_back(line);
        }
        if (event == "progress") {
            const std::optional<std::string> label = text(object, "label");
            if (label && label->starts_with("Reading") && number(object, "permille") == 1000U) {
                read_to_end = number(object, "bytes");
            }
        } else if (event == "action") {
            ReportedAction action;
            action.at = at;
            action.option = text(object, "option").value_or("");
            action.ok = truth(object, "ok");
            action.file = text(object, "file");
            action.partial = text(object, "partial");
            action.core = text(object, "core");
            action.rom = text(object, "rom");
            action.error = text(object, "error");
            action.kind = text(object, "kind");
            action.address = number(object, "address");
            action.bytes = number(object, "bytes");
            action.read_to_end = read_to_end;
            // Cleared so that a later action without a reading phase of its own does not inherit
            // this count.
            read_to_end.reset();
            report.actions.push_back(std::move(action));
        } else if (event == "end") {
            const std::optional<std::uint32_t> exit = number(object, "exit");
            // An end object without a usable exit still sets a value, -1, so it counts as seen.
            report.end_exit = exit ? static_cast<int>(*exit) : -1;
            report.end_kind = text(object, "kind");
        }
        at = end + 1;
    }
    return report;
}

}  // namespace tool_fuzz
