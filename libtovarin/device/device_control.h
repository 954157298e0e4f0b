// Status, core start, JTAG slot, bootloader, version and the flash-access step.
#pragma once

#include <cstdint>

#include "board/board.h"

int cmd_flash_access(tovarin_board& board);
int tovarin_getstatus(tovarin_board& board, tovarin_status& status);
// `core_bytes`, when given, gets the size of the started core that the board reports.
int tovarin_startcore(tovarin_board& board, std::uint32_t slot,
                      std::uint32_t* core_bytes = nullptr);
int cmd_set_jtagslot(tovarin_board& board, std::uint32_t slot);
int tovarin_setjtagslot(tovarin_board& board, std::uint32_t slot);
int cmd_start_bootloader(tovarin_board& board);
int tovarin_getversion(tovarin_board& board, int* first, int* second);
int tovarin_usb_check(tovarin_board& board);
