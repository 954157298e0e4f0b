// The summary that tovarin-emu writes at the end of a run (--report).
//
// For people and for tests:
//   0x02 CMD_FLASH_WRITE 2048      one line per opcode that occurred, in opcode order
//   packets 2070
//   kernel-driver-detaches 0
//   interface-releases 1         releases of interface 0 that a host had claimed
//   violations 1
//   at 812 ms: ...                 one line per protocol violation, in order
//   unfired --withhold 0x01:9      one line per counted fault that never fired, as given

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tovarin_board.h"

namespace tovarin_emu {

std::string report_text(const Board& board, std::uint32_t kernel_driver_detaches,
                        std::uint32_t interface_releases, const std::vector<std::string>& unfired);

}  // namespace tovarin_emu
