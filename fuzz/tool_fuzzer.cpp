// The whole tool, in-process, on fuzzed command lines, input files, flash contents and
// faults of the board and of the link, against the board model on the fake bus.
//
// Besides the sanitizers, each run checks what must hold whatever the input:
//  - the exit status is 0, 1 or -1;
//  - a run that ends normally has released the device and the library;
//  - no library context or device handle is left over or closed twice, no descriptor leaks;
//  - no flash byte changes outside the slots that the command line names for programming;
//  - the board records no protocol violation that the injected faults cannot explain;
//  - a file that a read action names is either as it was before the run, or holds exactly the
//    bytes of one range that the run announced for it, as the board holds them; in a run
//    that exits 0 it holds those of the last such range; what a failed read kept beside it
//    ("<name>.partial") is the start of that range; a slot image that --makeslot wrote holds
//    whole sectors; no temporary file is left behind;
//  - with --verify, a byte that a write stored wrong never ends a fault-free run with 0.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_on_fake_bus.h"
#include "cli/console_reports.h"
#include "cli/driver.h"
#include "cli/option_table.h"
#include "fake_libusb.h"
#include "fresh_process.h"
#include "fuzz_input.h"
#include "protocol/commands.h"
#include "protocol/packet.h"
#include "temp_dir.h"
#include "tovarin_board.h"
#include "virtual_clock.h"

namespace {

using tool_fuzz::LinkFault;
using tool_fuzz::LinkFaultKind;
using tool_fuzz::Plan;

constexpr std::uint32_t SlotBytes = tovarin_emu::SlotBytes;
constexpr std::uint32_t Slots = tovarin_emu::FlashBytes / SlotBytes;

// Enough for one whole-slot read (65,536 transfers) and the rest of a short command line; a
// longer run finds the board gone, which keeps every input to a few dozen milliseconds.
constexpr std::size_t TransferBudget = 80'000;

constexpr std::array<int, 8> ErrorCodes{
    LIBUSB_ERROR_TIMEOUT,  LIBUSB_ERROR_NO_DEVICE,   LIBUSB_ERROR_IO,    LIBUSB_ERROR_PIPE,
    LIBUSB_ERROR_OVERFLOW, LIBUSB_ERROR_INTERRUPTED, LIBUSB_ERROR_OTHER, LIBUSB_ERROR_NO_MEM};

struct Sandbox {
    std::string dir;              // the runs' working directory, holding the input files
    int home = -1;                // the fuzzer's own working directory
    std::FILE* report = nullptr;  // the real standard error, for broken invariants
};
Sandbox sandbox;

std::string describe(const Plan& plan) {
    std::string line = "tovarctl";
    for (const std::string& word : plan.words) {
        line += " '";
        for (char c : word) {
            if (std::isprint(static_cast<unsigned char>(c)) != 0) {
                line += c;
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
                line += escaped;
            }
        }
        line += "'";
    }
    return line;
}

[[noreturn]] void broken(const Plan& plan, const std::string& what) {
    std::fprintf(sandbox.report, "tool_fuzzer: %s\n  on: %s\n", what.c_str(),
                 describe(plan).c_str());
    std::fflush(sandbox.report);
    __builtin_trap();
}

// What the transfers between the tool and the board suffer: the faults of the input, and the
// board leaving the bus once the budget is spent.
class FaultyLink final : public fake_usb::Device {
  public:
    FaultyLink(fake_usb::Device& board, std::span<const LinkFault> faults,
               std::optional<std::uint32_t> corrupt_write)
        : board_(board), faults_(faults), corrupt_write_(corrupt_write) {
        fake_usb::attach(this);
    }
    ~FaultyLink() override { fake_usb::attach(nullptr); }
    FaultyLink(const FaultyLink&) = delete;
    FaultyLink& operator=(const FaultyLink&) = delete;

    // A packet that the board never saw, or a reply that it still holds after the tool gave
    // up on it or took something else for it.
    bool packet_lost() const { return packet_lost_; }
    bool reply_left() const { return reply_left_; }
    // A reply whose bytes the tool had no way to doubt but the board never sent as they are.
    bool data_forged() const { return data_forged_; }
    // How much of the console output had been written when the flash or the RAM last took a
    // packet that may change it: a read announced at or after that point saw the final bytes.
    off_t last_flash_change() const { return last_flash_change_; }
    off_t last_ram_change() const { return last_ram_change_; }
    // A flash write that the board took covered the corrupt-write address.
    bool corrupted_write() const { return corrupted_write_; }

