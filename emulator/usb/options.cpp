// tovarin-emu's command line: the option table, its parser and the help text printed from it.

#include "options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/numbers.h"
#include "usb_identity.h"

namespace tovarin_emu {
namespace {

using Outcome = ParsedOptions::Outcome;

// A number as tovarctl reads its own (so that a test can hand both the same spelling), up to
// `max`.
std::optional<std::uint64_t> number_at_most(std::string_view text, std::uint64_t max) {
    // parse_number gives a 32-bit value or nothing, and it takes a C string, so the view is copied
    // into a std::string first. A view cut out of "0x01:9" has no terminator of its own, and
    // passing its data() would let the number run on into the text behind it.
    const std::optional<std::uint32_t> value = parse_number(std::string(text).c_str());
    // The comparison is made in 64 bits, so a max of CountMax lets every parsed number through,
    // while ByteMax refuses 0x100. Callers rely on this bound when they cast the result down to a
    // byte or a 32-bit count without looking again.
    if (!value || *value > max) {
        return std::nullopt;
    }
    return *value;
}

// Splits "a:b:c" at `separator` into exactly `count` fields.
std::optional<std::vector<std::string_view>> split(std::string_view text, char separator,
                                                   std::size_t count) {
    // The fields are views into the caller's text, not copies, so they may be used only while that
    // text lives. Empty fields are kept: "1::" gives "1", "" and "", and empty text gives one
    // empty field, leaving it to the caller to judge each of them.
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t at = text.find(separator);
        // When no separator is left, `at` is npos and substr takes the whole remainder, so the
        // last field is stored before the loop ends.
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            break;
        }
        text.remove_prefix(at + 1);
    }
    // The count is compared after the whole text has been split, so an extra field is refused as
    // firmly as a lacking one: "1:2:3" with a count of 2 gives nothing, rather than a second field
    // of "2:3".
    if (fields.size() != count) {
        return std::nullopt;
    }
    return fields;
}

// Reads pairs of hex digits into the front of the payload; bytes that are not given stay zero.
// "0102" sets status[0] to 1 and status[1] to 2. Empty text, an odd number of digits or more than
// PayloadBytes pairs give nothing.
std::optional<std::array<std::uint8_t, PayloadBytes>> parse_status(std::string_view hex) {
    std::array<std::uint8_t, PayloadBytes> status{};
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * status.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < hex.size() / 2; ++i) {
        const std::string_view digits = hex.substr(2 * i, 2);
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), status[i], 16);
        // from_chars stops without an error at the first character that is no hex digit, so the
        // end must be checked too. In "1g" it reads 1 and stops after one character, and in "0x"
        // it reads only the 0; both are refused here.
        if (error != std::errc{} || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
    }
    return status;
}

// Upper bounds handed to number_at_most. Each one fits the type that the value is later cast to,
// so those casts lose nothing; raising a bound means checking the casts behind it. ShortMax is one
// below a packet because a cut at the full length would cut nothing.
constexpr std::uint64_t ByteMax = 0xFF;
constexpr std::uint64_t CountMax = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t ShortMax = PacketBytes - 1;
constexpr std::uint64_t MaxFrameUs = 1'000'000;

// What an option's action works on: the options, and the board that the options describing
// one board apply to.
struct Target {
    // A reference into the Parser's result, so whatever an action stores is already in place in
    // the options that parse_options returns.
    EmuOptions& options;
    // Counts from 0 while the command line counts from 1: --board 3 makes this 2. It stays 0 until
    // a --board comes, so identity and fault options given before one describe board 1; --serial
    // is the exception and looks at board_named.
    unsigned current = 0;        // index into options.board
    unsigned highest_named = 1;  // by --board
    bool board_named = false;    // a --board came before

    BoardConfig& config() { return options.board[current].config; }
    Faults& faults() { return options.board[current].faults; }
    std::string refusal;  // why a well-formed value is refused all the same
};

// An option's action: stores its value; false when the value is wrong.
using Action = bool (*)(Target& target, std::string_view value);

// One row of the option table, which serves the parser, the help text and option_words alike. An
// empty `arguments` makes the option a flag: the parser then refuses a value and calls the action
// with an empty one. `help` and `expected` may hold marks such as %PACKET%, which with_defaults
// fills in before they are printed.
struct Option {
    std::string_view text;       // "--flash"
    std::string_view arguments;  // as the help shows them ("IMAGE"); empty for a flag
    std::string_view help;       // lines joined by '\n'
    std::string_view section;    // the help's heading above it
    Action action;
    std::string_view expected = {};  // what a wrong value should have been
    // A counted fault, whose firing the run checks.
    std::optional<FaultKind> fault = std::nullopt;
};

bool set_file(std::string& target, std::string_view value) {
    // The value is stored even when it is empty and refused. That does no harm to the parse,
    // because a false result ends it with a usage error.
    target = value;
    return !value.empty();
}

