// The progress meter that long transfers drive: the handle's callback, called only when the
// value in thousandths grows.
#pragma once

#include <cstdint>

#include "board/board.h"

constexpr std::uint32_t ProgressScale = 1000;

// Thousandths of `total` that `position` makes. Above 4 MiB the product could pass 2^32, so
// both sides lose 10 bits.
std::uint32_t progress_value(std::uint32_t position, std::uint32_t total);

// Names the phases that follow, until the next label.
void progress_label(tovarin_board& board, const char* label);
// A phase of `total` begins: the callback hears (0, total).
void progress_begin(tovarin_board& board, std::uint32_t total);
void progress_update(tovarin_board& board, std::uint32_t position, std::uint32_t total);