    int out(std::span<const std::uint8_t> data, unsigned int timeout_ms,
            int& transferred) override {
        const LinkFault* fault = nullptr;
        if (const int spent = next(fault); spent != 0) {
            return spent;
        }
        if (fault == nullptr) {
            return deliver(data, timeout_ms, transferred);
        }
        switch (fault->kind) {
            case LinkFaultKind::lose:
            case LinkFaultKind::phantom:
                packet_lost_ = true;
                return error(*fault, timeout_ms);
            case LinkFaultKind::garble:
            case LinkFaultKind::drop:
                break;
        }
        const int result = deliver(data, timeout_ms, transferred);
        return result != 0 ? result : error(*fault, timeout_ms);
    }

    int in(std::span<std::uint8_t> buffer, unsigned int timeout_ms, int& transferred) override {
        const LinkFault* fault = nullptr;
        if (const int spent = next(fault); spent != 0) {
            return spent;
        }
        if (fault == nullptr) {
            return board_.in(buffer, timeout_ms, transferred);
        }
        switch (fault->kind) {
            case LinkFaultKind::lose:
                reply_left_ = true;
                return error(*fault, timeout_ms);
            case LinkFaultKind::phantom:
                reply_left_ = true;
                transferred = static_cast<int>(fault->a % (buffer.size() + 1));
                data_forged_ = data_forged_ || transferred == static_cast<int>(buffer.size());
                return 0;
            case LinkFaultKind::garble: {
                const int result = board_.in(buffer, timeout_ms, transferred);
                if (result == 0 && transferred > 0) {
                    buffer[fault->b % static_cast<unsigned>(transferred)] ^=
                        fault->a == 0 ? 0xFF : fault->a;
                    data_forged_ = true;
                }
                return result;
            }
            case LinkFaultKind::drop: {
                const int result = board_.in(buffer, timeout_ms, transferred);
                transferred = 0;
                return result != 0 ? result : error(*fault, timeout_ms);
            }
        }
        return LIBUSB_ERROR_OTHER;
    }

  private:
    int deliver(std::span<const std::uint8_t> data, unsigned int timeout_ms, int& transferred) {
        const std::uint8_t opcode = data.empty() ? 0 : data[0];
        if (opcode == CMD_FLASH_WRITE || opcode == CMD_FLASH_ERASE_SECTOR) {
            last_flash_change_ = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        } else if (opcode == CMD_MEM_WRITE_DATA) {
            last_ram_change_ = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        }
        const int result = board_.out(data, timeout_ms, transferred);
        if (result == 0) {
            follow_write_pointer(data);
        }
        return result;
    }

    // Where the board's write pointer stands, as far as the packets it took tell; exact as
    // long as no fault touches the run.
    void follow_write_pointer(std::span<const std::uint8_t> packet) {
        if (!corrupt_write_ || packet.size() < 6) {
            return;
        }
        if (packet[0] == CMD_FLASH_SET_WRITE_ADDR) {
            write_pointer_ = std::uint32_t{packet[2]} | std::uint32_t{packet[3]} << 8 |
                             std::uint32_t{packet[4]} << 16 | std::uint32_t{packet[5]} << 24;
        } else if (packet[0] == CMD_FLASH_WRITE) {
            if (*corrupt_write_ - write_pointer_ < PacketPayloadSize) {
                corrupted_write_ = true;
            }
            write_pointer_ += PacketPayloadSize;
        }
    }

    // Counts the transfer; non-zero when the budget is spent (the board has left the bus).
    int next(const LinkFault*& fault) {
        const std::size_t index = transfers_++;
        if (index >= TransferBudget) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        for (const LinkFault& candidate : faults_) {
            if (candidate.index == index) {
                fault = &candidate;
                break;
            }
        }
        return 0;
    }

    static int error(const LinkFault& fault, unsigned int timeout_ms) {
        const int code = ErrorCodes[fault.a % ErrorCodes.size()];
        if (code == LIBUSB_ERROR_TIMEOUT) {
            virtual_clock::advance(timeout_ms);
        }
        return code;
    }