// OPCODE:N, a packet of that opcode counted from 1, as the fault that picks it.
template <typename Fault = Faults::Withhold>
std::optional<Fault> parse_nth(std::string_view value) {
    const auto fields = split(value, ':', 2);
    // When the split failed, `fields` is empty and must not be dereferenced, so each number
    // becomes nothing as well and the one test below covers every way to be wrong.
    const auto opcode = fields ? number_at_most((*fields)[0], ByteMax) : std::nullopt;
    const auto nth = fields ? number_at_most((*fields)[1], CountMax) : std::nullopt;
    if (!opcode || !nth || *nth == 0) {
        return std::nullopt;
    }
    // Fault is filled by position, so any type used here must begin with the opcode and then the
    // count. "0x10:3" becomes {16, 3}.
    return Fault{static_cast<std::uint8_t>(*opcode), static_cast<std::uint32_t>(*nth)};
}

// A reply fault on a command that never gets a reply could never fire.
bool gets_reply(Target& target, std::uint8_t opcode) {
    if (opcode_has_reply(opcode)) {
        return true;
    }
    char detail[96];
    const std::string_view name = opcode_name(opcode);
    std::snprintf(detail, sizeof detail, "the board never replies to 0x%02x (%s%s)",
                  static_cast<unsigned>(opcode), name == "UNKNOWN" ? "an unknown opcode" : "CMD_",
                  name == "UNKNOWN" ? "" : name.data());
    // The Parser tells a refusal from a malformed value by this text being non-empty, and then
    // says that the option can never fire instead of what was expected. Callers must therefore
    // return false once it is set, or it would be left over for a later option's failure.
    target.refusal = detail;
    return false;
}

// A reply fault: OPCODE:N on a command that gets a reply.
template <typename Fault>
bool add_reply_fault(Target& target, std::string_view value, std::vector<Fault>& list) {
    const auto fault = parse_nth<Fault>(value);
    // The order matters: the opcode can be looked up only once the value has parsed, and a
    // malformed value must leave `refusal` empty so that the user is told the expected form.
    if (!fault || !gets_reply(target, fault->opcode)) {
        return false;
    }
    list.push_back(*fault);
    return true;
}

// OPCODE:N:LEN, with LEN below a whole packet.
template <typename Fault>
std::optional<Fault> parse_cut(std::string_view value) {
    const auto fields = split(value, ':', 3);
    const auto opcode = fields ? number_at_most((*fields)[0], ByteMax) : std::nullopt;
    const auto nth = fields ? number_at_most((*fields)[1], CountMax) : std::nullopt;
    const auto length = fields ? number_at_most((*fields)[2], ShortMax) : std::nullopt;
    // N counts from 1, so 0 is refused, but a LEN of 0 is accepted: it stands for a transfer that
    // moves no bytes at all.
    if (!opcode || !nth || *nth == 0 || !length) {
        return std::nullopt;
    }
    return Fault{static_cast<std::uint8_t>(*opcode), static_cast<std::uint32_t>(*nth),
                 static_cast<std::uint32_t>(*length)};
}

// PATTERN with each %d or %0Nd (N from 1 to 9) replaced by `number`, as printf would; nothing
// when a % begins no such conversion.
std::optional<std::string> expand_serial(std::string_view pattern, unsigned number) {
    std::string serial;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern[at] != '%') {
            serial += pattern[at];
            continue;
        }
        int width = 0;
        // The width is taken only as a 0 followed by one digit from 1 to 9. After `at += 2` the
        // next character to look at is again at + 1, so "%d" and "%04d" share the test for 'd'
        // below. In "%0d" no width is taken, the 0 is then found where the 'd' should be, and the
        // pattern is refused, as are "%%" and "%4d".
        if (at + 2 < pattern.size() && pattern[at + 1] == '0' && pattern[at + 2] >= '1' &&
            pattern[at + 2] <= '9') {
            width = pattern[at + 2] - '0';
            at += 2;
        }
        if (at + 1 >= pattern.size() || pattern[at + 1] != 'd') {
            return std::nullopt;
        }
        ++at;
        char digits[16];
        // A width of 0 pads nothing, so plain %d takes the same path: board 7 gives "7" for %d and
        // "0007" for %04d. With a width of at most 9 the digits fit the buffer; a wider form would
        // need a larger one.
        std::snprintf(digits, sizeof digits, "%0*u", width, number);
        serial += digits;
    }
    return serial;
}

// A --serial pattern that gives every board a serial number a board can have, or none.
bool valid_serial_pattern(std::string_view pattern) {
    // Every possible board number is tried, not just the boards in use, because --boards may come
    // later on the command line and because the length can change with the number: "%d" is one
    // character for board 9 and two for board 10.
    for (unsigned number = 1; number <= MaxBoards; ++number) {
        const std::optional<std::string> serial = expand_serial(pattern, number);
        // An empty result is let through before valid_serial is asked, since '' is how the user
        // says that a board has no serial number.
        if (!serial || (!serial->empty() && !valid_serial(*serial))) {
            return false;
        }
    }
    return true;
}

