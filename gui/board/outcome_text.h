// What an operation's outcome tells a person: what happened, and what to do next.
#pragma once

#include <QString>

#include "board/board_session.h"

struct OutcomeText {
    QString headline;  // what happened, in a sentence
    QString advice;    // what to do now; empty when nothing needs doing
};

OutcomeText describe_outcome(const Outcome& outcome);

// "00300000-0030ffff"
QString range_text(std::uint32_t first, std::uint32_t last);
// "393,216 bytes" with the locale's digit groups.
QString bytes_text(std::uint64_t bytes);
// A long operation's phase as a person reads it ("Programming").
QString phase_text(int phase);