    fake_usb::Device& board_;
    std::span<const LinkFault> faults_;
    std::optional<std::uint32_t> corrupt_write_;
    std::size_t transfers_ = 0;
    bool packet_lost_ = false;
    bool reply_left_ = false;
    bool data_forged_ = false;
    off_t last_flash_change_ = -1;
    off_t last_ram_change_ = -1;
    std::uint32_t write_pointer_ = 0;
    bool corrupted_write_ = false;
};

tovarin_emu::Faults board_faults(const Plan& plan) {
    tovarin_emu::Faults faults;
    for (const tool_fuzz::ReplyFault& fault : plan.withhold) {
        faults.withhold.push_back({tool_fuzz::ReplyOpcodes[fault.opcode], fault.nth});
    }
    for (const tool_fuzz::ReplyFault& fault : plan.short_replies) {
        faults.short_replies.push_back(
            {tool_fuzz::ReplyOpcodes[fault.opcode], fault.nth, fault.length});
    }
    for (const tool_fuzz::ReplyFault& fault : plan.late_replies) {
        faults.late_replies.push_back({tool_fuzz::ReplyOpcodes[fault.opcode], fault.nth});
    }
    faults.failing_erase = plan.failing_erase;
    faults.corrupt_write = plan.corrupt_write;
    faults.disconnect_after = plan.disconnect_after;
    faults.absent = (plan.bus_faults & tool_fuzz::bus_absent) != 0;
    faults.refuse_claim = (plan.bus_faults & tool_fuzz::bus_refuse_claim) != 0;
    faults.kernel_driver_bound = (plan.bus_faults & tool_fuzz::bus_kernel_driver) != 0;
    faults.deny_access = (plan.bus_faults & tool_fuzz::bus_deny_access) != 0;
    return faults;
}

tovarin_emu::BoardConfig board_config(const Plan& plan) {
    tovarin_emu::BoardConfig config;
    for (std::size_t i = 0; i < plan.status_xor.size(); ++i) {
        config.status[i] ^= plan.status_xor[i];
    }
    return config;
}

void script_library_faults(std::uint8_t bus_faults) {
    fake_usb::Script& script = fake_usb::script();
    if ((bus_faults & tool_fuzz::bus_init_fails) != 0) {
        script.init_result = LIBUSB_ERROR_OTHER;
    }
    script.get_device_null = (bus_faults & tool_fuzz::bus_no_device) != 0;
    if ((bus_faults & tool_fuzz::bus_descriptor_fails) != 0) {
        script.descriptor_result = LIBUSB_ERROR_IO;
    }
    if ((bus_faults & tool_fuzz::bus_release_fails) != 0) {
        script.release_result = LIBUSB_ERROR_NO_DEVICE;
    }
}

// The first bytes of every slot before the run; the rest of the flash is erased.
using SlotHeads = std::array<std::array<std::uint8_t, tool_fuzz::SlotSeedMax>, Slots>;

SlotHeads slot_heads(const Plan& plan) {
    SlotHeads heads;
    for (auto& head : heads) {
        head.fill(0xFF);
    }
    for (const tool_fuzz::SlotSeed& seed : plan.seeds) {
        std::copy(seed.bytes.begin(), seed.bytes.end(), heads[seed.slot % Slots].begin());
    }
    return heads;
}

void seed_flash(tovarin_emu::Board& board, const SlotHeads& heads) {
    const std::span<std::uint8_t> flash = board.flash();
    for (std::uint32_t slot = 0; slot < Slots; ++slot) {
        std::copy(heads[slot].begin(), heads[slot].end(), flash.begin() + slot * SlotBytes);
    }
}

// Every value the tool may read from a slot word: C's strtoul with base 0 in 32 bits. A
// negative number too large for 32 bits may saturate before or after the negation.
std::vector<std::uint64_t> number_readings(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    unsigned base = 10;
    if (text.substr(at, 2) == "0x" || text.substr(at, 2) == "0X") {
        base = 16;
        at += 2;
    } else if (text.substr(at, 1) == "0") {
        base = 8;
    }
    std::uint64_t value = 0;
    bool saturated = false;
    for (; at < text.size(); ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        const unsigned digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? unsigned(c - '0')
                               : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                                      : 99;
        if (digit >= base) {
            break;
        }
        value = value * base + digit;
        if (value > 0xFFFFFFFFULL) {
            saturated = true;
            value = 0xFFFFFFFFULL;
        }
    }
    const std::uint64_t negated = (0x100000000ULL - value) & 0xFFFFFFFFULL;
    if (saturated) {
        return negative ? std::vector<std::uint64_t>{value, negated}
                        : std::vector<std::uint64_t>{value};
    }
    return {negative ? negated : value};
}

// Whether the first-pass option `name` is in force: it stands in the leading run of first-pass
// options, which ends at the first word that is not one (or an argument of one).
bool in_leading_run(const std::vector<std::string>& words, std::string_view name) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Option* option = find_option(words[i]);
        if (option == nullptr || option->pass != Pass::first) {
            return false;
        }
        if (words[i] == name) {
            return true;
        }
        i += option->kinds.size();
    }
    return false;
}

