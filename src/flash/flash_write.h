// Erasing and programming whole sectors of the flash.
#pragma once

#include <cstdint>
#include <span>

// Erases and programs whole 64 KiB sectors; the range must lie within the flash.
int tovarin_writeflash(std::span<const std::uint8_t> data, std::uint32_t size,
                       std::uint32_t address);
// Erases whole 64 KiB sectors without programming anything; the same checks of the range.
int tovarin_eraseflash(std::uint32_t size, std::uint32_t address);
int cmd_set_writeaddr(std::uint32_t address);
int tovarin_flashslot(std::span<const std::uint8_t> data, std::uint32_t slot);
int tovarin_flashimage(std::span<const std::uint8_t> data);
