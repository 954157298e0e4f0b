// The JSON Lines of --json, written with nlohmann-json.
#include "cli/json_report.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/progress_count.h"
#include "tovarin.h"

namespace {

using Json = nlohmann::ordered_json;

// The length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there begins none.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    // The cast comes first because a plain char may be signed, and a byte such as 0xC3 would then
    // widen to a huge unsigned value and match no range below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned low = 0x80;   // the second byte's range, narrower after some lead bytes: no
    unsigned high = 0xBF;  // overlong forms, no surrogates, nothing above U+10FFFF
    // 0xC0 and 0xC1 could start only overlong forms of ASCII, so they fall through to 0 with the
    // stray continuation bytes and everything above 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // For example ED A0 80, which would decode to the surrogate U+D800, fails because A0 is
        // above 9F; E0 80 80 fails because 80 is below A0.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test must stay first: it keeps the reads of the second byte, here, and of the
    // later ones, below, inside the text. A sequence cut off by the end of the text counts as
    // malformed.
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// nlohmann escapes the well-formed runs; it has no way of its own to keep the other bytes.
void append_string(std::string& out, std::string_view text) {
    out += '"';
    // Start of the well-formed bytes not yet written; they are held back so that a whole run goes
    // through the library at once.
    std::size_t run = 0;
    const auto append_run = [&](std::size_t end) {
        if (end > run) {
            // dump() throws on malformed UTF-8, so only checked runs may reach it. It returns the
            // text in its own quotes, which the append leaves out: the first character and the
            // last.
            const std::string quoted = Json(std::string(text.substr(run, end - run))).dump();
            out.append(quoted, 1, quoted.size() - 2);
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        if (length != 0) {
            at += length;
            continue;
        }
        append_run(at);
        std::array<char, 8> escape{};
        std::snprintf(escape.data(), escape.size(), "\\udc%02x",
                      static_cast<unsigned char>(text[at]));
        out += escape.data();
        run = ++at;
    }
    append_run(text.size());
    out += '"';
}

// Walks the value itself instead of calling dump() on the whole, which would throw at the first
// string that is not UTF-8. Keys and strings at every depth go through append_string; numbers,
// truth values and null are left to the library.
void append_value(std::string& out, const Json& value) {
    if (value.is_string()) {
        append_string(out, value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        out += '{';
        const char* comma = "";
        for (const auto& [key, item] : value.items()) {
            out += comma;
            append_string(out, key);
            out += ':';
            append_value(out, item);
            comma = ",";
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        const char* comma = "";
        for (const Json& item : value) {
            out += comma;
            append_value(out, item);
            comma = ",";
        }
        out += ']';
    } else {
        out += value.dump();
    }
}

// Each line whole and flushed at once: a program reads it while the run goes on.
void write_line(const Json& object) {
    std::string line;
    append_value(line, object);
    line += '\n';
    // The line goes out in a single call, so that lines written by the threads of several boards
    // do not mix within a line.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Text is copied here, since a JsonValue holds only a view that may end with the caller's
// expression.
Json to_json(const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::null:
            return nullptr;
        case JsonValue::Kind::boolean:
            return value.number() != 0;
        case JsonValue::Kind::number:
            return value.number();
        case JsonValue::Kind::text:
            return std::string(value.text());
    }
    return nullptr;
}

// A key given twice keeps its first place and takes the last value.
Json to_object(std::initializer_list<JsonField> fields) {
    Json object = Json::object();
    for (const auto& [key, value] : fields) {
        object[std::string(key)] = to_json(value);
    }
    return object;
}

// The name goes in first because ordered_json writes keys in the order they were inserted; every
// event line therefore opens with "event".
Json event(const char* name) {
    Json object = Json::object();
    object["event"] = name;
    return object;
}

// Every signal by its name, as kill -l has them without the SIG.
std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
#ifndef _WIN32
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
#endif
        default:
            return "SIG" + std::to_string(signal);
    }
}

}  // namespace

// Exists only once turn_on() has run; a null pointer to it is what turns the other methods into
// no-ops. `ended` is the latch that keeps a second closing event from being written.
struct JsonReport::State {
    bool ended = false;
    Json tags = Json::object();    // "board" and "serial", in a run of several boards
    Json fields = Json::object();  // of the running action
    std::string end_kind;
    std::string end_error;
    std::uint32_t last_percent = 0;
};

namespace {

// The event with the board's tags behind its name.
template <typename State>
void write_tagged(const State& state, const Json& object) {
    // `object` must come from event(), as its name is read below through a const reference, which
    // cannot add a missing key. The state's type is a template parameter because JsonReport::State
    // is private and cannot be named here.
    if (state.tags.empty()) {
        write_line(object);
        return;
    }
    // Rebuilt rather than extended, as a key added to an ordered object lands at its end:
    // {"event":"end","exit":0} becomes event, board, serial, exit.
    Json tagged = Json::object();
    tagged["event"] = object["event"];
    for (const auto& [key, value] : state.tags.items()) {
        tagged[key] = value;
    }
    for (const auto& [key, value] : object.items()) {
        if (key != "event") {
            tagged[key] = value;
        }
    }
    write_line(tagged);
}

// Shared by a board's own last event and the run's closing list, so both report a result alike.
// "error" and "kind" appear together, and only when a kind was recorded.
Json result_object(const BoardResult& result) {
    Json object = Json::object();
    object["board"] = result.port;
    object["serial"] = result.serial.empty() ? Json(nullptr) : Json(result.serial);
    // Tested on the full status, while "exit" keeps its low eight bits, so -1 gives false and 255.
    object["ok"] = result.exit_status == 0;
    object["exit"] = result.exit_status & 0xFF;
    object["ms"] = result.ms;
    if (!result.option.empty()) {
        object["option"] = result.option;
    }
    if (!result.kind.empty()) {
        object["error"] = result.error;
        object["kind"] = result.kind;
    }
    if (result.left_range) {
        Json range = Json::array();
        range.push_back(result.first);
        range.push_back(result.last);
        object[result.erased ? "partly_erased" : "partly_programmed"] = std::move(range);
    }
    return object;
}

}  // namespace

// Constructor and destructor are defined here, where State is complete; unique_ptr could not
// delete it from the header.
JsonReport::JsonReport() = default;
JsonReport::~JsonReport() = default;

void JsonReport::turn_on() {
    state_ = std::make_unique<State>();
}

void JsonReport::field(std::string_view key, JsonValue value) {
    if (state_) {
        state_->fields[std::string(key)] = to_json(value);
    }
}

void JsonReport::object_field(std::string_view key, std::initializer_list<JsonField> fields) {
    if (state_) {
        state_->fields[std::string(key)] = to_object(fields);
    }
}

void JsonReport::numbers_field(std::string_view key, std::initializer_list<std::int64_t> numbers) {
    if (state_) {
        state_->fields[std::string(key)] = Json(numbers);
    }
}

void JsonReport::hex_field(std::string_view key, std::span<const std::uint8_t> bytes) {
    if (!state_) {
        return;
    }
    constexpr std::string_view Digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0x0F];
    }
    state_->fields[std::string(key)] = std::move(hex);
}

