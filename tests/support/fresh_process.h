// A freshly started tool process, in-process: where every test, benchmark and fuzz run begins.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/board.h"
#include "board_on_fake_bus.h"
#include "cli/driver.h"
#include "fake_libusb.h"

// The library's messages as the tool shows them: errors and libusb's log on the error stream,
// the rest on the standard output, one line each.
void print_board_message(void* user, int level, const char* line);

struct BoardCloser {
    void operator()(tovarin_board* board) const;
};
using BoardHandle = std::unique_ptr<tovarin_board, BoardCloser>;

struct ToolExit {
    int status = 0;  // tovarctl_main's result: 0, 1, -1 or 128 + a signal
    // What an immediate exit (-1) left open, as a process's end would leave it: released when
    // this goes, as the end of the process releases it.
    BoardHandle left_open;
};

// Calls the tool's entry point as `tovarctl <words>` would in a process whose standard streams
// are open, with fresh zero-filled transfer buffers.
ToolExit call_tovarctl(const std::vector<std::string>& words);
// The same in buffers of the caller's, which must be zero-filled as fresh ones are.
ToolExit call_tovarctl(const std::vector<std::string>& words, TransferBuffer file_buffer,
                       TransferBuffer image_buffer);

// The fake bus with its script and the virtual clock as a new process finds them, and
// optionally the board model on the bus and a library handle open on it. A device of the
// test's own attaches itself after this is made. (Each run of the tool keeps its own state.)
class FreshProcess {
  public:
    FreshProcess() { restart(); }
    ~FreshProcess();
    FreshProcess(const FreshProcess&) = delete;
    FreshProcess& operator=(const FreshProcess&) = delete;

    // Takes the last process's board off the bus, and starts anew.
    void restart();

    // The board on the bus; its bus-level faults script the fake library.
    tovarin_emu::Board& plug_board(tovarin_emu::BoardConfig config = {},
                                   tovarin_emu::Faults faults = {});

    // A library handle that prints its messages as the tool does, connected to whatever is on
    // the bus at `verbosity` (0 normal, 1 verbose, 2 debug); the connection's result, 0 or -1.
    int open_connection(int verbosity = 0);
    // The handle of open_connection(), made at the first use.
    tovarin_board& handle();

    BoardOnFakeBus& bus() { return *bus_; }
    tovarin_emu::Board& board() { return bus_->board(); }
    const tovarin_emu::Board& board() const { return bus_->board(); }

  private:
    std::optional<BoardOnFakeBus> bus_;
    BoardHandle handle_;
};