// Whether some option on the line writes a file it names: one with an output argument.
bool writes_files(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        const Option* option = find_option(word);
        return option != nullptr && std::find(option->kinds.begin(), option->kinds.end(),
                                              ArgumentKind::output) != option->kinds.end();
    });
}

struct ProgrammableRange {
    bool whole_flash = false;
    std::array<bool, Slots> slots{};
};

// A superset of what the run may program: every slot word behind a programming option,
// wherever the option word stands and whether or not the option ran.
ProgrammableRange programmable(const std::vector<std::string>& words) {
    ProgrammableRange range;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--flashimage") {
            range.whole_flash = true;
        }
        if ((words[i] == "--flashslot" || words[i] == "--flashrbf" || words[i] == "--eraseslot") &&
            i + 1 < words.size()) {
            for (std::uint64_t slot : number_readings(words[i + 1])) {
                if (slot < Slots) {
                    range.slots[slot] = true;
                }
            }
        }
    }
    return range;
}

void check_flash(const Plan& plan, const tovarin_emu::Board& board, const SlotHeads& heads) {
    // Only these two commands change the model's flash.
    if (board.count(CMD_FLASH_WRITE) == 0 && board.count(CMD_FLASH_ERASE_SECTOR) == 0) {
        return;
    }
    const ProgrammableRange range = programmable(plan.words);
    if (range.whole_flash) {
        return;
    }
    static const std::vector<std::uint8_t> erased(SlotBytes, 0xFF);
    const std::span<const std::uint8_t> flash = board.flash();
    for (std::uint32_t slot = 0; slot < Slots; ++slot) {
        if (range.slots[slot]) {
            continue;
        }
        const std::uint8_t* at = flash.data() + slot * SlotBytes;
        const std::size_t head = heads[slot].size();
        if (std::memcmp(at, heads[slot].data(), head) != 0 ||
            std::memcmp(at + head, erased.data(), SlotBytes - head) != 0) {
            broken(plan, "flash of slot " + std::to_string(slot) +
                             " changed, but no programming option names it");
        }
    }
}

// Which violations an injected fault can explain: a packet the board never saw leaves it
// without the status request, the flash access or the memory-write begin that the tool sent;
// a reply that a failed or faked read left on the board is still there at the next packet.
// Withheld, short, corrupted or dropped replies, a failing erase and a disconnect explain none.
void check_protocol(const Plan& plan, const tovarin_emu::Board& board, const FaultyLink& link) {
    for (const std::string& violation : board.violations()) {
        bool explained = false;
        if (violation.find("never read") != std::string::npos) {
            explained = link.reply_left();
        } else if (violation.find("refused") != std::string::npos ||
                   violation.find("without") != std::string::npos) {
            explained = link.packet_lost();
        }
        if (!explained) {
            broken(plan, "protocol violation: " + violation);
        }
    }
}

// ---- Output files ----

// What the run announced for an output file: a read, "getting '<name>' (<count> bytes from
// <address>.)...", or a slot image built from files, "wrote the slot image of '<core>' to
// '<name>' (<count> bytes)"; under --json, the action objects that name the file.
struct Announcement {
    std::size_t at = 0;  // where the line begins in the console output
    std::uint32_t count = 0;
    std::uint32_t address = 0;
    bool flash = false;  // its progress label or option says so; otherwise RAM
    bool made = false;   // a slot image, not the board's bytes
};