// K:MS, board K at MS milliseconds.
bool add_plug_event(Target& target, std::string_view value, bool plug) {
    const auto fields = split(value, ':', 2);
    const auto board = fields ? number_at_most((*fields)[0], MaxBoards) : std::nullopt;
    const auto at = fields ? number_at_most((*fields)[1], CountMax) : std::nullopt;
    // Board 0 is refused because check_boards later uses board - 1 as an index. A time of 0 is
    // allowed. Whether the board is really on the bus cannot be told yet, as --boards may still
    // follow.
    if (!board || *board == 0 || !at) {
        return false;
    }
    // The event keeps its own words, always in the spaced form, so that later messages can quote
    // it. The board comes from the value itself; a --board given before has no effect on it.
    target.options.plug_events.push_back(
        {static_cast<unsigned>(*board), static_cast<std::uint32_t>(*at), plug,
         std::string(plug ? "--plug-at " : "--unplug-at ") + std::string(value)});
    return true;
}

// Headings of the help text. print_usage prints one whenever the section differs from that of the
// row before, so rows of one section must stand together in the table or their heading appears
// twice.
constexpr std::string_view Contents = "Board contents:";
constexpr std::string_view Identity = "Board identity:";
constexpr std::string_view Records = "Records:";
constexpr std::string_view FaultList = "Faults (N counts from 1):";
constexpr std::string_view Emulation = "Emulation:";

