// The board as the C++ tests know it: the flash's sectors and slots, the packet, its endpoints
// and the command set. All of it comes from the library's own headers (tovarin.h and
// libtovarin/protocol/), so that no test writes a fact of the board again.
#pragma once

#include <cstdint>

#include "protocol/commands.h"
#include "protocol/flash_layout.h"
#include "protocol/packet.h"

// The names the end-to-end and whole-tool tests use, as the board model spells them.
inline constexpr std::uint32_t SectorBytes = SectorSize;
inline constexpr std::uint32_t SlotBytes = SlotSize;
inline constexpr std::uint32_t FlashBytes = FlashSize;
inline constexpr int Slots = static_cast<int>(SlotCount);