std::string console_output() {
    std::fflush(stdout);
    const off_t size = lseek(STDOUT_FILENO, 0, SEEK_END);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (!text.empty() && pread(STDOUT_FILENO, text.data(), text.size(), 0) < 0) {
        std::abort();
    }
    return text;
}

void clear_console_output() {
    std::fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
        std::abort();
    }
}

bool at_line_start(const std::string& out, std::size_t at) {
    return at == 0 || out[at - 1] == '\n' || out[at - 1] == '.';
}

// Every announcement of `name`, in order. Only a whole line in the announcement's form counts,
// which a hex dump's 16 characters cannot fake.
std::vector<Announcement> text_announcements(const std::string& out, const std::string& name) {
    std::vector<Announcement> found;
    const std::string head = "getting '" + name + "' (";
    for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        if (!at_line_start(out, at)) {
            continue;
        }
        int count = 0;
        unsigned address = 0;
        int used = 0;
        const std::string rest = out.substr(at + head.size(), 48);
        if (std::sscanf(rest.c_str(), "%d bytes from %8x.)...\n%n", &count, &address, &used) != 2 ||
            used == 0 || count < 0) {
            continue;
        }
        const std::size_t label = out.find("\rReading", at);
        const bool flash =
            label != std::string::npos && out.compare(label, 15, "\rReading Flash:") == 0;
        found.push_back({at, static_cast<std::uint32_t>(count), address, flash});
    }
    const std::string made = "' to '" + name + "' (";
    const std::string made_head = "wrote the slot image of '";
    for (std::size_t at = out.find(made); at != std::string::npos; at = out.find(made, at + 1)) {
        const std::size_t newline = out.rfind('\n', at);
        const std::size_t line = newline == std::string::npos ? 0 : newline + 1;
        unsigned count = 0;
        int used = 0;
        const std::string rest = out.substr(at + made.size(), 24);
        if (out.compare(line, made_head.size(), made_head) != 0 ||
            std::sscanf(rest.c_str(), "%u bytes)\n%n", &count, &used) != 1 || used == 0) {
            continue;
        }
        found.push_back({line, count, 0, false, true});
    }
    return found;
}

// Under --json: the action objects whose file is `name`. A failed read names no count of its
// own ("bytes" is what reached the file): its range is taken to run on to the end.
std::vector<Announcement> json_announcements(const std::string& out, const std::string& name) {
    std::vector<Announcement> found;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const nlohmann::json object =
            nlohmann::json::parse(out.substr(at, end - at), nullptr, false);
        if (object.is_object() && object.value("event", "") == "action" &&
            object.value("file", "") == name && object.contains("bytes")) {
            const std::string option = object.value("option", "");
            const bool ok = object.value("ok", false);
            const auto count = object.value("bytes", 0U);
            if (option == "--makeslot") {
                found.push_back({at, count, 0, false, true});
            } else {
                found.push_back({at, ok ? count : 0xFFFFFFFFU, object.value("address", 0U),
                                 option != "--readmem"});
            }
        }
        at = end + 1;
    }
    return found;
}

std::vector<Announcement> announcements(const std::string& out, const std::string& name,
                                        bool json) {
    std::vector<Announcement> found =
        json ? json_announcements(out, name) : text_announcements(out, name);
    std::sort(found.begin(), found.end(),
              [](const Announcement& a, const Announcement& b) { return a.at < b.at; });
    return found;
}

std::optional<std::vector<std::uint8_t>> file_contents(const std::string& name) {
    const int file = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::vector<std::uint8_t>> contents;
    if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
        contents.emplace(static_cast<std::size_t>(info.st_size));
        if (pread(file, contents->data(), contents->size(), 0) !=
            static_cast<ssize_t>(contents->size())) {
            contents.reset();
        }
    }
    close(file);
    return contents;
}

// The words that may name an output file: every word, where the plan has an action that
// writes one.
std::set<std::string> output_candidates(const std::vector<std::string>& words) {
    std::set<std::string> names;
    if (writes_files(words)) {
        for (const std::string& word : words) {
            if (!word.empty() && word.find('/') == std::string::npos && word != "." &&
                word != ".." && word != tool_fuzz::DirectoryName) {
                names.insert(word);
            }
        }
    }
    return names;
}

using FileSnapshot = std::map<std::string, std::optional<std::vector<std::uint8_t>>>;

