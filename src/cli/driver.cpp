#include "cli/driver.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "cli/actions.h"
#include "cli/console_reports.h"
#include "link/progress.h"
#include "link/usb_connection.h"

namespace {

struct Option {
    std::string_view text;
    std::size_t arguments;  // required words after the option
    Action action;
};

constexpr std::array<Option, 15> Options{{
    {"--addr", 1, action_addr},
    {"--len", 1, action_len},
    {"--writemem", 1, action_writemem},
    {"--readmem", 1, action_readmem},
    {"--dumpmem", 0, action_dumpmem},
    {"--flashrbf", 2, action_flashrbf},
    {"--flashslot", 2, action_flashslot},
    {"--flashimage", 1, action_flashimage},
    {"--readslot", 2, action_readslot},
    {"--readimage", 1, action_readimage},
    {"--dumpflash", 0, action_dumpflash},
    {"--start", 1, action_start},
    {"--jtagslot", 1, action_jtagslot},
    {"--bootloader", 0, action_bootloader},
    {"--info", 0, action_info},
}};

const Option* find_option(std::string_view word) {
    for (const Option& option : Options) {
        if (option.text == word) {
            return &option;
        }
    }
    return nullptr;
}

struct FreeDeleter {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using BufferStorage = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// calloc hands out untouched zero pages: 64 MiB of buffers cost nothing until used.
BufferStorage allocate_buffer() {
    return BufferStorage(static_cast<std::uint8_t*>(std::calloc(TransferBuffer::extent, 1)));
}

constexpr int ExitFailure = -1;
constexpr int ExitDeviceFailed = 1;

}  // namespace

void usage() {
    constexpr std::array<std::array<const char*, 2>, 18> Lines{{
        {"-h --help", "this help"},
        {"--verbose", "enable verbose messages"},
        {"--debug", "enable debug messages"},
        {"--info", "show status and flash info"},
        {"--addr <num>", "set start address"},
        {"--len <num>", "set length"},
        {"--dumpmem", "show memory dump"},
        {"--readmem <name>", "read RAM to file"},
        {"--writemem <name>", "write file to RAM"},
        {"--dumpflash", "show flash dump"},
        {"--readslot <slot> <name>", "read slot image to file"},
        {"--readimage <name>", "read full image to file"},
        {"--flashrbf <slot> <corename> <romname>", "flash .rbf/.rom"},
        {"--flashslot <slot> <name>", "flash slot image"},
        {"--flashimage <name>", "flash full image"},
        {"--start <slot>", "start core"},
        {"--jtagslot <slot>", "set jtag slot"},
        {"--bootloader", "start microcontroller bootloader"},
    }};
    std::printf("tovarctl (beta %s)\n", __DATE__);
    std::puts("usage: tovarctl <options>");
    for (const auto& [field, description] : Lines) {
        std::printf("%-43s%s\n", field, description);
    }
}

int tovarctl_main(int argc, char** argv) {
    const BufferStorage file_storage = allocate_buffer();
    const BufferStorage image_storage = allocate_buffer();
    if (!file_storage || !image_storage) {
        std::fputs("cannot allocate transfer buffers\n", stderr);
        return ExitFailure;
    }
    if (argc < 2) {
        usage();
        return ExitFailure;
    }

    Arguments args(argc, argv);
    int verbosity = 0;
    for (; !args.at_end(); args.take()) {
        const std::string_view word = args.peek();
        if (word == "--verbose") {
            verbosity = 1;
        } else if (word == "--debug") {
            verbosity = 2;
        } else if (word == "-h" || word == "--help") {
            usage();
            return ExitFailure;
        } else {
            break;
        }
    }
    if (args.at_end()) {
        usage();
        return ExitFailure;
    }

    if (tovarin_usb_init(verbosity) < 0) {
        std::fputs("initialization failed.\n", stderr);
        return ExitFailure;
    }
    DriverState state{.file_buffer = TransferBuffer(file_storage.get(), TransferBuffer::extent),
                      .image_buffer = TransferBuffer(image_storage.get(), TransferBuffer::extent),
                      .status = {}};
    bool device_failed = take_status_snapshot(state) == ActionResult::failed;
    progress_set_callback(1000, progress_print);

    while (!args.at_end()) {
        const Option* option = find_option(args.take());
        if (option == nullptr || args.remaining() < option->arguments) {
            usage();
            return ExitFailure;
        }
        switch (option->action(state, args)) {
            case ActionResult::done:
                break;
            case ActionResult::failed:
                device_failed = true;
                break;
            case ActionResult::exit:
                return ExitFailure;
        }
    }
    tovarin_usb_close();
    return device_failed ? ExitDeviceFailed : 0;
}