// clang-format off
constexpr std::array Options{
    Option{"--flash", "IMAGE",
           "load the 16 MiB flash from IMAGE and write it back at the end\n"
           "(a missing or empty file: an erased flash; a file of any\n"
           "other size is refused and left as it is)",
           Contents,
           [](Target& t, std::string_view v) { return set_file(t.options.flash_image, v); },
           "a file name"},
    Option{"--ram", "IMAGE", "the same for the 32 MiB RAM (missing or empty: zeros)", Contents,
           [](Target& t, std::string_view v) { return set_file(t.options.ram_image, v); },
           "a file name"},
    Option{"--status", "HEX",
           "status reply payload, 1 to %PAYLOAD% bytes in hex\n(default %STATUS%)", Identity,
           [](Target& t, std::string_view v) {
               // The config is touched only once the value has parsed. A later --status for the
               // same board replaces the whole payload, including the bytes it does not give,
               // which become zero.
               const auto status = parse_status(v);
               if (status) {
                   t.config().status = *status;
               }
               return status.has_value();
           },
           "1 to %PAYLOAD% bytes as pairs of hex digits"},
    Option{"--firmware-version", "LOW,HIGH",
           "the firmware's two version bytes (default %VERSION%)", Identity,
           [](Target& t, std::string_view v) {
               const auto fields = split(v, ',', 2);
               const auto low = fields ? number_at_most((*fields)[0], ByteMax) : std::nullopt;
               const auto high = fields ? number_at_most((*fields)[1], ByteMax) : std::nullopt;
               if (!low || !high) {
                   return false;
               }
               t.config().version_low = static_cast<std::uint8_t>(*low);
               t.config().version_high = static_cast<std::uint8_t>(*high);
               return true;
           },
           "LOW,HIGH, two bytes"},
    Option{"--serial", "PATTERN",
           "USB serial number string of letters, digits and # + - . : = @ _\n"
           "in which %d or %0Nd is the board's number (TVR%04d gives\n"
           "TVR0001, TVR0002, ...): every board's, or after --board K board\n"
           "K's alone ('' for none); by default a board has none",
           Identity,
           [](Target& t, std::string_view v) {
               if (!valid_serial_pattern(v)) {
                   return false;
               }
               // board_named is tested rather than `current`, because --board 1 leaves `current`
               // at 0, just as no --board does. Without the flag, "--board 1 --serial X" would
               // give X to every board.
               if (t.board_named) {
                   t.options.board[t.current].serial = std::string(v);
               } else {
                   t.options.serial = v;
               }
               return true;
           },
           "up to 126 letters, digits and # + - . : = @ _, with %d or %0Nd"},
    Option{"--trace", "FILE", "every packet, one line each", Records,
           [](Target& t, std::string_view v) { return set_file(t.options.trace_file, v); },
           "a file name"},
    Option{"--report", "FILE",
           "at the end: packets per opcode, packet total, kernel driver\n"
           "detaches, interface releases, protocol violations; with\n"
           "several boards, one part per board, headed \"board K (port 1-K)\"",
           Records,
           [](Target& t, std::string_view v) { return set_file(t.options.report_file, v); },
           "a file name"},
    Option{"--withhold", "OPCODE:N", "no reply to the Nth packet of OPCODE (repeatable)", FaultList,
           [](Target& t, std::string_view v) { return add_reply_fault(t, v, t.faults().withhold); },
           "OPCODE:N with N from 1", FaultKind::withhold},
    Option{"--short-reply", "OPCODE:N:LEN",
           "only LEN bytes (below %PACKET%) of the reply to the Nth packet of\n"
           "OPCODE reach the host (repeatable)",
           FaultList,
           [](Target& t, std::string_view v) {
               const auto fault = parse_cut<Faults::ShortReply>(v);
               // Same order as in add_reply_fault: parse first, then ask whether the opcode gets a
               // reply. It is written out here because the value has three fields and goes through
               // parse_cut.
               if (!fault || !gets_reply(t, fault->opcode)) {
                   return false;
               }
               t.faults().short_replies.push_back(*fault);
               return true;
           },
           "OPCODE:N:LEN with N from 1 and LEN below %PACKET%", FaultKind::short_reply},
    Option{"--late-reply", "OPCODE:N",
           "the reply to the Nth packet of OPCODE misses the read that\n"
           "waits for it: it is loaded when that read gives up (its\n"
           "timeout), and the host's next read gets it (repeatable)",
           FaultList,
           [](Target& t, std::string_view v) {
               return add_reply_fault(t, v, t.faults().late_replies);
           },
           "OPCODE:N with N from 1", FaultKind::late_reply},
    Option{"--fail-send", "OPCODE:N",
           "the Nth packet of OPCODE that the host sends fails on the bus\n"
           "(LIBUSB_ERROR_IO); the board never sees it (repeatable)",
           FaultList,
           [](Target& t, std::string_view v) {
               // There is no gets_reply test here or in --short-send: these faults strike the
               // host's packet on its way out, so they can fire on a command that never gets a
               // reply.
               const auto fault = parse_nth<Faults::FailedSend>(v);
               if (fault) {
                   t.faults().failed_sends.push_back(*fault);
               }
               return fault.has_value();
           },
           "OPCODE:N with N from 1", FaultKind::failed_send},
    Option{"--short-send", "OPCODE:N:LEN",
           "the Nth send of OPCODE moves only LEN bytes (below %PACKET%): the\n"
           "host's transfer reports LEN, and the board, which takes only\n"
           "whole packets, never sees the cut one (repeatable)",
           FaultList,
           [](Target& t, std::string_view v) {
               const auto fault = parse_cut<Faults::ShortSend>(v);
               if (fault) {
                   t.faults().short_sends.push_back(*fault);
               }
               return fault.has_value();
           },
           "OPCODE:N:LEN with N from 1 and LEN below %PACKET%", FaultKind::short_send},
    Option{"--corrupt-write", "ADDR",
           "the flash write that covers ADDR stores the byte there with\n"
           "its bits inverted (as NOR does: old AND inverted byte); a\n"
           "byte that is never written is not affected",
           FaultList,
           [](Target& t, std::string_view v) {
               // Address 0 is a valid target, so only the upper bound is checked, unlike the
               // counts, where 0 is refused. A second --corrupt-write for the same board replaces
               // the first.
               const auto address = number_at_most(v, FlashBytes - 1);
               if (address) {
                   t.faults().corrupt_write = static_cast<std::uint32_t>(*address);
               }
               return address.has_value();
           },
           "a flash address below 0x1000000", FaultKind::corrupt_write},
    Option{"--fail-erase", "N", "the Nth sector erase fails", FaultList,
           [](Target& t, std::string_view v) {
               const auto nth = number_at_most(v, CountMax);
               if (nth && *nth != 0) {
                   t.faults().failing_erase = static_cast<std::uint32_t>(*nth);
               }
               return nth && *nth != 0;
           },
           "a count from 1", FaultKind::failing_erase},
    Option{"--disconnect-after", "N", "the board leaves the bus after N packets", FaultList,
           [](Target& t, std::string_view v) {
               const auto count = number_at_most(v, CountMax);
               if (count && *count != 0) {
                   t.faults().disconnect_after = *count;
               }
               return count && *count != 0;
           },
           "a count from 1", FaultKind::disconnect},
    Option{"--left-reply", "OPCODE",
           "the board starts with a reply to a packet of OPCODE on its IN\n"
           "endpoint, as a program that sent it and ended before reading\n"
           "the answer leaves it: the host's first read gets it",
           FaultList,
           [](Target& t, std::string_view v) {
               const auto opcode = number_at_most(v, ByteMax);
               if (!opcode || !gets_reply(t, static_cast<std::uint8_t>(*opcode))) {
                   return false;
               }
               t.faults().left_reply = static_cast<std::uint8_t>(*opcode);
               return true;
           },
           "an opcode the board replies to", FaultKind::left_reply},
    Option{"--no-board", "", "no board on the bus at all", FaultList,
           [](Target& t, std::string_view) { return t.faults().absent = true; }},
    Option{"--refuse-claim", "", "claiming interface 0 fails (busy)", FaultList,
           [](Target& t, std::string_view) { return t.faults().refuse_claim = true; }},
    Option{"--kernel-driver", "",
           "a kernel driver holds interface 0 until the command detaches it", FaultList,
           [](Target& t, std::string_view) {
               return t.faults().kernel_driver_bound = true;
           }},
    Option{"--deny-access", "",
           "the board is on the bus, but opening its device node fails\n"
           "with EACCES, as for a user without permission (root too)",
           FaultList,
           [](Target& t, std::string_view) { return t.faults().deny_access = true; }},
    Option{"--allow-unfired", "",
           "a counted fault (one given a count or an address) that never\n"
           "fired is reported, but leaves the exit status alone",
           FaultList,
           [](Target& t, std::string_view) { return t.options.allow_unfired = true; }},
    Option{"--boards", "N",
           "N boards (1 to 16) on ports 1-1 to 1-N, device numbers 2 to N+1,\n"
           "each with its own flash and RAM: --flash, --ram and --trace\n"
           "then take a name with %d, the board's number",
           Emulation,
           [](Target& t, std::string_view v) {
               const auto count = number_at_most(v, MaxBoards);
               if (count && *count != 0) {
                   t.options.boards = static_cast<unsigned>(*count);
               }
               return count && *count != 0;
           },
           "a count from 1 to 16"},
    Option{"--board", "K",
           "the identity and fault options after it describe board K\n"
           "(until the next --board)",
           Emulation,
           [](Target& t, std::string_view v) {
               const auto number = number_at_most(v, MaxBoards);
               if (number && *number != 0) {
                   // The number becomes an index here, while highest_named keeps counting from 1.
                   // After "--board 3 --board 1" `current` is 0 and highest_named is still 3, so
                   // check_boards can refuse board 3 even though a lower one was named last.
                   t.current = static_cast<unsigned>(*number) - 1;
                   t.highest_named = std::max(t.highest_named, t.current + 1);
                   t.board_named = true;
               }
               return number && *number != 0;
           },
           "a board number from 1 to 16"},
    Option{"--frame-us", "N",
           "each transfer completes no earlier than N microseconds after\n"
           "the previous one on its endpoint (default 0); 1000 is the pace\n"
           "of a real full-speed board, one transaction per frame",
           Emulation,
           [](Target& t, std::string_view v) {
               const auto pace = number_at_most(v, MaxFrameUs);
               if (pace) {
                   t.options.frame_us = static_cast<std::uint32_t>(*pace);
               }
               return pace.has_value();
           },
           "microseconds up to 1000000"},
    Option{"--signal-at", "OPCODE:N:SIG",
           "send signal SIG (INT, TERM, HUP, USR1, ... or a number) to\n"
           "COMMAND's process once the Nth packet of OPCODE has reached\n"
           "the board (repeatable)",
           Emulation,
           [](Target& t, std::string_view v) {
               // The value is cut at its last colon, which leaves OPCODE:N for parse_nth and the
               // signal's name or number for parse_signal. "0x10:3:INT" splits into "0x10:3" and
               // "INT"; "5:1" leaves only "5" in front, which parse_nth refuses. The default Fault
               // type serves here merely to carry the opcode and the count.
               const std::size_t colon = v.rfind(':');
               const auto at = colon == std::string_view::npos ? std::nullopt
                                                                : parse_nth(v.substr(0, colon));
               const auto signal = at ? parse_signal(v.substr(colon + 1)) : std::nullopt;
               if (signal) {
                   // The signal belongs to the board of the latest --board, or to board 1 without
                   // one, and a repeated option adds to the list.
                   t.options.board[t.current].signals.push_back({at->opcode, at->nth, *signal});
               }
               return signal.has_value();
           },
           "OPCODE:N:SIG with N from 1 and a signal name or number"},
    Option{"--unplugged", "", "the board (of --board) is off the bus when COMMAND starts",
           Emulation,
           [](Target& t, std::string_view) { return t.options.board[t.current].unplugged = true; }},
    Option{"--plug-at", "K:MS",
           "board K is plugged in MS milliseconds after COMMAND starts\n"
           "(repeatable); a board plugged in again keeps its flash and gets\n"
           "the bus's next device number",
           Emulation, [](Target& t, std::string_view v) { return add_plug_event(t, v, true); },
           "K:MS, a board from 1 to 16 and milliseconds"},
    Option{"--unplug-at", "K:MS",
           "board K is pulled out MS milliseconds after COMMAND starts\n"
           "(repeatable): its transfers fail (LIBUSB_ERROR_NO_DEVICE) and it\n"
           "leaves the bus, as when the board leaves the bus by itself",
           Emulation, [](Target& t, std::string_view v) { return add_plug_event(t, v, false); },
           "K:MS, a board from 1 to 16 and milliseconds"},
    Option{"--control", "FIFO",
           "each line \"plug K\" or \"unplug K\" written to FIFO (made when\n"
           "missing) plugs board K in or pulls it out at once; COMMAND\n"
           "finds FIFO's path in $TOVARIN_EMU_CONTROL",
           Emulation,
           [](Target& t, std::string_view v) { return set_file(t.options.control_fifo, v); },
           "a file name"},
};
// clang-format on