// Makes a list with no items show up as [] instead of being absent; a list already begun is left
// alone.
void JsonReport::list(std::string_view key) {
    if (state_ && !state_->fields.contains(std::string(key))) {
        state_->fields[std::string(key)] = Json::array();
    }
}

void JsonReport::list_item(std::string_view key, std::initializer_list<JsonField> fields) {
    if (!state_) {
        return;
    }
    // A missing key is created as null by this lookup, so the test below both starts a new list
    // and replaces a value that was no list.
    Json& list = state_->fields[std::string(key)];
    if (!list.is_array()) {
        list = Json::array();
    }
    list.push_back(to_object(fields));
}

void JsonReport::read_fields(std::uint32_t address, std::uint32_t bytes, std::string_view partial) {
    field("address", address);
    field("bytes", bytes);
    if (!partial.empty()) {
        field("partial", partial);
    }
}

void JsonReport::dump_fields(std::span<const std::uint8_t> bytes, std::uint32_t address) {
    field("address", address);
    field("bytes", bytes.size());
    hex_field("data", bytes);
}

// Drops whatever was recorded outside an action, so that it does not show up in this one's event.
void JsonReport::action_begin() {
    if (state_) {
        state_->fields = Json::object();
    }
}

void JsonReport::action_end(std::string_view option, bool ok, const ActionFailure& failure,
                            int signal) {
    if (!state_) {
        return;
    }
    Json object = event("action");
    object["option"] = std::string(option);
    object["ok"] = ok;
    if (!ok) {
        // An action the user stopped is cancelled, whatever its last exchange found.
        if (signal != 0 && (failure.kind.empty() || failure.kind == "cancelled")) {
            object["error"] = "interrupted";
            object["kind"] = "cancelled";
            object["interrupted"] = signal_name(signal);
        } else {
            // A failure with a kind of its own keeps its cause even if a signal came as well, and
            // then no signal is named.
            object["error"] = failure.message;
            object["kind"] = failure.kind;
        }
    }
    for (auto& [key, value] : state_->fields.items()) {
        // Fields under these names are dropped, so an action cannot overwrite what the event says
        // of its outcome.
        if (key != "event" && key != "option" && key != "ok" && key != "error") {
            object[key] = std::move(value);
        }
    }
    // The values above were moved out, so the emptied remains must go before the next action
    // gathers its own.
    state_->fields = Json::object();
    write_tagged(*state_, object);
}

