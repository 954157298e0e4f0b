// What must hold after every run, whatever the input.
#include "invariants.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "command_line_model.h"
#include "fake_libusb.h"
#include "fresh_process.h"
#include "protocol/commands.h"

namespace tool_fuzz {
namespace {

using tovarin_emu::SectorBytes;
using tovarin_emu::SlotBytes;

std::string describe(const std::vector<std::string>& words) {
    std::string line = "tovarctl";
    for (const std::string& word : words) {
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

// No fault but the corrupt write: every packet reached the board and every reply the tool.
bool only_corruption(const Plan& plan) {
    return plan.bus_faults == 0 && plan.withhold.empty() && plan.short_replies.empty() &&
           plan.late_replies.empty() && plan.failing_erase == 0 && plan.disconnect_after == 0 &&
           plan.link_faults.empty();
}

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
    return !bytes.empty() && bytes.size() % SectorBytes == 0 && bytes.size() <= SlotBytes;
}

}  // namespace

void broken(const FinishedRun& run, const std::string& what) {
    std::fprintf(report_stream(), "tool_fuzzer: %s\n  on: %s\n", what.c_str(),
                 describe(run.words).c_str());
    std::fflush(report_stream());
    __builtin_trap();
}

void check_ending(const FinishedRun& run, bool released, int descriptors_before) {
    if (run.status != 0 && run.status != 1 && run.status != -1) {
        broken(run, "exit status " + std::to_string(run.status));
    }
    if (run.status != -1 && !released) {
        broken(run, "the run ended normally but left the device or the library open");
    }
    if (fake_usb::open_handles() != 0 || fake_usb::open_contexts() != 0) {
        broken(run, "device handles " + std::to_string(fake_usb::open_handles()) +
                        ", library contexts " + std::to_string(fake_usb::open_contexts()) +
                        " after the end of the run");
    }
    if (open_descriptors() != descriptors_before) {
        broken(run, "the run left a file descriptor open");
    }
}

void check_flash(const FinishedRun& run, const tovarin_emu::Board& board, const SlotHeads& heads) {
    // Only these two commands change the model's flash.
    if (board.count(CMD_FLASH_WRITE) == 0 && board.count(CMD_FLASH_ERASE_SECTOR) == 0) {
        return;
    }
    const ProgrammableRange range = programmable(run.words);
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
            broken(run, "flash of slot " + std::to_string(slot) +
                            " changed, but no programming option names it");
        }
    }
}

// A packet the board never saw leaves it without the status request, the flash access or the
// memory-write begin that the tool sent; a reply that a failed or faked read left on the board
// is still there at the next packet. Withheld, short, corrupted or dropped replies, a failing
// erase and a disconnect explain none.
void check_protocol(const FinishedRun& run, const tovarin_emu::Board& board,
                    const FaultyLink& link) {
    for (const std::string& violation : board.violations()) {
        bool explained = false;
        if (violation.find("never read") != std::string::npos) {
            explained = link.reply_left();
        } else if (violation.find("refused") != std::string::npos ||
                   violation.find("without") != std::string::npos) {
            explained = link.packet_lost();
        }
        if (!explained) {
            broken(run, "protocol violation: " + violation);
        }
    }
}

// The action reads its whole erased range back, and an erased byte written with its bits
// inverted can never read as what was sent.
void check_verification(const FinishedRun& run, const FaultyLink& link) {
    if (run.status == 0 && link.corrupted_write() && in_leading_run(run.words, "--verify") &&
        only_corruption(run.plan)) {
        broken(run, "a byte programmed wrong passed --verify");
    }
}

void check_output_files(const FinishedRun& run, tovarin_emu::Board& board, const FaultyLink& link,
                        const FileSnapshot& before) {
    const std::string out = console_output();
    const bool json = in_leading_run(run.words, "--json");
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
    const bool announced = std::find(run.words.begin(), run.words.end(), "-") == run.words.end();
    for (const auto& [name, old] : announced ? before : FileSnapshot{}) {
        const std::vector<Announcement> reads = announcements(out, name, json);
        const auto now = file_contents(name);
        if (reads.empty()) {
            if (now != old) {
                broken(run, "'" + name + "' changed, but no read of it was announced");
            }
            continue;
        }
        if (now != old) {
            if (!now) {
                broken(run, "'" + name + "' is gone after a read of it");
            }
            const bool explained = std::any_of(reads.begin(), reads.end(), [&](const auto& read) {
                return now->size() == read.count && holds(read, *now);
            });
            if (!explained) {
                broken(run, "'" + name + "' changed (" + std::to_string(now->size()) +
                                " bytes), but holds nothing announced for it");
            }
        }
        if (run.status == 0) {
            const Announcement& last = reads.back();
            if (!now || now->size() != last.count || !holds(last, *now)) {
                broken(run, "the run exited 0, but '" + name +
                                "' does not hold the board's bytes of its last read");
            }
        }
        if (const auto partial = file_contents(name + ".partial"); partial) {
            // Only a read keeps what it got; a slot image is written whole or not at all.
            const auto last = std::find_if(reads.rbegin(), reads.rend(),
                                           [](const Announcement& read) { return !read.made; });
            if (last == reads.rend() || partial->size() > last->count || !holds(*last, *partial)) {
                broken(run, "'" + name + ".partial' is not the start of its last read");
            }
        }
    }
    // Nothing but the inputs, the directory, the named files and what failed reads kept.
    std::set<std::string> allowed(run.words.begin(), run.words.end());
    for (const std::string& word : run.words) {
        allowed.insert(word + ".partial");
    }
    allowed.insert(InputFileNames.begin(), InputFileNames.end());
    allowed.insert(DirectoryName);
    for (const std::string& name : sandbox_entries()) {
        if (allowed.count(name) == 0) {
            broken(run, "the run left '" + name + "' behind");
        }
    }
}

}  // namespace tool_fuzz
