// The driver's state, the argument cursor and the entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t TransferBufferSize = 0x2000000;
// Room for the 32-byte flash unit and the 16-byte dump line that may reach past a full buffer.
constexpr std::size_t TransferBufferSlack = 32;
using TransferBuffer = std::span<std::uint8_t, TransferBufferSize + TransferBufferSlack>;

// The board's status as read once at start-up.
struct DeviceStatus {
    int spiactive = 0;
    int usbcap = 0;
    int bricked = 0;
    int cfgdone = 0;
    int nstatus = 0;
};

struct DriverState {
    std::uint32_t address = 0;  // carried from one action to the next
    std::uint32_t length = 0;   // 0: "not set", where an action has a default
    TransferBuffer file_buffer;
    TransferBuffer image_buffer;
    DeviceStatus status;
    bool status_read = false;  // the start-up could read it
    bool verify = false;       // every programming action reads back what it wrote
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
    failed,  // the device operation (or a refusal of it) failed; the run goes on
    exit,    // the run ends at once with status -1
};

void usage();

// The tool's entry point: 0, 1 when a device operation failed along the way or the board
// left the bus, -1 for the immediate exits (usage, connection, files), 128 + the signal's
// number after an interrupt.
int tovarctl_main(int argc, char** argv);
