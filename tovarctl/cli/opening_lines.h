// The lines of opening a board or listing the boards, with the words that are the tool's own:
// the library says what failed, the tool says how to choose a board, where the list is, and
// which page explains the udev rule.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/failure.h"
#include "tovarin.h"

// While it lives, the handle's lines go through it: those before the failure as they come,
// the failure's own and all after it held until the call has returned, when it is known what
// the tool adds. It gives the handle back to board_message when it goes.
class OpeningLines {
  public:
    OpeningLines(Console& console, tovarin_board* board);
    ~OpeningLines();
    OpeningLines(const OpeningLines&) = delete;
    OpeningLines& operator=(const OpeningLines&) = delete;

    // After the call failed: the held lines, the failure's with the tool's words, and the
    // action's failure noted as printed. `chosen`: a device string chose the board;
    // `connecting`: the call opened a board (tovarin_connect) rather than listed them.
    void report_failure(ActionFailure& failure, bool chosen, bool connecting);

  private:
    static void hear(void* user, int level, const char* line);

    Console& console_;
    tovarin_board* board_;
    std::vector<std::pair<int, std::string>> held_;
};
