// The JSON Lines that --json puts on the standard output for programs, one object per event.
//
// Actions add their own fields with field() and friends while they run; the driver writes
// the "action" object with them when the action ends. Until turn_on() every call here does
// nothing.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/failure.h"

// One field's value: null, a truth value, a number, or a text of any bytes (those that are
// not UTF-8 come out as \udcXX).
class JsonValue {
  public:
    enum class Kind : std::uint8_t { null, boolean, number, text };

    JsonValue(std::nullptr_t /*null*/) {}
    JsonValue(bool value) : kind_(Kind::boolean), number_(value ? 1 : 0) {}
    template <std::integral Number>
    requires(!std::same_as<Number, bool> && !std::same_as<Number, char>) JsonValue(Number value)
        : kind_(Kind::number), number_(static_cast<std::int64_t>(value)) {}
    JsonValue(std::string_view text) : kind_(Kind::text), text_(text) {}
    JsonValue(const char* text) : kind_(Kind::text), text_(text) {}

    Kind kind() const { return kind_; }
    std::int64_t number() const { return number_; }
    std::string_view text() const { return text_; }

  private:
    Kind kind_ = Kind::null;
    std::int64_t number_ = 0;
    std::string_view text_;
};

using JsonField = std::pair<std::string_view, JsonValue>;

// What a board of a run of several ended with, for its own end event and the run's last.
struct BoardResult {
    std::string port;
    std::string serial;  // empty: the board has none
    int exit_status = 0;
    std::int64_t ms = 0;  // from the start of its thread to its end
    std::string option;   // the first action that failed; empty when none did
    std::string kind;
    std::string error;
    bool left_range = false;  // the failure left a flash range half-changed
    bool erased = false;      // by an erase alone: it is to be erased again, not programmed
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool interrupted = false;  // the user's signal stopped it
};

class JsonReport {
  public:
    JsonReport();
    ~JsonReport();
    JsonReport(const JsonReport&) = delete;
    JsonReport& operator=(const JsonReport&) = delete;

    // --json: from now on the report is written.
    void turn_on();
    bool on() const { return state_ != nullptr; }

    // Fields of the running action; a key given twice keeps the last value.
    void field(std::string_view key, JsonValue value);
    void object_field(std::string_view key, std::initializer_list<JsonField> fields);
    void numbers_field(std::string_view key, std::initializer_list<std::int64_t> numbers);
    // The bytes as lowercase hexadecimal.
    void hex_field(std::string_view key, std::span<const std::uint8_t> bytes);
    // The list `key`, empty until items are appended.
    void list(std::string_view key);
    // Appends one object to the list `key`, which starts empty.
    void list_item(std::string_view key, std::initializer_list<JsonField> fields);

    // The fields every read into a file has: where from, what reached the file, and the name
    // of the ".partial" file when the bytes were kept there instead (empty: none).
    void read_fields(std::uint32_t address, std::uint32_t bytes, std::string_view partial);
    // The fields of a dump: where from, and the bytes that arrived.
    void dump_fields(std::span<const std::uint8_t> bytes, std::uint32_t address);

    // Starts an action: no fields yet.
    void action_begin();
    // {"event":"action","option":...,"ok":...} with the fields gathered since action_begin(),
    // and on failure the "error" that names its cause and its "kind"; an action that
    // `signal` (0: none) stopped is "interrupted".
    void action_end(std::string_view option, bool ok, const ActionFailure& failure, int signal);

    void board(unsigned bus, unsigned device, std::string_view port);
    // One object per new whole percent of a phase.
    void progress(int phase, std::uint32_t done, std::uint32_t total);
    void version(std::string_view version, std::string_view usb_id);

    // What the "end" object says when the run did not end in an action: the refused command
    // line, the connection that could not be opened.
    void end_error(std::string_view kind, std::string_view line);
    // The "end" object, once; `exit_status` as the process returns it, `signal` the one that
    // ended the run, or 0.
    void end(int exit_status, int signal);
    // Once the run has written all it will: nothing more may follow (version, help).
    void finished();

    // In a run of several boards: every event from now on carries "board" (the port) and
    // "serial" (null when the board has none).
    void tag_board(std::string_view port, std::string_view serial);
    // The board's own last event, "board_end", in place of "end".
    void board_end(const BoardResult& result, int signal);
    // The run's last event, "end", with every board's result.
    void end_of_boards(int exit_status, int signal, std::span<const BoardResult> boards);

  private:
    struct State;
    std::unique_ptr<State> state_;  // null: no --json
};

// The board's progress callback under --json; `user` is the run's JsonReport.
void json_progress(void* user, int phase, std::uint32_t done, std::uint32_t total);
