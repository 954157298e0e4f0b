// What must hold after every run, whatever the input.
#include "invariants.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <span>

#include "command_line_model.h"
#include "fake_libusb.h"
#include "fresh_process.h"
#include "protocol/commands.h"
#include "slot_image_oracle.h"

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

std::string quoted(const std::string& name) {
    return "'" + describe({name}).substr(std::strlen("tovarctl '"));
}

// No fault but the corrupt write: every packet reached the board and every reply the tool.
bool only_corruption(const Plan& plan) {
    return plan.bus_faults == 0 && plan.withhold.empty() && plan.short_replies.empty() &&
           plan.late_replies.empty() && plan.failing_erase == 0 && plan.disconnect_after == 0 &&
           plan.link_faults.empty();
}

bool reads_flash(const ReportedAction& read) {
    return read.option != "--readmem";
}

bool writes_output(const ReportedAction& action) {
    return action.file && writes_file(action.option);
}

// Whether the board's memory still shows what the read got: nothing changed it after the
// read began (the action's line comes after its last packet), and no reply was forged.
bool board_comparable(const FaultyLink& link, const ReportedAction& read) {
    const off_t changed = reads_flash(read) ? link.last_flash_change() : link.last_ram_change();
    return !link.data_forged() && changed <= static_cast<off_t>(read.at);
}

// Whether `bytes` are the board's from the read's address on.
bool board_holds(tovarin_emu::Board& board, const ReportedAction& read,
                 std::span<const std::uint8_t> bytes) {
    const std::span<const std::uint8_t> memory = reads_flash(read) ? board.flash() : board.ram();
    const std::size_t mask = memory.size() - 1;
    const std::uint32_t address = read.address.value_or(0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != memory[(address + i) & mask]) {
            return false;
        }
    }
    return true;
}

