// The run's state: the transfer buffers, the board's status, the argument cursor, and what
// an action's result means for the run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tovarin.h"

constexpr std::size_t TransferBufferSize = 0x2000000;
// A flash dump reads whole 32-byte units, and its last line shows 16 bytes: both may reach
// past a full buffer.
constexpr std::size_t FlashUnitSize = 32;
constexpr std::size_t TransferBufferSlack = std::max<std::size_t>(FlashUnitSize, 16);
using TransferBuffer = std::span<std::uint8_t, TransferBufferSize + TransferBufferSlack>;

// The board's status as read once at start-up.
struct DeviceStatus {
    tovarin_status flags{};
    bool read = false;  // false: the query got no answer, and the values mean nothing
};

struct DriverState {
    tovarin_board* board = nullptr;  // null for a run that needs none
    std::uint32_t address = 0;       // carried from one action to the next
    std::uint32_t length = 0;        // 0: "not set", where an action has a default
    TransferBuffer file_buffer;
    TransferBuffer image_buffer;
    DeviceStatus status;
    bool verify = false;  // every programming action reads back what it wrote
};

// The command-line words after an option, consumed in order.
class Arguments {
  public:
    Arguments(int argc, char** argv) : words_(argv, static_cast<std::size_t>(argc)) {}

    bool at_end() const { return cursor_ >= words_.size(); }
    const char* peek() const { return at_end() ? nullptr : words_[cursor_]; }
    const char* take() { return at_end() ? nullptr : words_[cursor_++]; }

  private:
    std::span<char*> words_;
    std::size_t cursor_ = 1;  // word 0 is the program's own name
};

enum class ActionResult {
    done,
    failed,       // the device operation (or a refusal of it) failed; the run goes on
    file_failed,  // a file could not be opened, read or written: the run ends at once with -1
};
