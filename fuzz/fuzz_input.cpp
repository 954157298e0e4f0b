// The fuzz input format: decoding bytes into a plan and encoding a plan into bytes.
#include "fuzz_input.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cli/option_table.h"
#include "protocol/packet.h"

namespace tool_fuzz {
namespace {

// Translates raw fuzz bytes into a plan and a plan back into bytes. Decoding turns no input away:
// missing bytes read as zero, and counts and choices are brought into range by modulo. Encoding
// writes the same fields in the same order, without separators, and throws for a plan that the
// format can't hold, so a field changed on one side must change on the other. Both directions
// share a table of 256 tags for command-line words, built from the tool's option table; changing
// the options or their weights changes what existing inputs mean.
constexpr int NumberWeight = 50;
constexpr int FileWeight = 36;
// The arbitrary words keep at least this share of the 256 tags.
constexpr int WordWeight = 8;

// Out of 256. A whole-slot read costs 65,536 transfers and a whole-image read is cut off by
// the transfer budget, so those are rare; the cheap actions carry the weight, and --addr and
// --len, which shape the others, more.
int weight(const Option& option) {
    if (option.pass == Pass::any) {
        return 1;  // ends the run before the board is opened
    }
    if (option.pass == Pass::first) {
        return 4;
    }
    if (!option.reported) {
        return 12;
    }
    // The weight counts for each name, so a bounded option with two names takes 14 of the 256
    // tags.
    return option.reach == Reach::bounded ? 7 : 2;
}

enum class TokenKind : std::uint8_t { option, number, file, word };
// Kinds other than option leave the index at 0, and tag_of() relies on that when it compares both
// fields.
struct Token {
    TokenKind kind = TokenKind::word;
    std::uint8_t option = 0;  // into option_words()
};

// Every word that selects an option, in the tool's table order.
const std::vector<std::string_view>& option_words() {
    // Built once; Token::option is a position in this list, so it must fit in 8 bits.
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> all;
        for (const Option& option : option_table()) {
            // take_name() takes one name off the front of `names`, which is what ends the loop.
            for (std::string_view names = option.names; !names.empty();) {
                all.push_back(take_name(names));
            }
        }
        return all;
    }();
    return words;
}

// Maps each value of a tag byte to a token. Every option name fills as many neighbouring tags as
// its weight, then come 50 tags for numbers and 36 for files; what is left keeps the default, an
// arbitrary word. Changing one weight moves all the tags behind it.
const std::array<Token, 256>& tokens() {
    static const std::array<Token, 256> table = [] {
        std::array<Token, 256> built{};
        std::size_t at = 0;
        const auto add = [&](Token token, int count) {
            // Tested before a block is written, so the last block ends at tag 247 at the latest
            // and 8 tags stay free for arbitrary words.
            if (at + static_cast<std::size_t>(count) + WordWeight > built.size()) {
                throw std::logic_error("the option weights leave the arbitrary words no share");
            }
            for (int n = 0; n < count; ++n) {
                built[at++] = token;
            }
        };
        const std::vector<std::string_view>& words = option_words();
        for (std::size_t i = 0; i < words.size(); ++i) {
            add({TokenKind::option, static_cast<std::uint8_t>(i)}, weight(*find_option(words[i])));
        }
        add({TokenKind::number, 0}, NumberWeight);
        add({TokenKind::file, 0}, FileWeight);
        return built;  // the rest are arbitrary words
    }();
    return table;
}

// Numbers on the edges that matter: slots, sectors, buffer and flash sizes, 32-bit limits,
// and the spellings that read as something else than they seem.
// clang-format off
constexpr std::array<std::string_view, 63> SpecialNumbers{
    "0", "1", "15", "16", "17", "255", "256", "300", "4095", "4096", "4111", "65535", "65536",
    "0x10000", "0x8000", "0xF00000", "0x100000", "0xFFFFFF", "0x1000000", "0x1FFFFE0",
    "0x2000000", "0x2000001", "0x7FFFFFFF", "0x80000000", "0xFFFFFFFF", "0xffff0000",
    "4294967295", "4294967296", "18446744073709551615", "18446744073709551616",
    "99999999999999999999999", "-1", "-16", "-4294967295", "-4294967296", "-0x10", "+5", "--5",
    "+-5", "- 5", " 7", "\t3", "\n12", "08", "09", "010", "0x", "0X1F", "0xg", "5junk", "1e3",
    "", " ", "0b101", "2147483648", "-2147483648", "032", "0x20", "20", "100", "1000", "40",
    "-0"};
// clang-format on

enum NumberForm : std::uint8_t {
    dec8,
    dec16,
    dec32,
    hex32,
    hex16,
    oct16,
    negative8,
    slot,
    special,
    // Counts the nine forms above and is the modulus that picks one. A new form must stand before
    // it, and it changes the meaning of existing form bytes.
    number_forms,
};

// Decoding takes the length byte modulo 9, so lengths run from 0 to 8.
constexpr std::size_t MaxWordBytes = 8;

// Hands out the input from front to back. Past the end, numbers read as zero and runs of bytes
// come out short, so callers needn't check for the end. The data is referred to, not copied, and
// must outlive the reader.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t u8() { return at_ < data_.size() ? data_[at_++] : 0; }
    std::uint16_t u16() {
        // Read in a statement of its own because the order in which the operands of | are
        // evaluated isn't fixed. The bytes 34 12 give 0x1234.
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (std::uint32_t{u16()} << 16);
    }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        // `at_` never passes the end, so the subtraction can't wrap. With 5 bytes left, a request
        // for 8 gets 5.
        const std::size_t n = std::min(count, data_.size() - at_);
        std::vector<std::uint8_t> out(data_.begin() + static_cast<std::ptrdiff_t>(at_),
                                      data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

// The counterpart of Reader, with the same byte order: low byte first.
class Writer {
  public:
    // Keeps the low 8 bits only. u16() and u32() depend on this, as they pass on the whole shifted
    // value: 0x1234 goes out as 34 12.
    void u8(std::uint32_t value) { out_.push_back(static_cast<std::uint8_t>(value)); }
    void u16(std::uint32_t value) {
        u8(value);
        u8(value >> 8);
    }
    void u32(std::uint32_t value) {
        u16(value);
        u16(value >> 16);
    }
    void bytes(std::span<const std::uint8_t> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    // Moves the bytes out, so it must be the last call on a writer.
    std::vector<std::uint8_t> take() { return std::move(out_); }

  private:
    std::vector<std::uint8_t> out_;
};

// `format` must hold exactly one conversion for a 32-bit value. The longest texts made here, such
// as 0xffffffff, need 11 bytes with the final NUL.
std::string format(const char* format, std::uint32_t value) {
    char text[24];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string decode_number(Reader& in) {
    const std::uint8_t form = in.u8();
    switch (form % number_forms) {
        case dec8:
            return std::to_string(in.u8());
        case dec16:
            return std::to_string(in.u16());
        case dec32:
            return std::to_string(in.u32());
        case hex32:
            // What is left of the form byte after the choice of form picks the case: 3 gives 0x
            // with small digits, and 12 (12 % 9 = 3, 12 / 9 = 1) gives 0X with capitals.
            return format((form / number_forms) % 2 == 0 ? "0x%" PRIx32 : "0X%" PRIX32, in.u32());
        case hex16:
            return format("0x%" PRIx32, in.u16());
        case oct16:
            return format("0%" PRIo32, in.u16());
        case negative8:
            return "-" + std::to_string(in.u8());
        case slot:
            // Gives 0 to 19, a little beyond the 16 slots that decode() allows for a seed.
            return std::to_string(in.u8() % 20);
        default:
            return std::string(SpecialNumbers[in.u8() % SpecialNumbers.size()]);
    }
}

// argv words end at a NUL, and a word must never reach outside the fuzzer's directory.
char word_byte(std::uint8_t byte) {
    return byte == 0 ? '?' : byte == '/' ? '_' : static_cast<char>(byte);
}

std::string decode_word(Reader& in) {
    // The first byte decides how many follow: none for an option, a form and its value for a
    // number, an index for a file, a length and that many bytes for an arbitrary word.
    const Token token = tokens()[in.u8()];
    switch (token.kind) {
        case TokenKind::option:
            return std::string(option_words()[token.option]);
        case TokenKind::number:
            return decode_number(in);
        case TokenKind::file:
            return FileNames[in.u8() % FileNames.size()];
        case TokenKind::word:
            break;
    }
    std::string word;
    // A length byte of 20 asks for 20 % 9 = 2 bytes; near the end of the input the word may come
    // out shorter.
    for (std::uint8_t byte : in.bytes(in.u8() % (MaxWordBytes + 1))) {
        word.push_back(word_byte(byte));
    }
    return word;
}

// Returns the lowest of the tags that stand for the token. Since several tags mean the same,
// decoding an input and encoding the plan can give different bytes.
std::uint8_t tag_of(TokenKind kind, std::uint8_t option = 0) {
    for (std::size_t tag = 0; tag < tokens().size(); ++tag) {
        if (tokens()[tag].kind == kind && tokens()[tag].option == option) {
            return static_cast<std::uint8_t>(tag);
        }
    }
    throw std::logic_error("token missing from the table");
}

// Gives -1 when the word isn't in the list. Position 0 is a match, so callers test for >= 0.
template <typename List>
int index_in(const List& list, std::string_view word) {
    const auto it = std::find(list.begin(), list.end(), word);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Accepts a text only if printing the parsed value gives the same digits again, so that decoding
// restores the word exactly. "42" passes, while "007" prints as "7" and "0x1F" as "1f", so both
// are turned down.
bool canonical_unsigned(std::string_view text, std::string_view prefix, int base,
                        std::uint32_t& value) {
    if (!text.starts_with(prefix) || text.size() == prefix.size() || text.size() > 16) {
        return false;
    }
    const std::string digits(text.substr(prefix.size()));
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(digits.c_str(), &end, base);
    // strtoull also takes signs, leading spaces and values over 32 bits. Large values and
    // negatives that wrap round stop here; "+5" gets through and fails the comparison of digits
    // below.
    if (*end != '\0' || parsed > 0xFFFFFFFFULL) {
        return false;
    }
    value = static_cast<std::uint32_t>(parsed);
    return format(base == 10 ? "%" PRIu32 : "%" PRIx32, value) == digits;
}

// Tries the closest fit first: option, file name, listed number, plain 32-bit number, then
// arbitrary word. "16" is a listed number and takes 3 bytes, where the dec32 form would need 6.
void encode_word(Writer& out, const std::string& word) {
    if (const int option = index_in(option_words(), word); option >= 0) {
        out.u8(tag_of(TokenKind::option, static_cast<std::uint8_t>(option)));
        return;
    }
    if (const int file = index_in(FileNames, word); file >= 0) {
        out.u8(tag_of(TokenKind::file));
        out.u8(static_cast<std::uint32_t>(file));
        return;
    }
    std::uint32_t value = 0;
    if (const int number = index_in(SpecialNumbers, word); number >= 0) {
        out.u8(tag_of(TokenKind::number));
        out.u8(special);
        out.u8(static_cast<std::uint32_t>(number));
    } else if (canonical_unsigned(word, "", 10, value)) {
        out.u8(tag_of(TokenKind::number));
        out.u8(dec32);
        out.u32(value);
    } else if (canonical_unsigned(word, "0x", 16, value)) {
        out.u8(tag_of(TokenKind::number));
        // The bare form value leaves a quotient of 0 in decode_number(), which gives the
        // lower-case spelling that was checked here.
        out.u8(hex32);
        out.u32(value);
    } else {
        // A character qualifies if word_byte() leaves it alone, so a word with a slash or NUL is
        // refused. Short words that the number forms turn down, such as "-7", are spelled here
        // byte by byte.
        const bool spellable =
            word.size() <= MaxWordBytes && std::all_of(word.begin(), word.end(), [](char c) {
                return word_byte(static_cast<std::uint8_t>(c)) == c;
            });
        if (!spellable) {
            throw std::invalid_argument("word cannot be spelled: '" + word + "'");
        }
        out.u8(tag_of(TokenKind::word));
        out.u8(static_cast<std::uint32_t>(word.size()));
        for (char c : word) {
            out.u8(static_cast<std::uint8_t>(c));
        }
    }
}

// `with_length` must be the same here as in encoding: one byte more or less per fault would shift
// all the fields that follow.
std::vector<ReplyFault> decode_reply_faults(Reader& in, bool with_length) {
    std::vector<ReplyFault> faults(in.u8() % (MaxReplyFaults + 1));
    for (ReplyFault& fault : faults) {
        // An index into ReplyOpcodes, not the opcode itself; board_faults() looks it up.
        fault.opcode = static_cast<std::uint8_t>(in.u8() % ReplyOpcodes.size());
        fault.nth = in.u16();
        // The modulus keeps the length below a full packet.
        fault.length = with_length ? static_cast<std::uint8_t>(in.u8() % PacketSize) : 0;
    }
    return faults;
}

// Opcode index and length are written as they are, so they must already lie in the ranges that
// decoding produces.
void encode_reply_faults(Writer& out, const std::vector<ReplyFault>& faults, bool with_length) {
    if (faults.size() > MaxReplyFaults) {
        throw std::invalid_argument("too many reply faults");
    }
    out.u8(static_cast<std::uint32_t>(faults.size()));
    for (const ReplyFault& fault : faults) {
        out.u8(fault.opcode);
        out.u16(fault.nth);
        if (with_length) {
            out.u8(fault.length);
        }
    }
}

}  // namespace

std::vector<std::uint8_t> InputFile::contents() const {
    if (generated == 0) {
        return bytes;
    }
    // `generated` counts from 1, as 0 marks a file with literal bytes: 1 selects the first size.
    std::vector<std::uint8_t> out(GeneratedSizes[(generated - 1U) % GeneratedSizes.size()]);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // With `pattern` the bytes count up from `fill` and wrap at 256: 254, 255, 0, 1. Otherwise
        // they are all `fill`.
        out[i] = static_cast<std::uint8_t>(pattern ? fill + i : fill);
    }
    return out;
}

// Each count fixes where the next field begins, so the order of the reads is the format. An empty
// input reads as zeros: no words, no listed faults, empty files and no corrupt write.
Plan decode(std::span<const std::uint8_t> data) {
    Reader in(data);
    Plan plan;
    plan.words.resize(in.u8() % (MaxWords + 1));
    for (std::string& word : plan.words) {
        word = decode_word(in);
    }
    plan.bus_faults = in.u8();
    plan.withhold = decode_reply_faults(in, false);
    plan.short_replies = decode_reply_faults(in, true);
    plan.failing_erase = in.u8();
    plan.disconnect_after = in.u16();
    for (std::uint8_t& bits : plan.status_xor) {
        bits = in.u8();
    }
    plan.link_faults.resize(in.u8() % (MaxLinkFaults + 1));
    for (LinkFault& fault : plan.link_faults) {
        fault.index = in.u16();
        // Four is the number of fault kinds that FaultyLink handles; the two must change together.
        fault.kind = static_cast<LinkFaultKind>(in.u8() % 4);
        fault.a = in.u8();
        fault.b = in.u8();
    }
    plan.seeds.resize(in.u8() % (MaxSeeds + 1));
    for (SlotSeed& seed : plan.seeds) {
        seed.slot = static_cast<std::uint8_t>(in.u8() % 16);
        // The length byte is stored less 3, so 0 means 3 bytes and 29 means 32, the longest seed.
        // An input that ends early can leave fewer.
        seed.bytes = in.bytes(3 + in.u8() % (SlotSeedMax - 2));
    }
    for (InputFile& file : plan.files) {
        const std::uint8_t kind = in.u8();
        // The low two bits choose: 3 means generated, the other values literal. The next bit is
        // the pattern flag, so 7 is generated with a pattern and 3 without.
        if (kind % 4 == 3) {
            file.generated = static_cast<std::uint8_t>(1 + in.u8() % GeneratedSizes.size());
            file.fill = in.u8();
            file.pattern = (kind >> 2) % 2 != 0;
        } else {
            file.bytes = in.bytes(in.u16() % (MaxLiteralFile + 1));
        }
    }
    // The low bit says whether an address follows, and the next four bits give its slot. A byte of
    // 7 selects slot 3, and with offset 0x0010 the address is 0x300010. With the low bit clear no
    // offset is read.
    if (const std::uint8_t slot = in.u8(); slot % 2 == 1) {
        plan.corrupt_write = std::uint32_t{(slot >> 1) % 16U} << 20 | in.u16();
    }
    plan.late_replies = decode_reply_faults(in, false);
    return plan;
}

std::vector<std::uint8_t> encode(const Plan& plan) {
    // Decoding takes counts modulo the limit plus one, so a count just over the limit would read
    // back as 0.
    if (plan.words.size() > MaxWords || plan.link_faults.size() > MaxLinkFaults ||
        plan.seeds.size() > MaxSeeds) {
        throw std::invalid_argument("too many entries");
    }
    Writer out;
    out.u8(static_cast<std::uint32_t>(plan.words.size()));
    for (const std::string& word : plan.words) {
        encode_word(out, word);
    }
    out.u8(plan.bus_faults);
    encode_reply_faults(out, plan.withhold, false);
    encode_reply_faults(out, plan.short_replies, true);
    out.u8(plan.failing_erase);
    out.u16(plan.disconnect_after);
    for (std::uint8_t bits : plan.status_xor) {
        out.u8(bits);
    }
    out.u8(static_cast<std::uint32_t>(plan.link_faults.size()));
    for (const LinkFault& fault : plan.link_faults) {
        out.u16(fault.index);
        out.u8(static_cast<std::uint32_t>(fault.kind));
        out.u8(fault.a);
        out.u8(fault.b);
    }
    out.u8(static_cast<std::uint32_t>(plan.seeds.size()));
    for (const SlotSeed& seed : plan.seeds) {
        if (seed.bytes.size() < 3 || seed.bytes.size() > SlotSeedMax) {
            throw std::invalid_argument("a slot seed holds 3 to 32 bytes");
        }
        out.u8(seed.slot);
        // Decoding adds the 3 back, and with it the range checked above just fits.
        out.u8(static_cast<std::uint32_t>(seed.bytes.size() - 3));
        out.bytes(seed.bytes);
    }
    for (const InputFile& file : plan.files) {
        if (file.generated != 0) {
            // Gives 3 or 7; both leave 3 in the low two bits, which is how decoding knows a
            // generated file.
            out.u8(3U | (file.pattern ? 4U : 0U));
            out.u8(file.generated - 1U);
            out.u8(file.fill);
        } else {
            if (file.bytes.size() > MaxLiteralFile) {
                throw std::invalid_argument("literal file too large");
            }
            out.u8(0);
            // The length goes out in full, as the check above keeps it within the modulus used in
            // decoding.
            out.u16(static_cast<std::uint32_t>(file.bytes.size()));
            out.bytes(file.bytes);
        }
    }
    if (plan.corrupt_write) {
        // The low 20 bits are the offset in the slot and the bits above them the slot. 0x300010
        // splits into slot 3 and offset 0x10; 0x310000 has offset 0x10000, which doesn't fit in 16
        // bits, and throws.
        const std::uint32_t offset = *plan.corrupt_write & 0xFFFFF;
        if (offset > 0xFFFF || *plan.corrupt_write > 0xFFFFFF) {
            throw std::invalid_argument("a corrupt write lies in the first 64 KiB of a slot");
        }
        // Shifts bind tighter than |, so slot 3 gives 1 | 6 = 7, the low bit marking that an
        // offset follows.
        out.u8(1U | (*plan.corrupt_write >> 20) << 1);
        out.u16(offset);
    } else {
        out.u8(0);
    }
    if (!plan.late_replies.empty()) {  // an input that ends here has none
        encode_reply_faults(out, plan.late_replies, false);
    }
    return out.take();
}

}  // namespace tool_fuzz