// The bytes of an input as the run found them: a regular file of the folder that no action
// wrote.
std::optional<std::vector<std::uint8_t>> unwritten_input(const RunReport& report,
                                                         const FileSnapshot& before,
                                                         const std::string& name) {
    const auto written = std::any_of(report.actions.begin(), report.actions.end(),
                                     [&](const ReportedAction& action) {
                                         return writes_output(action) && *action.file == name;
                                     });
    const auto it = before.find(name);
    if (written || it == before.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Whole sectors of at most a slot, and where both inputs are known, the image that the oracle
// builds from them.
void check_slot_image(const FinishedRun& run, const RunReport& report, const FileSnapshot& before,
                      const ReportedAction& made, std::span<const std::uint8_t> bytes) {
    const std::string& name = *made.file;
    if (bytes.empty() || bytes.size() % SectorBytes != 0 || bytes.size() > SlotBytes) {
        broken(run, quoted(name) + " holds " + std::to_string(bytes.size()) +
                        " bytes, no whole sectors of a slot image");
    }
    const auto core = made.core ? unwritten_input(report, before, *made.core) : std::nullopt;
    const auto rom = made.rom ? unwritten_input(report, before, *made.rom)
                              : std::optional<std::vector<std::uint8_t>>(std::in_place);
    if (!core || !rom) {
        return;
    }
    const std::size_t length = core->size() + 3 + rom->size();
    const std::size_t size = (length + SectorBytes - 1) / SectorBytes * SectorBytes;
    if (!std::ranges::equal(bytes, expected_slot_image(*core, *rom, size))) {
        broken(run, quoted(name) + " is not the slot image of " + quoted(*made.core) +
                        (made.rom ? " and " + quoted(*made.rom) : ""));
    }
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

void check_report(const FinishedRun& run, const RunReport& report) {
    if (!run.json) {
        return;
    }
    // Help is text for people wherever it is asked for.
    const bool help = std::any_of(run.words.begin(), run.words.end(), [](const std::string& word) {
        return word == "--help" || word == "-h";
    });
    if (!report.malformed.empty() && !help) {
        broken(run, "the standard output under --json holds " +
                        quoted(report.malformed.front().substr(0, 80)) +
                        ", no JSON object of an event");
    }
    if (report.end_exit && (*report.end_exit != (run.status & 0xFF) || !report.end_last)) {
        broken(run, "the end object says exit " + std::to_string(*report.end_exit) +
                        (report.end_last ? "" : " and is not last") + ", the run returned " +
                        std::to_string(run.status));
    }
}

void check_early_refusal(const FinishedRun& run, const RunReport& report,
                         const tovarin_emu::Board& board) {
    if (report.end_kind == "file" && (!report.actions.empty() || board.packets_received() != 0)) {
        broken(run, "an input file was refused after " + std::to_string(report.actions.size()) +
                        " actions and " + std::to_string(board.packets_received()) +
                        " packets; nothing may run before it");
    }
    for (auto action = report.actions.begin(); action != report.actions.end(); ++action) {
        if (action->kind != "file" || !action->error) {
            continue;
        }
        // The inputs it names: the file of an action that writes one is its output.
        std::vector<std::string> inputs;
        for (const auto& name : {writes_file(action->option) ? std::nullopt : action->file,
                                 action->core, action->rom}) {
            if (name) {
                inputs.push_back(*name);
            }
        }
        for (const std::string& input : inputs) {
            // The reason line of a failed open names the file.
            if (!action->error->starts_with("tovarctl: '" + input + "': ")) {
                continue;
            }
            const bool written_earlier =
                std::any_of(report.actions.begin(), action, [&](const ReportedAction& earlier) {
                    return writes_output(earlier) && earlier.file == input;
                });
            if (!written_earlier) {
                broken(run, action->option + " could not open its input " + quoted(input) +
                                ", which no earlier action writes; it was not refused first");
            }
        }
    }
}

void check_output_files(const FinishedRun& run, const RunReport& report, tovarin_emu::Board& board,
                        const FaultyLink& link, const FileSnapshot& before) {
    // With "-" among the words the report may be the people's text: only the leftovers count.
    if (!run.json) {
        return;
    }
    for (const auto& [name, old] : before) {
        // A failed action leaves its file as it was; a successful one replaces it whole.
        const ReportedAction* last = nullptr;
        for (const ReportedAction& action : report.actions) {
            if (writes_output(action) && *action.file == name && action.ok) {
                last = &action;
            }
        }
        const auto now = file_contents(name);
        if (last == nullptr) {
            if (now != old) {
                broken(run, quoted(name) + " changed, but no action that writes it succeeded");
            }
            continue;
        }
        if (!now || !last->bytes || now->size() != *last->bytes) {
            broken(run, quoted(name) + " holds " +
                            (now ? std::to_string(now->size()) + " bytes" : "nothing") + ", but " +
                            last->option + " reported " +
                            (last->bytes ? std::to_string(*last->bytes) : "no count"));
        }
        if (last->option == "--makeslot") {
            check_slot_image(run, report, before, *last, *now);
            continue;
        }
        // The count that the read's own meter reached: the size the read was asked for.
        if (last->read_to_end && *last->read_to_end != now->size()) {
            broken(run, quoted(name) + " holds " + std::to_string(now->size()) +
                            " bytes, but its read got " + std::to_string(*last->read_to_end));
        }
        if (board_comparable(link, *last) && !board_holds(board, *last, *now)) {
            broken(run, quoted(name) + " does not hold the board's bytes of its read");
        }
    }
    for (const ReportedAction& read : report.actions) {
        if (!writes_output(read) || !read.partial) {
            continue;
        }
        const auto kept = file_contents(*read.partial);
        if (!kept || !read.bytes || kept->size() != *read.bytes) {
            broken(run, quoted(*read.partial) + " does not hold the " +
                            (read.bytes ? std::to_string(*read.bytes) : "unreported") +
                            " bytes its failed read reported");
        }
        if (board_comparable(link, read) && !board_holds(board, read, *kept)) {
            broken(run, quoted(*read.partial) + " is not the start of its read");
        }
    }
}

void check_leftovers(const FinishedRun& run, const RunReport& report) {
    std::set<std::string> allowed(run.words.begin(), run.words.end());
    allowed.insert(InputFileNames.begin(), InputFileNames.end());
    allowed.insert(DirectoryName);
    if (run.json) {
        for (const ReportedAction& action : report.actions) {
            if (action.partial) {
                allowed.insert(*action.partial);
            }
            // A slot image that could not be written whole is kept, too, though unreported.
            if (action.option == "--makeslot" && action.file && !action.ok) {
                allowed.insert(*action.file + ".partial");
            }
        }
    } else {
        for (const std::string& word : run.words) {
            allowed.insert(word + ".partial");
        }
    }
    for (const std::string& name : sandbox_entries()) {
        if (allowed.count(name) == 0) {
            broken(run, "the run left " + quoted(name) + " behind");
        }
    }
}

}  // namespace tool_fuzz