FileSnapshot snapshot_files(const std::set<std::string>& names) {
    FileSnapshot files;
    for (const std::string& name : names) {
        files[name] = file_contents(name);
    }
    return files;
}

// Whether `bytes` are the board's at the announced range, from its start.
bool board_holds(tovarin_emu::Board& board, const Announcement& read,
                 std::span<const std::uint8_t> bytes) {
    const std::span<const std::uint8_t> memory = read.flash ? board.flash() : board.ram();
    const std::size_t mask = memory.size() - 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != memory[(read.address + i) & mask]) {
            return false;
        }
    }
    return true;
}

// A slot image holds whole sectors of a slot; what they hold is checked against independent
// expectations by the tests, not here.
bool plausible_slot_image(std::span<const std::uint8_t> bytes) {
    return !bytes.empty() && bytes.size() % tovarin_emu::SectorBytes == 0 &&
           bytes.size() <= SlotBytes;
}

void check_output_files(const Plan& plan, int status, tovarin_emu::Board& board,
                        const FaultyLink& link, const FileSnapshot& before) {
    const std::string out = console_output();
    const bool json = in_leading_run(plan.words, "--json");
    // A range can be checked against the board only if nothing changed it after the read
    // began, and no reply was forged on the way.
    const auto checkable = [&](const Announcement& read) {
        const off_t changed = read.flash ? link.last_flash_change() : link.last_ram_change();
        return !link.data_forged() && changed <= static_cast<off_t>(read.at);
    };
    // Whether `bytes` can be what the announced action left.
    const auto holds = [&](const Announcement& read, std::span<const std::uint8_t> bytes) {
        if (read.made) {
            return plausible_slot_image(bytes);
        }
        return !checkable(read) || board_holds(board, read, bytes);
    };
    // With the standard output as an output file, the announcements go to the error stream.
    const bool announced = std::find(plan.words.begin(), plan.words.end(), "-") == plan.words.end();
    for (const auto& [name, old] : announced ? before : FileSnapshot{}) {
        const std::vector<Announcement> reads = announcements(out, name, json);
        const auto now = file_contents(name);
        if (reads.empty()) {
            if (now != old) {
                broken(plan, "'" + name + "' changed, but no read of it was announced");
            }
            continue;
        }
        if (now != old) {
            if (!now) {
                broken(plan, "'" + name + "' is gone after a read of it");
            }
            const bool explained = std::any_of(reads.begin(), reads.end(), [&](const auto& read) {
                return now->size() == read.count && holds(read, *now);
            });
            if (!explained) {
                broken(plan, "'" + name + "' changed (" + std::to_string(now->size()) +
                                 " bytes), but holds nothing announced for it");
            }
        }
        if (status == 0) {
            const Announcement& last = reads.back();
            if (!now || now->size() != last.count || !holds(last, *now)) {
                broken(plan, "the run exited 0, but '" + name +
                                 "' does not hold the board's bytes of its last read");
            }
        }
        if (const auto partial = file_contents(name + ".partial"); partial) {
            // Only a read keeps what it got; a slot image is written whole or not at all.
            const auto last = std::find_if(reads.rbegin(), reads.rend(),
                                           [](const Announcement& read) { return !read.made; });
            if (last == reads.rend() || partial->size() > last->count || !holds(*last, *partial)) {
                broken(plan, "'" + name + ".partial' is not the start of its last read");
            }
        }
    }
    // Nothing but the inputs, the directory, the named files and what failed reads kept.
    std::set<std::string> allowed(plan.words.begin(), plan.words.end());
    for (const std::string& word : plan.words) {
        allowed.insert(word + ".partial");
    }
    allowed.insert(tool_fuzz::InputFileNames.begin(), tool_fuzz::InputFileNames.end());
    allowed.insert(tool_fuzz::DirectoryName);
    if (DIR* listing = opendir(sandbox.dir.c_str()); listing != nullptr) {
        while (const dirent* entry = readdir(listing)) {
            const std::string entry_name = entry->d_name;
            if (entry_name != "." && entry_name != ".." && allowed.count(entry_name) == 0) {
                closedir(listing);
                broken(plan, "the run left '" + entry_name + "' behind");
            }
        }
        closedir(listing);
    }
}

