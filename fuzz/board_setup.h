// The board model and the fake library as the input sets them up: the flash's contents, the
// board's faults and status, and the library's failures.
#pragma once

#include <array>
#include <cstdint>

#include "command_line_model.h"
#include "fuzz_input.h"
#include "tovarin_board.h"

namespace tool_fuzz {

tovarin_emu::Faults board_faults(const Plan& plan);
tovarin_emu::BoardConfig board_config(const Plan& plan);
void script_library_faults(std::uint8_t bus_faults);

// The first bytes of every slot before the run; the rest of the flash is erased.
using SlotHeads = std::array<std::array<std::uint8_t, SlotSeedMax>, Slots>;

SlotHeads slot_heads(const Plan& plan);
void seed_flash(tovarin_emu::Board& board, const SlotHeads& heads);

}  // namespace tool_fuzz