const Option* find_option(std::string_view text) {
    // Only the full spelling matches; a shortened option is unknown. The pointer leads into the
    // constant table, so it stays valid for the whole run.
    for (const Option& option : Options) {
        if (option.text == text) {
            return &option;
        }
    }
    return nullptr;
}

// Declared ahead of its definition because the Parser uses it to fill in the marks of an error
// message's `expected` text.
std::string with_defaults(std::string_view help);

// How many faults of `kind` the list holds; 1 for the faults that take one value.
std::size_t fault_count(const Faults& faults, FaultKind kind) {
    // There is no default label, so that a compiler that warns about unhandled enumerators points
    // here when a FaultKind is added without a case. A new fault that is kept in a list must
    // return the list's size, since name_fault takes its index from that.
    switch (kind) {
        case FaultKind::withhold:
            return faults.withhold.size();
        case FaultKind::short_reply:
            return faults.short_replies.size();
        case FaultKind::late_reply:
            return faults.late_replies.size();
        case FaultKind::failed_send:
            return faults.failed_sends.size();
        case FaultKind::short_send:
            return faults.short_sends.size();
        case FaultKind::corrupt_write:
        case FaultKind::failing_erase:
        case FaultKind::disconnect:
        case FaultKind::left_reply:
            return 1;
    }
    return 0;
}

