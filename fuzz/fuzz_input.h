// What one fuzz input means: a command line, small input files, flash contents and the
// faults of the board and of the link. The bytes are read front to back; where they run out
// every field reads as zero, which means "no fault", "empty", "nothing more". The encoder is
// the decoder's inverse, so that the seed corpus can be written as plain command lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/commands.h"

namespace tool_fuzz {

// The names the decoder gives to file arguments. The first four are written from the input
// before each run ("-r" is an existing file whose name looks like an option); the others are
// a name that does not exist yet, a directory, two devices and a path in a missing directory.
inline constexpr std::array<const char*, 4> InputFileNames{"f0", "f1", "f2", "-r"};
inline constexpr std::array<const char*, 9> FileNames{
    "f0", "f1", "f2", "-r", "out", "dir", "/dev/null", "/dev/full", "nodir/x"};
inline constexpr const char* DirectoryName = "dir";

// Sizes that sit on the slot, sector and directory boundaries; too large to spell out.
inline constexpr std::array<std::uint32_t, 12> GeneratedSizes{
    38, 39, 65533, 65534, 65536, 65537, 1048572, 1048573, 1048574, 1048575, 1048576, 1048577};

struct InputFile {
    std::vector<std::uint8_t> bytes;  // the contents, unless generated
    std::uint8_t generated = 0;       // 0: `bytes`; n: GeneratedSizes[n - 1] bytes of `fill`
    std::uint8_t fill = 0;
    bool pattern = false;  // a generated file counts up from `fill` instead of repeating it
    bool operator==(const InputFile&) const = default;

    std::vector<std::uint8_t> contents() const;
};

// The model's reply faults, by the opcode's place in ReplyOpcodes.
struct ReplyFault {
    std::uint8_t opcode = 0;
    std::uint16_t nth = 0;    // 1-based; 0 never matches
    std::uint8_t length = 0;  // short replies only: bytes that reach the host
    bool operator==(const ReplyFault&) const = default;
};
inline constexpr std::array<std::uint8_t, 11> ReplyOpcodes{
    CMD_POLL,           CMD_FLASH_READ,    CMD_FLASH_WRITE, CMD_FLASH_ERASE_SECTOR,
    CMD_START_CORE,     CMD_SET_JTAGSLOT,  CMD_MEM_READ,    CMD_MEM_WRITE_BEGIN,
    CMD_MEM_WRITE_DATA, CMD_MEM_WRITE_END, CMD_GET_VERSION};

// A fault of the link at the n-th transfer (both directions counted, from 0).
enum class LinkFaultKind : std::uint8_t {
    lose,     // OUT: the board never sees the packet. IN: the read fails, the reply stays put
    garble,   // OUT: delivered, but reported as failed. IN: a reply byte arrives flipped
    phantom,  // OUT: as lose. IN: the read "succeeds" without taking the board's reply
    drop,     // OUT: as garble. IN: the reply is taken and lost, the read times out
};
struct LinkFault {
    std::uint16_t index = 0;
    LinkFaultKind kind = LinkFaultKind::lose;
    std::uint8_t a = 0;  // the error code (ErrorCodes), or the phantom length
    std::uint8_t b = 0;  // garble: the byte and the bits flipped
    bool operator==(const LinkFault&) const = default;
};

// Bus faults: the first four are the model's, the others the fake library's.
enum BusFault : std::uint8_t {
    bus_absent = 1 << 0,
    bus_refuse_claim = 1 << 1,
    bus_kernel_driver = 1 << 2,
    bus_deny_access = 1 << 3,
    bus_init_fails = 1 << 4,
    bus_no_device = 1 << 5,
    bus_descriptor_fails = 1 << 6,
    bus_release_fails = 1 << 7,
};

// Bytes at the head of a slot before the run: slot headers for the directory to judge.
struct SlotSeed {
    std::uint8_t slot = 0;
    std::vector<std::uint8_t> bytes;  // 3 to 32
    bool operator==(const SlotSeed&) const = default;
};
inline constexpr std::size_t SlotSeedMax = 32;

struct Plan {
    std::vector<std::string> words;  // the command line after the program name, 0 to 12
    std::uint8_t bus_faults = 0;
    std::vector<ReplyFault> withhold;
    std::vector<ReplyFault> short_replies;
    std::uint8_t failing_erase = 0;             // 1-based; 0 none
    std::uint16_t disconnect_after = 0;         // packets; 0 never
    std::array<std::uint8_t, 10> status_xor{};  // flipped bits of the board's status reply
    std::vector<LinkFault> link_faults;
    std::vector<SlotSeed> seeds;
    std::array<InputFile, 4> files;
    // The flash write that covers this address stores that byte inverted; within the first
    // 64 KiB of a slot, where the inputs' data land.
    std::optional<std::uint32_t> corrupt_write;
    // Replies loaded only once the read that waits for them has given up; last in the input,
    // so that the inputs written before them keep their meaning.
    std::vector<ReplyFault> late_replies;
    bool operator==(const Plan&) const = default;
};

inline constexpr std::size_t MaxWords = 12;
inline constexpr std::size_t MaxReplyFaults = 3;
inline constexpr std::size_t MaxLinkFaults = 4;
inline constexpr std::size_t MaxSeeds = 4;
inline constexpr std::size_t MaxLiteralFile = 4096;

Plan decode(std::span<const std::uint8_t> data);

// Throws std::invalid_argument for what the decoder cannot produce (a word it cannot spell,
// too many entries); decode(encode(plan)) == plan otherwise.
std::vector<std::uint8_t> encode(const Plan& plan);

}  // namespace tool_fuzz
