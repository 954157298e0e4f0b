// The progress meter that long transfers drive: the handle's callback, called only when the
// value in thousandths grows.
#pragma once

#include <cstdint>

#include "board/board.h"

constexpr std::uint32_t ProgressScale = 1000;

// Thousandths of `total` that `position` makes. Above 4 MiB the product could pass 2^32, so
// both sides lose 10 bits.
std::uint32_t progress_value(std::uint32_t position, std::uint32_t total);

// The phase that the reports from now on belong to, until the next one.
void progress_phase(tovarin_board& board, int phase);
// "Erasing" for TOVARIN_PHASE_ERASING; "" for what is no phase.
const char* phase_label(int phase);
// A phase of `total` begins: the callback hears (0, total).
void progress_begin(tovarin_board& board, std::uint32_t total);
void progress_update(tovarin_board& board, std::uint32_t position, std::uint32_t total);
