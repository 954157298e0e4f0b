// Opening's lines, and the tool's words in them.
#include "cli/opening_lines.h"

#include <string_view>

namespace {

// Only a place or a serial number that missed while other boards are attached leaves the
// library's own line about the bus unsaid.
constexpr char NoBoardFound[] = "No Tovarin found on Bus";

bool boards_attached() {
    std::uint32_t attached = 0;
    return tovarin_list(nullptr, nullptr, nullptr, 0, &attached) == 0;
}

}  // namespace

OpeningLines::OpeningLines(Console& console, tovarin_board* board)
    : console_(console), board_(board) {
    tovarin_set_messages(board_, hear, this);
}

OpeningLines::~OpeningLines() {
    for (const auto& [level, line] : held_) {
        board_message(&console_, level, line.c_str());
    }
    tovarin_set_messages(board_, board_message, &console_);
}

void OpeningLines::hear(void* user, int level, const char* line) {
    OpeningLines& opening = *static_cast<OpeningLines*>(user);
    // The failure is recorded before its line is said.
    if (opening.held_.empty() &&
        (level != TOVARIN_LEVEL_ERROR || tovarin_error_code(opening.board_) == 0)) {
        board_message(&opening.console_, level, line);
        return;
    }
    opening.held_.emplace_back(level, line);
}

void OpeningLines::report_failure(ActionFailure& failure, bool chosen, bool connecting) {
    const int code = tovarin_error_code(board_);
    const bool missed = code == TOVARIN_E_NO_BOARD && chosen && boards_attached();
    std::string_view words;
    if (code == TOVARIN_E_SEVERAL_BOARDS) {
        words = "; choose one with --device";
    } else if (code == TOVARIN_E_NO_PERMISSION) {
        words = " (see tovarctl(1))";
    } else if (missed && connecting) {
        words = "; `tovarctl --list` shows the attached boards";
    }
    if (!held_.empty() && held_.front().second == tovarin_error_line(board_)) {
        held_.front().second += words;
        failure.note(tovarin_error_name(code), held_.front().second);
    }
    for (const auto& [level, line] : held_) {
        board_message(&console_, level, line.c_str());
    }
    held_.clear();
    if (missed) {
        console_.error_line(NoBoardFound);
    }
}