void JsonReport::board(unsigned bus, unsigned device, std::string_view port) {
    if (!state_) {
        return;
    }
    Json object = event("board");
    object["bus"] = bus;
    object["device"] = device;
    object["port"] = std::string(port);
    write_tagged(*state_, object);
}

void JsonReport::progress(int phase, std::uint32_t done, std::uint32_t total) {
    if (!state_) {
        return;
    }
    // A read of whole units may report more than it was asked for: a bar stops at its end.
    const ProgressCount count = progress_count(done, total);
    const std::uint32_t position = count.done;
    const std::uint32_t value = count.permille;
    const std::uint32_t percent = value / 10;
    // A report of nothing done resets the count and is itself written. Without the reset, a phase
    // following one that reached 100 would stay silent. Otherwise only a higher whole percent
    // passes: after 250 permille, 259 is skipped and 260 written.
    if (value == 0 && position == 0) {
        state_->last_percent = 0;  // a new phase
    } else if (percent <= state_->last_percent) {
        return;
    }
    state_->last_percent = percent;
    Json object = event("progress");
    object["label"] = tovarin_phase_label(phase);
    object["permille"] = value;
    // What the phase counts: an erase counts sectors, every other phase bytes.
    object[phase == TOVARIN_PHASE_ERASING ? "sectors" : "bytes"] = position;
    write_tagged(*state_, object);
}

void JsonReport::version(std::string_view version, std::string_view usb_id) {
    if (!state_) {
        return;
    }
    Json object = event("version");
    object["version"] = std::string(version);
    object["usb_id"] = std::string(usb_id);
    write_tagged(*state_, object);
    // The version is the whole report, so a later end() writes nothing.
    state_->ended = true;
}

// Only stored, for end() to write. An empty kind counts as no error there, so the line would be
// left out too.
void JsonReport::end_error(std::string_view kind, std::string_view line) {
    if (state_) {
        state_->end_kind = kind;
        state_->end_error = line;
    }
}

void JsonReport::end(int exit_status, int signal) {
    if (!state_ || state_->ended) {
        return;
    }
    Json object = event("end");
    object["exit"] = exit_status & 0xFF;  // as the shell sees it: -1 is 255
    if (signal != 0) {
        object["interrupted"] = signal_name(signal);
    }
    if (!state_->end_kind.empty()) {
        object["error"] = state_->end_error;
        object["kind"] = state_->end_kind;
    }
    write_tagged(*state_, object);
    state_->ended = true;
}

void JsonReport::finished() {
    if (state_) {
        state_->ended = true;
    }
}

// `user` must point to a live JsonReport: it is used without a check.
void json_progress(void* user, int phase, std::uint32_t done, std::uint32_t total) {
    static_cast<JsonReport*>(user)->progress(phase, done, total);
}

void JsonReport::tag_board(std::string_view port, std::string_view serial) {
    if (state_) {
        state_->tags["board"] = std::string(port);
        state_->tags["serial"] = serial.empty() ? Json(nullptr) : Json(std::string(serial));
    }
}

// Needs tag_board() to have been called: the port and serial are left out of the copied fields
// because the tags already supply them.
void JsonReport::board_end(const BoardResult& result, int signal) {
    if (!state_ || state_->ended) {
        return;
    }
    Json object = event("board_end");
    const Json fields = result_object(result);
    for (const auto& [key, value] : fields.items()) {
        if (key != "board" && key != "serial") {
            object[key] = value;
        }
    }
    if (signal != 0) {
        object["interrupted"] = signal_name(signal);
    }
    write_tagged(*state_, object);
    state_->ended = true;
}

void JsonReport::end_of_boards(int exit_status, int signal, std::span<const BoardResult> boards) {
    if (!state_ || state_->ended) {
        return;
    }
    Json object = event("end");
    object["exit"] = exit_status & 0xFF;
    if (signal != 0) {
        object["interrupted"] = signal_name(signal);
    }
    object["boards"] = Json::array();
    for (const BoardResult& result : boards) {
        object["boards"].push_back(result_object(result));
    }
    // Written without tags, as this event speaks for the whole run; each entry of "boards" names
    // its own port and serial.
    write_line(object);
    state_->ended = true;
}
