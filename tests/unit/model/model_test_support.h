// Helpers for the tests of the board model: requests are built with the tool's own opcode
// constants and packet helpers (libtovarin/protocol/commands.h), so the model is checked against
// the wire format that the tool really sends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "protocol/commands.h"
#include "tovarin_board.h"

namespace model_test {

using tovarin_emu::Board;
using tovarin_emu::BoardConfig;
using tovarin_emu::Faults;
using tovarin_emu::PacketData;
using tovarin_emu::Reply;

static_assert(sizeof(Packet) == tovarin_emu::PacketBytes);

inline PacketData wire(const Packet& packet) {
    PacketData bytes{};
    std::memcpy(bytes.data(), &packet, sizeof packet);
    return bytes;
}

// A request as the tool builds it: cleared, opcode and param set, payload bytes from 0 on.
inline PacketData request(std::uint8_t opcode, std::uint8_t param = 0,
                          std::initializer_list<std::uint8_t> payload = {}) {
    Packet packet = make_request(opcode, param);
    std::copy(payload.begin(), payload.end(), packet.payload.begin());
    return wire(packet);
}

// A request with a 32-bit little-endian address in payload bytes 0..3.
inline PacketData addressed(std::uint8_t opcode, std::uint32_t address) {
    Packet packet = make_request(opcode);
    put_le32(packet.payload, address);
    return wire(packet);
}

// A request carrying data in payload bytes 0..data.size()-1.
inline PacketData with_data(std::uint8_t opcode, std::uint8_t param,
                            std::span<const std::uint8_t> data) {
    Packet packet = make_request(opcode, param);
    std::copy(data.begin(), data.end(), packet.payload.begin());
    return wire(packet);
}

inline std::span<const std::uint8_t> payload(const Reply& reply) {
    return std::span<const std::uint8_t>(reply.bytes).subspan(2);
}

// Sends one packet and takes whatever reply the board has made for it.
inline std::optional<Reply> exchange(Board& board, const PacketData& packet, std::uint64_t now) {
    EXPECT_TRUE(board.receive(packet, now));
    return board.take_reply();
}

// Sends a command that has no reply; the board must not have made one.
inline void send(Board& board, const PacketData& packet, std::uint64_t now) {
    EXPECT_TRUE(board.receive(packet, now));
    EXPECT_FALSE(board.reply_pending());
}

// Flash access at `at`; returns the first moment at which flash commands are honoured.
inline std::uint64_t grant_flash(Board& board, std::uint64_t at = 0) {
    send(board, request(CMD_FLASH_ACCESS), at);
    return at + tovarin_emu::FlashAccessSettleMs;
}

// `count` bytes (a payload's 32 unless told) counting up from `first`, wrapping after 0xFF.
inline std::vector<std::uint8_t> counting(std::uint8_t first, std::size_t count = 32) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

inline std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> span) {
    return {span.begin(), span.end()};
}

inline bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace model_test
