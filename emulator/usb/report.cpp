// The summary of a run that --report writes.

#include "report.h"

#include <cstdio>
#include <string_view>

namespace tovarin_emu {

// Turns the board's counters and the caller's list of unfired faults into plain text, one fact per
// line. Opcodes come first in ascending order, then the four totals, the violations and the
// unfired faults. An opcode that never occurred gets no line, so a run without traffic still
// yields the totals, with packets 0.
std::string report_text(const Board& board, std::uint32_t kernel_driver_detaches,
                        std::uint32_t interface_releases, const std::vector<std::string>& unfired) {
    std::string text;
    char line[96];
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 0xFF to 0 and
    // the loop would never end.
    for (unsigned opcode = 0; opcode <= 0xFF; ++opcode) {
        const std::uint64_t count = board.count(static_cast<std::uint8_t>(opcode));
        if (count != 0) {
            const std::string_view name = opcode_name(static_cast<std::uint8_t>(opcode));
            // The %s reads up to a terminating null, so opcode_name must return views of
            // null-terminated text.
            std::snprintf(line, sizeof line, "0x%02x %s%s %llu\n", opcode,
                          name == "UNKNOWN" ? "" : "CMD_",
                          name == "UNKNOWN" ? "unknown" : name.data(),
                          static_cast<unsigned long long>(count));
            text += line;
        }
    }
    std::snprintf(
        line, sizeof line,
        "packets %llu\nkernel-driver-detaches %u\ninterface-releases %u\nviolations %zu\n",
        static_cast<unsigned long long>(board.packets_received()),
        static_cast<unsigned>(kernel_driver_detaches), static_cast<unsigned>(interface_releases),
        board.violations().size());
    text += line;
    for (const std::string& violation : board.violations()) {
        text += violation;
        text += '\n';
    }
    for (const std::string& fault : unfired) {
        text += "unfired " + fault + "\n";
    }
    return text;
}

}  // namespace tovarin_emu
