// Erasing and programming whole sectors of the flash.
#pragma once

#include <cstdint>
#include <span>

#include "board/board.h"

// Erases the sectors that [address, address + length) covers and programs them from `data`
// (`length` bytes, then erased bytes to the sector boundary); the range must lie within the
// flash and begin on a sector.
int tovarin_writeflash(tovarin_board& board, std::span<const std::uint8_t> data,
                       std::uint32_t length, std::uint32_t address);
// Erases whole 64 KiB sectors without programming anything; the same checks of the range.
int tovarin_eraseflash(tovarin_board& board, std::uint32_t size, std::uint32_t address);
int cmd_set_writeaddr(tovarin_board& board, std::uint32_t address);
int tovarin_flashslot(tovarin_board& board, std::span<const std::uint8_t> data, std::uint32_t slot);
int tovarin_flashimage(tovarin_board& board, std::span<const std::uint8_t> data);