// Walks the words once from left to right, letting each option's action write straight into the
// result, and leaves to check_boards what depends on several options together. The first error
// ends the parse. A Parser serves for one run, because run moves the result out.
class Parser {
  public:
    explicit Parser(std::span<const char* const> words) : words_(words) {}

    ParsedOptions run() {
        while (at_ < words_.size()) {
            const std::string_view word = words_[at_];
            // This must come before the test below, which would otherwise let "--" through to be
            // looked up as an option. Everything after it belongs to the command, even words that
            // begin with a dash.
            if (word == "--") {
                ++at_;
                break;
            }
            // An empty word or a lone "-" counts as the start of the command too. `at_` is not
            // advanced here, so the word is still there for the loop that collects the command.
            if (word.size() < 2 || word[0] != '-') {
                break;  // the command itself
            }
            ++at_;
            if (word == "-h" || word == "--help") {
                // Help returns at once, without asking for a command or looking at the words after
                // it. A wrong option before it has already ended the parse, though, so in that
                // case the error is reported instead.
                result_.outcome = Outcome::help;
                return std::move(result_);
            }
            if (word == "--version") {
                // Refused with anything after it, so that a command line that means the
                // firmware's version does not run nothing and succeed.
                if (at_ < words_.size()) {
                    fail(
                        "--version takes nothing after it (the firmware's version bytes are "
                        "--firmware-version LOW,HIGH)");
                } else {
                    result_.outcome = Outcome::version;
                }
                return std::move(result_);
            }
            if (!option(word)) {
                return std::move(result_);
            }
        }
        // Shared by both ways out of the loop above: after "--", and at the first word that is no
        // option. From there on nothing is read as an option of the emulator.
        for (; at_ < words_.size(); ++at_) {
            result_.options.command.emplace_back(words_[at_]);
        }
        if (result_.options.command.empty()) {
            fail("no command given");
        } else {
            // The result is not needed here, because fail has already put the outcome and the
            // message into result_.
            check_boards();
        }
        return std::move(result_);
    }

  private:
    // Handles one option word; false when the command line is wrong.
    bool option(std::string_view word) {
        std::string_view name = word;
        std::optional<std::string_view> inline_value;
        // Only the first '=' separates, so a value may hold more of them: "--serial=A=1" gives the
        // value "A=1". An inline value may also be empty, which is not the same as none:
        // "--serial=" passes '' on to the action.
        if (const std::size_t eq = word.find('='); eq != std::string_view::npos) {
            name = word.substr(0, eq);
            inline_value = word.substr(eq + 1);
        }
        const Option* option = find_option(name);
        if (option == nullptr) {
            return fail("unknown option " + std::string(name));
        }
        std::string_view value;
        if (option->arguments.empty()) {
            if (inline_value) {
                return fail("option " + std::string(name) + " takes no value");
            }
        } else if (inline_value) {
            value = *inline_value;
        } else if (at_ < words_.size()) {
            // The next word is taken as it stands, even when it begins with a dash, so "--trace
            // --report" names a trace file called "--report". Advancing `at_` keeps run from
            // reading the value as an option again.
            value = words_[at_++];
        } else {
            return fail("option " + std::string(name) + " needs a value");
        }
        // The option as the user wrote it, inline or with a space, for the messages and for the
        // fault's name: "--withhold=0x01:9" or "--withhold 0x01:9".
        const std::string words =
            inline_value ? std::string(word) : std::string(name) + " " + std::string(value);
        if (!option->action(target_, value)) {
            if (!target_.refusal.empty()) {
                return fail(words + " can never fire: " + target_.refusal);
            }
            return fail("bad value '" + std::string(value) + "' for " + std::string(name) +
                        " (expected " + with_defaults(option->expected) + ")");
        }
        if (option->fault) {
            // Called only after the action has succeeded, because name_fault counts the faults
            // stored so far and expects the new one among them.
            name_fault(*option->fault, words);
        }
        return true;
    }