// No fault but the corrupt write: every packet reached the board and every reply the tool.
bool only_corruption(const Plan& plan) {
    return plan.bus_faults == 0 && plan.withhold.empty() && plan.short_replies.empty() &&
           plan.late_replies.empty() && plan.failing_erase == 0 && plan.disconnect_after == 0 &&
           plan.link_faults.empty();
}

// A write that stored a wrong byte must fail the action that made it when --verify is on: the
// action reads its whole erased range back, and an erased byte written with its bits inverted
// can never read as what was sent.
void check_verification(const Plan& plan, const FaultyLink& link, int status) {
    if (status == 0 && link.corrupted_write() && in_leading_run(plan.words, "--verify") &&
        only_corruption(plan)) {
        broken(plan, "a byte programmed wrong passed --verify");
    }
}

int open_descriptors() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        return -1;
    }
    int count = 0;
    while (readdir(listing) != nullptr) {
        ++count;
    }
    closedir(listing);
    return count;
}

// The input files as last written. Rewriting a 1 MiB file every run would cost more than most
// runs; a file is kept while the plan has the same one and no run could have written it.
struct WrittenFile {
    tool_fuzz::InputFile file;
    bool intact = false;
};
std::array<WrittenFile, tool_fuzz::InputFileNames.size()> written;

// The tool writes only files named on its command line behind these options.
void forget_overwritable_files(const std::vector<std::string>& words) {
    const bool writes = writes_files(words);
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (writes &&
            std::find(words.begin(), words.end(), tool_fuzz::InputFileNames[i]) != words.end()) {
            written[i].intact = false;
        }
    }
}

// Only the input files and the directory, as the plan has them.
void prepare_directory(const Plan& plan) {
    const int dir = open(sandbox.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        std::perror("tool_fuzzer: sandbox");
        std::abort();
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        written[i].intact = written[i].intact && written[i].file == plan.files[i];
    }
    if (DIR* listing = fdopendir(dup(dir)); listing != nullptr) {
        while (const dirent* entry = readdir(listing)) {
            const std::string_view name = entry->d_name;
            const auto input =
                std::find(tool_fuzz::InputFileNames.begin(), tool_fuzz::InputFileNames.end(), name);
            const bool keep = input != tool_fuzz::InputFileNames.end() &&
                              written[input - tool_fuzz::InputFileNames.begin()].intact;
            if (name != "." && name != ".." && name != tool_fuzz::DirectoryName && !keep) {
                unlinkat(dir, entry->d_name, 0);
            }
        }
        closedir(listing);
    }
    mkdirat(dir, tool_fuzz::DirectoryName, 0700);
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (written[i].intact) {
            continue;
        }
        const std::vector<std::uint8_t> contents = plan.files[i].contents();
        const int file = openat(dir, tool_fuzz::InputFileNames[i],
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0 || write(file, contents.data(), contents.size()) !=
                            static_cast<ssize_t>(contents.size())) {
            std::perror("tool_fuzzer: input file");
            std::abort();
        }
        close(file);
        written[i] = {plan.files[i], true};
    }
    close(dir);
}

// Under AddressSanitizer each fresh 32 MiB mapping costs tens of milliseconds of shadow
// poisoning, several times a whole run: the tool is lent the same two heap blocks every
// run, handed back as zero pages after it, as fresh ones are.
struct LentBuffers {
    std::uint8_t* file = nullptr;
    std::uint8_t* image = nullptr;
};
LentBuffers lent_buffers;

void zero_pages(void* bytes, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t end = begin + size;
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    if (first >= last) {
        std::memset(bytes, 0, size);
        return;
    }
    std::memset(bytes, 0, first - begin);
    std::memset(reinterpret_cast<void*>(last), 0, end - last);
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(reinterpret_cast<void*>(first), 0, last - first);
    }
}

int run_tool(const std::vector<std::string>& words) {
    // File names are relative to the sandbox; the fuzzer's own files are not.
    if (chdir(sandbox.dir.c_str()) != 0) {
        std::abort();
    }
    const int status =
        call_tovarctl(words, TransferBuffer(lent_buffers.file, TransferBuffer::extent),
                      TransferBuffer(lent_buffers.image, TransferBuffer::extent));
    zero_pages(lent_buffers.file, TransferBuffer::extent);
    zero_pages(lent_buffers.image, TransferBuffer::extent);
    std::fflush(stdout);
    if (fchdir(sandbox.home) != 0) {
        std::abort();
    }
    return status;
}

