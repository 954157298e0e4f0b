// The command set: opcodes, reply timeouts, pauses, and the byte order of request fields.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/packet.h"

constexpr std::uint8_t CMD_POLL = 0x00;
constexpr std::uint8_t CMD_FLASH_READ = 0x01;
constexpr std::uint8_t CMD_FLASH_WRITE = 0x02;
constexpr std::uint8_t CMD_FLASH_ERASE_SECTOR = 0x03;
constexpr std::uint8_t CMD_REQUEST_STATUS = 0x04;
constexpr std::uint8_t CMD_START_CORE = 0x06;
constexpr std::uint8_t CMD_FLASH_ACCESS = 0x07;
constexpr std::uint8_t CMD_SET_JTAGSLOT = 0x08;
constexpr std::uint8_t CMD_MEM_READ = 0x90;
constexpr std::uint8_t CMD_MEM_WRITE_BEGIN = 0x92;
constexpr std::uint8_t CMD_MEM_WRITE_DATA = 0x93;
constexpr std::uint8_t CMD_MEM_WRITE_END = 0x9F;
constexpr std::uint8_t CMD_FLASH_SET_READ_ADDR = 0xB0;
constexpr std::uint8_t CMD_FLASH_SET_WRITE_ADDR = 0xB1;
constexpr std::uint8_t CMD_GET_VERSION = 0xF0;
constexpr std::uint8_t CMD_START_BOOTLOADER = 0xF1;

// The opcode's name as the command set spells it ("CMD_FLASH_READ"), for the messages that
// name a request; "an unknown command" for a byte that is no opcode.
constexpr const char* command_name(std::uint8_t opcode) {
    switch (opcode) {
        case CMD_POLL:
            return "CMD_POLL";
        case CMD_FLASH_READ:
            return "CMD_FLASH_READ";
        case CMD_FLASH_WRITE:
            return "CMD_FLASH_WRITE";
        case CMD_FLASH_ERASE_SECTOR:
            return "CMD_FLASH_ERASE_SECTOR";
        case CMD_REQUEST_STATUS:
            return "CMD_REQUEST_STATUS";
        case CMD_START_CORE:
            return "CMD_START_CORE";
        case CMD_FLASH_ACCESS:
            return "CMD_FLASH_ACCESS";
        case CMD_SET_JTAGSLOT:
            return "CMD_SET_JTAGSLOT";
        case CMD_MEM_READ:
            return "CMD_MEM_READ";
        case CMD_MEM_WRITE_BEGIN:
            return "CMD_MEM_WRITE_BEGIN";
        case CMD_MEM_WRITE_DATA:
            return "CMD_MEM_WRITE_DATA";
        case CMD_MEM_WRITE_END:
            return "CMD_MEM_WRITE_END";
        case CMD_FLASH_SET_READ_ADDR:
            return "CMD_FLASH_SET_READ_ADDR";
        case CMD_FLASH_SET_WRITE_ADDR:
            return "CMD_FLASH_SET_WRITE_ADDR";
        case CMD_GET_VERSION:
            return "CMD_GET_VERSION";
        case CMD_START_BOOTLOADER:
            return "CMD_START_BOOTLOADER";
        default:
            return "an unknown command";
    }
}

// What an erase reply's first payload byte says when the sector could not be erased.
constexpr std::uint8_t EraseFailed = 0xFF;

// Reply timeouts and pauses, in milliseconds.
constexpr unsigned int WriteTimeout = 1000;  // every send
constexpr unsigned int PollReplyTimeout = 100;
constexpr unsigned int FlashReadReplyTimeout = 500;
constexpr unsigned int FlashWriteReplyTimeout = 500;
constexpr unsigned int EraseReplyTimeout = 2200;
constexpr unsigned int StartCoreReplyTimeout = 8000;
constexpr unsigned int JtagSlotReplyTimeout = 400;
constexpr unsigned int MemReadReplyTimeout = 4000;
constexpr unsigned int MemWriteReplyTimeout = 2000;
constexpr unsigned int VersionReplyTimeout = 2000;
constexpr unsigned int FlashAccessPause = 400;
constexpr unsigned int ErasePause = 1;
constexpr unsigned int VersionPause = 10;

// A cleared request: every byte the command does not define travels as zero.
inline Packet make_request(std::uint8_t opcode, std::uint8_t param = 0) {
    Packet packet;
    packet.opcode = opcode;
    packet.param = param;
    return packet;
}

inline void put_le32(std::span<std::uint8_t, PacketPayloadSize> payload, std::uint32_t value) {
    payload[0] = static_cast<std::uint8_t>(value);
    payload[1] = static_cast<std::uint8_t>(value >> 8);
    payload[2] = static_cast<std::uint8_t>(value >> 16);
    payload[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint32_t get_le32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

inline std::uint32_t get_be24(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
}