    // Remembers the fault just stored, as the user wrote it; a fault that takes one value
    // replaces the one given before it.
    void name_fault(FaultKind kind, std::string words) {
        BoardSetup& setup = result_.options.board[target_.current];
        const std::size_t count = fault_count(setup.faults, kind);
        // A count of 1 means either a fault with a single value, where the earlier name must go,
        // or the first entry of a list, where there is no earlier name to erase. After
        // "--fail-erase 3 --fail-erase 5" only the second is remembered.
        if (count == 1) {
            std::erase_if(setup.named,
                          [kind](const NamedFault& named) { return named.kind == kind; });
        }
        // The index is that of the fault just appended to its list: the second --withhold of a
        // board has a count of 2 and gets index 1. A fault with a single value gets index 0.
        setup.named.push_back({kind, count - 1, std::move(words)});
    }

    // What can be judged only once every option is known.
    bool check_boards() {
        const EmuOptions& o = result_.options;
        // Looking at the highest number covers every --board. It waits until now because "--board
        // 3 ... --boards 4" is as good as the other order.
        if (target_.highest_named > o.boards) {
            return fail("--board " + std::to_string(target_.highest_named) +
                        " names a board beyond the " + std::to_string(o.boards) + " on the bus");
        }
        for (const PlugEvent& event : o.plug_events) {
            if (event.board > o.boards) {
                return fail(event.words + " names a board beyond the " + std::to_string(o.boards) +
                            " on the bus");
            }
            // This follows the range check, so the index is known to be that of a board on the
            // bus. Being made at the end, it finds a --no-board whether it came before or after
            // the plug option.
            if (o.board[event.board - 1].faults.absent) {
                return fail(event.words + " can never fire: --no-board keeps board " +
                            std::to_string(event.board) + " off the bus");
            }
        }
        // With one board name_for_board returns the names unchanged, so no %d is needed, and one
        // that is there stays in the name literally.
        if (o.boards == 1) {
            return true;
        }
        for (const auto& [option, name] :
             {std::pair{"--flash", &o.flash_image}, std::pair{"--ram", &o.ram_image},
              std::pair{"--trace", &o.trace_file}}) {
            // Without %d every board would be given the same file. Only the plain form counts
            // here, as name_for_board replaces nothing else: "%02d" is good in a --serial pattern
            // but not in a file name. An empty name means that the option was not given.
            if (!name->empty() && name->find("%d") == std::string::npos) {
                return fail(std::string(option) + " needs %d in its name for the board's number " +
                            "when there are several boards");
            }
        }
        return true;
    }

    // Returns false so that a caller can record the error and leave in one statement. Options
    // stored before the error stay in the result, so a caller must look at the outcome before
    // using them.
    bool fail(std::string message) {
        result_.outcome = Outcome::usage_error;
        result_.error = std::move(message);
        return false;
    }

    std::span<const char* const> words_;
    // Index of the next word to read. run advances it past an option's word before handling it,
    // and option advances it once more when it takes a separate value.
    std::size_t at_ = 0;
    ParsedOptions result_;
    // Must be declared after result_, since members are initialized in the order of their
    // declaration and this one binds a reference to result_.options. That reference is also why a
    // Parser should stay where it was built.
    Target target_{result_.options, 0, 1, false, {}};
};

// The defaults that the help shows, in the form that the options take.
std::string default_status() {
    const BoardConfig defaults;
    std::size_t shown = defaults.status.size();
    // Trailing zeros are left out because parse_status puts them back: a payload of 01 00 02
    // followed by zeros is shown as "010002". One byte is always kept, since --status refuses an
    // empty value.
    while (shown > 1 && defaults.status[shown - 1] == 0) {
        --shown;
    }
    std::string status;
    for (std::size_t i = 0; i < shown; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", defaults.status[i]);
        status += pair;
    }
    return status;
}

// Two decimal numbers with a comma, which --firmware-version reads back to the same bytes;
// to_string writes no leading zero that would turn them into octal.
std::string default_version() {
    const BoardConfig defaults;
    return std::to_string(defaults.version_low) + "," + std::to_string(defaults.version_high);
}