void run(const Plan& plan) {
    prepare_directory(plan);
    FreshProcess process;
    fake_usb::record_calls(false);
    const int descriptors = open_descriptors();
    const SlotHeads heads = slot_heads(plan);

    tovarin_emu::Board& board = process.plug_board(board_config(plan), board_faults(plan));
    script_library_faults(plan.bus_faults);
    seed_flash(board, heads);
    FaultyLink link(process.bus(), plan.link_faults, plan.corrupt_write);

    if (chdir(sandbox.dir.c_str()) != 0) {
        std::abort();
    }
    const FileSnapshot files_before = snapshot_files(output_candidates(plan.words));
    clear_console_output();
    const int status = run_tool(plan.words);
    forget_overwritable_files(plan.words);
    const bool released = board_left_open() == nullptr && fake_usb::open_handles() == 0 &&
                          fake_usb::open_contexts() == 0;
    release_connection();

    if (status != 0 && status != 1 && status != -1) {
        broken(plan, "exit status " + std::to_string(status));
    }
    if (status != -1 && !released) {
        broken(plan, "the run ended normally but left the device or the library open");
    }
    if (fake_usb::open_handles() != 0 || fake_usb::open_contexts() != 0) {
        broken(plan, "device handles " + std::to_string(fake_usb::open_handles()) +
                         ", library contexts " + std::to_string(fake_usb::open_contexts()) +
                         " after the end of the run");
    }
    if (open_descriptors() != descriptors) {
        broken(plan, "the run left a file descriptor open");
    }
    check_flash(plan, board, heads);
    check_protocol(plan, board, link);
    check_verification(plan, link, status);
    if (chdir(sandbox.dir.c_str()) != 0) {
        std::abort();
    }
    check_output_files(plan, status, board, link, files_before);
    if (fchdir(sandbox.home) != 0) {
        std::abort();
    }
}

// The runs change directory: a crash found during a run would be written into the sandbox
// unless libFuzzer's artifact paths are absolute. They are made so, and given by default.
void absolute_artifact_paths(int* argc, char*** argv) {
    static std::vector<std::string> rewritten;
    static std::vector<char*> arguments;
    const std::string cwd = std::filesystem::current_path().string();
    const std::span<char*> given(*argv, static_cast<std::size_t>(*argc));
    rewritten.assign(given.begin(), given.end());
    bool named = false;
    for (std::string& argument : rewritten) {
        for (const std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            if (argument.starts_with(flag)) {
                named = true;
                if (argument.size() == flag.size() || argument[flag.size()] != '/') {
                    argument.insert(flag.size(), cwd + "/");
                }
            }
        }
    }
    if (!named) {
        rewritten.insert(rewritten.begin() + 1, "-artifact_prefix=" + cwd + "/");
    }
    arguments.clear();
    for (std::string& argument : rewritten) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    *argc = static_cast<int>(rewritten.size());
    *argv = arguments.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    absolute_artifact_paths(argc, argv);

    lent_buffers.file = static_cast<std::uint8_t*>(std::calloc(TransferBuffer::extent, 1));
    lent_buffers.image = static_cast<std::uint8_t*>(std::calloc(TransferBuffer::extent, 1));
    if (lent_buffers.file == nullptr || lent_buffers.image == nullptr) {
        std::abort();
    }

    static const TempDir dir("tool_fuzzer");  // removed at exit
    sandbox.dir = std::filesystem::absolute(dir.path()).string();
    sandbox.home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    // The tool's console output goes to memory, where the checks read its announcements.
    // libFuzzer and the sanitizers keep the real standard error: they write to the
    // descriptor, the tool through the `stderr` stream, which glibc lets a program point
    // elsewhere.
    const int console = memfd_create("tool_fuzzer-stdout", MFD_CLOEXEC);
    if (console < 0 || dup2(console, STDOUT_FILENO) < 0) {
        std::perror("tool_fuzzer: console");
        std::abort();
    }
    close(console);
    sandbox.report = stderr;
    stderr = std::fopen("/dev/null", "w");
    if (stderr == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(tool_fuzz::decode({data, size}));
    return 0;
}
