// The 34-byte packet and the USB endpoints it travels on: what the board and every host agree
// on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t PacketSize = 34;
// Every command moves its data in one payload: the unit of flash and memory transfers.
constexpr std::uint32_t PacketPayloadSize = 32;

// Command and reply record; a reply overwrites the request it answers.
struct Packet {
    std::uint8_t opcode = 0;
    std::uint8_t param = 0;
    std::array<std::uint8_t, PacketPayloadSize> payload{};
};
static_assert(sizeof(Packet) == PacketSize, "Packet must match the wire layout");

constexpr int UsbInterface = 0;
constexpr unsigned char EndpointOut = 0x02;
constexpr unsigned char EndpointIn = 0x81;
