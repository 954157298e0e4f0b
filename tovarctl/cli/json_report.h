// The JSON Lines that --json puts on the standard output for programs, one object per event.
//
// Actions add their own fields with json_field() and friends while they run; the driver
// writes the "action" object with them when the action ends. Without --json every call here
// does nothing.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

bool json_output();

// --json: the people's texts are dropped (on the error stream until the command line has been
// accepted, so that a refusal's usage text is seen).
void json_start();
// The command line was accepted: from now on the standard output carries only JSON.
void json_accepted();
// Everything as it was before json_start().
void json_stop();

// Fields of the running action; a key given twice keeps the last value.
void json_field(std::string_view key, JsonValue value);
void json_object_field(std::string_view key, std::initializer_list<JsonField> fields);
void json_numbers_field(std::string_view key, std::initializer_list<std::int64_t> numbers);
// The bytes as lowercase hexadecimal.
void json_hex_field(std::string_view key, std::span<const std::uint8_t> bytes);
// The list `key`, empty until items are appended.
void json_list(std::string_view key);
// Appends one object to the list `key`, which starts empty.
void json_list_item(std::string_view key, std::initializer_list<JsonField> fields);

// The fields every read into a file has: where from, what reached the file, and the name of
// the ".partial" file when the bytes were kept there instead (empty: none).
void json_read_fields(std::uint32_t address, std::uint32_t bytes, std::string_view partial);
// The fields of a dump: where from, and the bytes that arrived.
void json_dump_fields(std::span<const std::uint8_t> bytes, std::uint32_t address);

// Starts an action: no fields yet, and no failure.
void json_action_begin();
// {"event":"action","option":...,"ok":...} with the fields gathered since json_action_begin(),
// and on failure the "error" that names its cause and its "kind".
void json_action_end(std::string_view option, bool ok);

void json_board(unsigned bus, unsigned device, std::string_view port);
// The board's progress callback: one object per new whole percent.
void json_progress(void* user, std::uint32_t done, std::uint32_t total, const char* label);
void json_version(std::string_view version, std::string_view usb_id);

// What the "end" object says when the run did not end in an action: the refused command
// line, the connection that could not be opened.
void json_end_error(std::string_view kind, std::string_view line);
// The "end" object, once; `exit_status` as the process returns it, `signal` the one that
// ended the run, or 0.
void json_end(int exit_status, int signal);
// Once the run has written all it will: nothing more may follow (version, help).
void json_finished();
