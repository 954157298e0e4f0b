#include "options.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tovarin_emu {
namespace {

using Outcome = ParsedOptions::Outcome;

// Decimal, or hexadecimal after 0x; nothing else (no sign, no octal, no trailing text).
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// Splits "a:b:c" at `separator` into exactly `count` fields.
std::optional<std::vector<std::string_view>> split(std::string_view text, char separator,
                                                   std::size_t count) {
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            break;
        }
        text.remove_prefix(at + 1);
    }
    if (fields.size() != count) {
        return std::nullopt;
    }
    return fields;
}

std::optional<std::array<std::uint8_t, 32>> parse_status(std::string_view hex) {
    std::array<std::uint8_t, 32> status{};
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * status.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < hex.size() / 2; ++i) {
        const std::string_view digits = hex.substr(2 * i, 2);
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), status[i], 16);
        if (error != std::errc{} || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
    }
    return status;
}

constexpr std::uint64_t ByteMax = 0xFF;
constexpr std::uint64_t CountMax = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t ShortReplyMax = PacketBytes - 1;

class Parser {
  public:
    explicit Parser(std::span<const char* const> words) : words_(words) {}

    ParsedOptions run() {
        while (at_ < words_.size()) {
            const std::string_view word = words_[at_];
            if (word == "--") {
                ++at_;
                break;
            }
            if (word.size() < 2 || word[0] != '-') {
                break;  // the command itself
            }
            ++at_;
            if (!option(word)) {
                return std::move(result_);
            }
            if (result_.outcome == Outcome::help) {
                return std::move(result_);
            }
        }
        for (; at_ < words_.size(); ++at_) {
            result_.options.command.emplace_back(words_[at_]);
        }
        if (result_.options.command.empty()) {
            fail("no command given");
        }
        return std::move(result_);
    }

  private:
    // Handles one option word; false when the command line is wrong.
    bool option(std::string_view word) {
        std::string_view name = word;
        std::optional<std::string_view> inline_value;
        if (const std::size_t eq = word.find('='); eq != std::string_view::npos) {
            name = word.substr(0, eq);
            inline_value = word.substr(eq + 1);
        }
        EmuOptions& o = result_.options;

        const auto flag = [&](bool& target) {
            if (inline_value) {
                return fail("option " + std::string(name) + " takes no value");
            }
            target = true;
            return true;
        };
        if (name == "-h" || name == "--help") {
            result_.outcome = Outcome::help;
            return true;
        }
        if (name == "--no-board") {
            return flag(o.faults.absent);
        }
        if (name == "--refuse-claim") {
            return flag(o.faults.refuse_claim);
        }
        if (name == "--kernel-driver") {
            return flag(o.faults.kernel_driver_bound);
        }
        if (name == "--deny-access") {
            return flag(o.faults.deny_access);
        }

        std::string_view value;
        if (inline_value) {
            value = *inline_value;
        } else if (at_ < words_.size()) {
            value = words_[at_++];
        } else if (is_valued(name)) {
            return fail("option " + std::string(name) + " needs a value");
        }

        if (name == "--flash") {
            return file_name(value, name, o.flash_image);
        }
        if (name == "--ram") {
            return file_name(value, name, o.ram_image);
        }
        if (name == "--trace") {
            return file_name(value, name, o.trace_file);
        }
        if (name == "--report") {
            return file_name(value, name, o.report_file);
        }
        if (name == "--status") {
            const auto status = parse_status(value);
            if (!status) {
                return bad_value(name, value, "1 to 32 bytes as pairs of hex digits");
            }
            o.config.status = *status;
            return true;
        }
        if (name == "--version") {
            const auto fields = split(value, ',', 2);
            const auto low = fields ? parse_number((*fields)[0], ByteMax) : std::nullopt;
            const auto high = fields ? parse_number((*fields)[1], ByteMax) : std::nullopt;
            if (!low || !high) {
                return bad_value(name, value, "LOW,HIGH, two bytes");
            }
            o.config.version_low = static_cast<std::uint8_t>(*low);
            o.config.version_high = static_cast<std::uint8_t>(*high);
            return true;
        }
        if (name == "--withhold") {
            const auto fields = split(value, ':', 2);
            const auto opcode = fields ? parse_number((*fields)[0], ByteMax) : std::nullopt;
            const auto nth = fields ? parse_number((*fields)[1], CountMax) : std::nullopt;
            if (!opcode || !nth || *nth == 0) {
                return bad_value(name, value, "OPCODE:N with N from 1");
            }
            o.faults.withhold.push_back(
                {static_cast<std::uint8_t>(*opcode), static_cast<std::uint32_t>(*nth)});
            return true;
        }
        if (name == "--short-reply") {
            const auto fields = split(value, ':', 3);
            const auto opcode = fields ? parse_number((*fields)[0], ByteMax) : std::nullopt;
            const auto nth = fields ? parse_number((*fields)[1], CountMax) : std::nullopt;
            const auto length = fields ? parse_number((*fields)[2], ShortReplyMax) : std::nullopt;
            if (!opcode || !nth || *nth == 0 || !length) {
                return bad_value(name, value, "OPCODE:N:LEN with N from 1 and LEN below 34");
            }
            o.faults.short_replies.push_back({static_cast<std::uint8_t>(*opcode),
                                              static_cast<std::uint32_t>(*nth),
                                              static_cast<std::uint32_t>(*length)});
            return true;
        }
        if (name == "--fail-erase") {
            const auto nth = parse_number(value, CountMax);
            if (!nth || *nth == 0) {
                return bad_value(name, value, "a count from 1");
            }
            o.faults.failing_erase = static_cast<std::uint32_t>(*nth);
            return true;
        }
        if (name == "--disconnect-after") {
            const auto count = parse_number(value, std::numeric_limits<std::uint64_t>::max());
            if (!count || *count == 0) {
                return bad_value(name, value, "a count from 1");
            }
            o.faults.disconnect_after = *count;
            return true;
        }
        return fail("unknown option " + std::string(name));
    }

