#include "report.h"

#include <cstdio>

namespace tovarin_emu {
namespace {

const char* command_name(std::uint8_t opcode) {
    switch (opcode) {
        case 0x00:
            return "CMD_POLL";
        case 0x01:
            return "CMD_FLASH_READ";
        case 0x02:
            return "CMD_FLASH_WRITE";
        case 0x03:
            return "CMD_FLASH_ERASE_SECTOR";
        case 0x04:
            return "CMD_REQUEST_STATUS";
        case 0x06:
            return "CMD_START_CORE";
        case 0x07:
            return "CMD_FLASH_ACCESS";
        case 0x08:
            return "CMD_SET_JTAGSLOT";
        case 0x90:
            return "CMD_MEM_READ";
        case 0x92:
            return "CMD_MEM_WRITE_BEGIN";
        case 0x93:
            return "CMD_MEM_WRITE_DATA";
        case 0x9F:
            return "CMD_MEM_WRITE_END";
        case 0xB0:
            return "CMD_FLASH_SET_READ_ADDR";
        case 0xB1:
            return "CMD_FLASH_SET_WRITE_ADDR";
        case 0xF0:
            return "CMD_GET_VERSION";
        case 0xF1:
            return "CMD_START_BOOTLOADER";
        default:
            return "unknown";
    }
}

}  // namespace

std::string report_text(const Board& board, std::uint32_t kernel_driver_detaches) {
    std::string text;
    char line[96];
    for (unsigned opcode = 0; opcode <= 0xFF; ++opcode) {
        const std::uint64_t count = board.count(static_cast<std::uint8_t>(opcode));
        if (count != 0) {
            std::snprintf(line, sizeof line, "0x%02x %s %llu\n", opcode,
                          command_name(static_cast<std::uint8_t>(opcode)),
                          static_cast<unsigned long long>(count));
            text += line;
        }
    }
    std::snprintf(line, sizeof line, "packets %llu\nkernel-driver-detaches %u\nviolations %zu\n",
                  static_cast<unsigned long long>(board.packets_received()),
                  static_cast<unsigned>(kernel_driver_detaches), board.violations().size());
    text += line;
    for (const std::string& violation : board.violations()) {
        text += violation;
        text += '\n';
    }
    return text;
}

}  // namespace tovarin_emu
