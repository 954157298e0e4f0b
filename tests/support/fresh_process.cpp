// The fresh-process harness: the bus and clock reset, the board plugged in.
#include "fresh_process.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "link/usb_connection.h"
#include "virtual_clock.h"

// Stands in for a new tool process inside the test's own: it runs tovarctl_main on words given as
// strings, and resets the fake bus and clock between runs. FreshProcess owns at most one board and
// one library handle. The handle works over the bus, so both the destructor and restart() close it
// before the board goes. open_connection() connects the handle that handle() makes on demand, and
// the handle's messages come out through the same printer.
void print_board_message(void* /*user*/, int level, const char* line) {
    std::FILE* stream =
        level == TOVARIN_LEVEL_ERROR || level == TOVARIN_LEVEL_USB ? stderr : stdout;
    std::fputs(line, stream);
    std::fputc('\n', stream);
}

void BoardCloser::operator()(tovarin_board* board) const {
    tovarin_close(board);
}

ToolExit call_tovarctl(const std::vector<std::string>& words, TransferBuffer file_buffer,
                       TransferBuffer image_buffer) {
    std::vector<std::string> storage{"tovarctl"};
    storage.insert(storage.end(), words.begin(), words.end());
    // These pointers lead into storage, which must neither grow nor go before the call returns.
    // Two words give an argc of 3 and four pointers, the last one null as C requires of argv.
    std::vector<char*> argv;
    for (std::string& word : storage) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const ToolEnd end = tovarctl_main(static_cast<int>(storage.size()), argv.data(), file_buffer,
                                      image_buffer, fileio::ClosedStreams{});
    return {.status = end.status, .left_open = BoardHandle(end.left_open)};
}

ToolExit call_tovarctl(const std::vector<std::string>& words) {
    // As main does: calloc's untouched zero pages cost nothing until used.
    const auto release = [](std::uint8_t* bytes) { std::free(bytes); };
    using Storage = std::unique_ptr<std::uint8_t[], decltype(release)>;
    const auto allocate = [&] {
        return Storage(static_cast<std::uint8_t*>(std::calloc(TransferBuffer::extent, 1)), release);
    };
    const Storage file = allocate();
    const Storage image = allocate();
    if (!file || !image) {
        std::abort();
    }
    return call_tovarctl(words, TransferBuffer(file.get(), TransferBuffer::extent),
                         TransferBuffer(image.get(), TransferBuffer::extent));
}

FreshProcess::~FreshProcess() {
    handle_.reset();
    bus_.reset();
}

void FreshProcess::restart() {
    handle_.reset();
    bus_.reset();  // detaches itself: it must go before the next device attaches
    fake_usb::reset();
    virtual_clock::reset();
}

tovarin_emu::Board& FreshProcess::plug_board(tovarin_emu::BoardConfig config,
                                             tovarin_emu::Faults faults) {
    // The old board goes first, so a reference from an earlier plug_board() is dead from here on.
    bus_.reset();
    bus_.emplace(config, std::move(faults));
    return bus_->board();
}

tovarin_board& FreshProcess::handle() {
    if (!handle_) {
        tovarin_board* made = nullptr;
        if (tovarin_create(&made) < 0) {
            std::abort();
        }
        // Owned from here, so every later call gets this same handle until restart() closes it.
        handle_.reset(made);
        tovarin_set_messages(made, print_board_message, nullptr);
    }
    return *handle_;
}

int FreshProcess::open_connection(int verbosity) {
    tovarin_board& board = handle();
    // Any verbosity other than 0 or 1 means debug.
    board.call.set_level(verbosity == 0   ? TOVARIN_LEVEL_NORMAL
                         : verbosity == 1 ? TOVARIN_LEVEL_VERBOSE
                                          : TOVARIN_LEVEL_DEBUG);
    board.flash_access = {};
    return tovarin::link::tovarin_usb_init(board.connection, board.call);
}