    static bool is_valued(std::string_view name) {
        for (const std::string_view known :
             {"--flash", "--ram", "--trace", "--report", "--status", "--version", "--withhold",
              "--short-reply", "--fail-erase", "--disconnect-after"}) {
            if (name == known) {
                return true;
            }
        }
        return false;
    }

    bool file_name(std::string_view value, std::string_view name, std::string& target) {
        if (value.empty()) {
            return fail("option " + std::string(name) + " needs a file name");
        }
        target = value;
        return true;
    }

    bool bad_value(std::string_view name, std::string_view value, std::string_view expected) {
        return fail("bad value '" + std::string(value) + "' for " + std::string(name) +
                    " (expected " + std::string(expected) + ")");
    }

    bool fail(std::string message) {
        result_.outcome = Outcome::usage_error;
        result_.error = std::move(message);
        return false;
    }

    std::span<const char* const> words_;
    std::size_t at_ = 0;
    ParsedOptions result_;
};

}  // namespace

ParsedOptions parse_options(std::span<const char* const> words) {
    return Parser(words).run();
}

void print_usage(std::FILE* stream) {
    const BoardConfig defaults;
    std::string status;
    std::size_t shown = defaults.status.size();
    while (shown > 1 && defaults.status[shown - 1] == 0) {
        --shown;
    }
    for (std::size_t i = 0; i < shown; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", defaults.status[i]);
        status += pair;
    }
    std::fprintf(
        stream,
        "Usage: tovarin-emu [options] -- COMMAND [ARGS...]\n"
        "Runs COMMAND with a Tovarin board (USB %04x:%04x) on an emulated USB bus, and exits\n"
        "with COMMAND's exit status (128 + the signal number when a signal ended it).\n"
        "\n"
        "Board contents:\n"
        "  --flash IMAGE          load the 16 MiB flash from IMAGE and write it back at the end\n"
        "                         (a missing or empty file: an erased flash; a file of any\n"
        "                         other size is refused and left as it is)\n"
        "  --ram IMAGE            the same for the 32 MiB RAM (missing or empty: zeros)\n"
        "Board identity:\n"
        "  --status HEX           status reply payload, 1 to 32 bytes in hex\n"
        "                         (default %s)\n"
        "  --version LOW,HIGH     the two version bytes (default %u,%u)\n"
        "Records:\n"
        "  --trace FILE           every packet, one line each\n"
        "  --report FILE          at the end: packets per opcode, packet total, kernel driver\n"
        "                         detaches, protocol violations\n"
        "Faults (N counts from 1):\n"
        "  --withhold OPCODE:N    no reply to the Nth packet of OPCODE (repeatable)\n"
        "  --short-reply OPCODE:N:LEN\n"
        "                         only LEN bytes (below 34) of the reply to the Nth packet of\n"
        "                         OPCODE reach the host (repeatable)\n"
        "  --fail-erase N         the Nth sector erase fails\n"
        "  --disconnect-after N   the board leaves the bus after N packets\n"
        "  --no-board             no board on the bus at all\n"
        "  --refuse-claim         claiming interface 0 fails (busy)\n"
        "  --kernel-driver        a kernel driver holds interface 0 until the command detaches it\n"
        "  --deny-access          the board is on the bus, but opening its device node fails\n"
        "                         with EACCES, as for a user without permission (root too)\n"
        "  -h, --help             this text\n"
        "\n"
        "Numbers are decimal, or hexadecimal after 0x. Options also take --option=VALUE.\n"
        "Exit status: COMMAND's; 2 for a wrong command line; 125 when the emulator fails;\n"
        "126 or 127 when COMMAND cannot be run.\n",
        static_cast<unsigned>(TOVARIN_USB_VID), static_cast<unsigned>(TOVARIN_USB_PID),
        status.c_str(), static_cast<unsigned>(defaults.version_low),
        static_cast<unsigned>(defaults.version_high));
}

}  // namespace tovarin_emu
