// The program's main: the tool's entry point, with the transfer buffers it works in.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/driver.h"
#include "cli/interrupt.h"
#include "cli/run_state.h"
#include "standard_streams.h"

namespace {

struct FreeDeleter {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using BufferStorage = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// calloc hands out untouched zero pages: 64 MiB of buffers cost nothing until used.
BufferStorage allocate_buffer() {
    return BufferStorage(static_cast<std::uint8_t*>(std::calloc(TransferBuffer::extent, 1)));
}

}  // namespace

int main(int argc, char** argv) {
    const fileio::ClosedStreams closed = fileio::fill_closed_standard_streams();
    install_interrupt_handlers();
    const BufferStorage file_storage = allocate_buffer();
    const BufferStorage image_storage = allocate_buffer();
    if (!file_storage || !image_storage) {
        std::fputs("cannot allocate transfer buffers\n", stderr);
        return -1;
    }
    const ToolEnd end =
        tovarctl_main(argc, argv, TransferBuffer(file_storage.get(), TransferBuffer::extent),
                      TransferBuffer(image_storage.get(), TransferBuffer::extent), closed);
    if (end.left_open != nullptr) {
        // An immediate exit: the process ends here with the board still open, and the system
        // releases it. Ending from within main keeps the handle held to the last, as a leak
        // checker sees it.
        std::exit(end.status);
    }
    return end.status;
}
