// The 34-byte packet and its exchange on the interrupt endpoints.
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

constexpr unsigned char EndpointOut = 0x02;
constexpr unsigned char EndpointIn = 0x81;
constexpr unsigned int WriteTimeout = 1000;
// How long a read waits for a late reply that a timed-out exchange may still bring.
constexpr unsigned int LateReplyTimeout = 20;
// A board that keeps sending is not drained for ever.
constexpr int MaxLateReplies = 8;

// Both fail at once, without a transfer, once the board has left the bus; a send also fails
// once the user has interrupted the run. After a read that failed, a send first reads and
// drops whatever late replies the board still delivers.
int tovarin_writedata(const Packet& packet);
int tovarin_readdata(Packet& packet, unsigned int timeout_ms);

// An operation's own line after a failed exchange, on the error stream; left out when the
// user interrupted the run, since then no transfer failed: the run is only stopping.
void report_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