std::string with_defaults(std::string_view help) {
    std::string text(help);
    for (const auto& [mark, value] :
         {std::pair<std::string_view, std::string>{"%STATUS%", default_status()},
          {"%VERSION%", default_version()},
          {"%PACKET%", std::to_string(PacketBytes)},
          {"%PAYLOAD%", std::to_string(PayloadBytes)}}) {
        // The search goes on from where the value was put, not behind it, which ends only because
        // no value contains its own mark. Keep that in mind when adding one. The %d and %0Nd of
        // the help text match none of the marks and stay as they are.
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// "  --flash IMAGE          load ...": the option in a column of this width, its help beside
// it and continued below it.
constexpr int OptionColumn = 22;

void print_option(std::FILE* stream, std::string_view option, std::string_view help) {
    const std::string head(option);
    std::string text(help);
    std::size_t line_start = 0;
    bool first = true;
    // An option wider than the column gets a line to itself and its help starts below:
    // "--firmware-version LOW,HIGH" has 27 characters against a column of 22. "--flash IMAGE",
    // with 13, shares its line with the help.
    if (head.size() > OptionColumn) {
        std::fprintf(stream, "  %s\n", head.c_str());
        first = false;
    }
    // The last line ends at text.size(), which sets line_start one past it and stops the loop. The
    // <= lets even an empty help print one line, so that the option itself still appears.
    while (line_start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', line_start), text.size());
        const std::string line = text.substr(line_start, end - line_start);
        std::fprintf(stream, "  %-*s %s\n", OptionColumn, first ? head.c_str() : "", line.c_str());
        first = false;
        line_start = end + 1;
    }
}

}  // namespace

ParsedOptions parse_options(std::span<const char* const> words) {
    // A fresh Parser for each call, as run leaves its own result moved from.
    return Parser(words).run();
}

void print_version(std::FILE* stream) {
    std::fprintf(stream, "tovarin-emu %s\n", TOVARIN_EMU_VERSION);
}

std::string serial_for_board(const EmuOptions& options, unsigned number) {
    // A board's own pattern wins over the shared one even when it is empty, so "--serial TVR%04d
    // --board 2 --serial ''" leaves board 2 without a serial number and gives board 3 TVR0003.
    // `number` counts from 1; 0 would index before the first board.
    const std::string pattern = options.board[number - 1].serial.value_or(options.serial);
    // Patterns that came through the parser always expand, because valid_serial_pattern tried them
    // for each board number; the empty string is the answer for any other pattern that does not.
    return expand_serial(pattern, number).value_or("");
}

// The words in table order, without "-h", "--help" and "--version", which the Parser handles
// itself and which have no row. The views point at string literals, so they outlive the returned
// vector.
std::vector<std::string_view> option_words() {
    std::vector<std::string_view> words;
    for (const Option& option : Options) {
        words.push_back(option.text);
    }
    return words;
}

std::string name_for_board(const std::string& name, unsigned number, unsigned boards) {
    if (boards == 1) {
        return name;
    }
    std::string expanded = name;
    const std::string digits = std::to_string(number);
    // Each search starts behind the digits just written, and every %d is replaced: for board 2
    // "b%d/flash%d.img" becomes "b2/flash2.img".
    for (std::size_t at = expanded.find("%d"); at != std::string::npos;
         at = expanded.find("%d", at + digits.size())) {
        expanded.replace(at, 2, digits);
    }
    return expanded;
}

void print_usage(std::FILE* stream) {
    std::fprintf(stream,
                 "Usage: tovarin-emu [options] -- COMMAND [ARGS...]\n"
                 "Runs COMMAND with a Tovarin board (USB %04x:%04x) on an emulated USB bus, and "
                 "exits\n"
                 "with COMMAND's exit status (128 + the signal number when a signal ended it).\n"
                 "\n",
                 static_cast<unsigned>(TOVARIN_USB_VID), static_cast<unsigned>(TOVARIN_USB_PID));
    std::string_view section;
    for (const Option& option : Options) {
        // `section` starts out empty, so the first row prints its heading as well.
        if (option.section != section) {
            section = option.section;
            std::fprintf(stream, "%.*s\n", static_cast<int>(section.size()), section.data());
        }
        std::string head(option.text);
        if (!option.arguments.empty()) {
            head += " ";
            head += option.arguments;
        }
        // The help text goes to print_option as data, which prints it through %s, so the %d in
        // some of the texts comes out as written. The text below is itself a format string, where
        // a percent sign would have to be doubled.
        print_option(stream, head, with_defaults(option.help));
    }
    print_option(stream, "-h, --help", "this text");
    print_option(stream, "--version", "the emulator's version");
    std::fprintf(
        stream,
        "\n"
        "Numbers are read as tovarctl reads them: decimal, hexadecimal after 0x, octal\n"
        "after a leading 0. Options also take --option=VALUE.\n"
        "A reply fault on a command that never gets a reply is refused. A counted fault\n"
        "that did not fire by the end is named in the report (\"unfired --withhold\n"
        "0x01:9\") and on the error stream, as is a --plug-at or --unplug-at whose time\n"
        "did not come.\n"
        "Exit status: COMMAND's; 2 for a wrong command line; 3 when a counted fault never\n"
        "fired (unless --allow-unfired); 125 when the emulator fails; 126 or 127 when\n"
        "COMMAND cannot be run.\n");
}

}  // namespace tovarin_emu
