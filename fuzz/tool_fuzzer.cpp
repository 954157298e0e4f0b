// The whole tool, in-process, on fuzzed command lines, input files, flash contents and faults
// of the board and of the link, against the board model on the fake bus. Each run reports
// its actions as JSON Lines, and invariants.h says what must hold after it besides the
// sanitizers.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board_setup.h"
#include "command_line_model.h"
#include "fake_libusb.h"
#include "faulty_link.h"
#include "fresh_process.h"
#include "fuzz_input.h"
#include "invariants.h"
#include "run_report.h"
#include "sandbox.h"

namespace {

using namespace tool_fuzz;

// Under AddressSanitizer each fresh 32 MiB mapping costs tens of milliseconds of shadow
// poisoning, several times a whole run: the tool is lent the same two heap blocks every
// run, handed back as zero pages after it, as fresh ones are.
struct LentBuffers {
    std::uint8_t* file = nullptr;
    std::uint8_t* image = nullptr;
};
LentBuffers lent_buffers;

void zero_pages(void* bytes, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t end = begin + size;
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    if (first >= last) {
        std::memset(bytes, 0, size);
        return;
    }
    std::memset(bytes, 0, first - begin);
    std::memset(reinterpret_cast<void*>(last), 0, end - last);
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(reinterpret_cast<void*>(first), 0, last - first);
    }
}

ToolExit run_tool(const std::vector<std::string>& words) {
    enter_sandbox();
    ToolExit exit = call_tovarctl(words, TransferBuffer(lent_buffers.file, TransferBuffer::extent),
                                  TransferBuffer(lent_buffers.image, TransferBuffer::extent));
    zero_pages(lent_buffers.file, TransferBuffer::extent);
    zero_pages(lent_buffers.image, TransferBuffer::extent);
    std::fflush(stdout);
    leave_sandbox();
    return exit;
}

void run(const Plan& plan) {
    prepare_sandbox(plan);
    FreshProcess process;
    fake_usb::record_calls(false);
    const int descriptors = open_descriptors();
    const SlotHeads heads = slot_heads(plan);

    tovarin_emu::Board& board = process.plug_board(board_config(plan), board_faults(plan));
    script_library_faults(plan.bus_faults);
    seed_flash(board, heads);
    FaultyLink link(process.bus(), plan.link_faults, plan.corrupt_write);

    FinishedRun finished{.plan = plan, .words = words_to_run(plan.words)};
    finished.json = in_leading_run(finished.words, "--json");
    const FileSnapshot files_before = snapshot_files(output_candidates(finished.words));
    clear_console_output();
    ToolExit exit = run_tool(finished.words);
    finished.status = exit.status;
    const RunReport report = finished.json ? read_report(console_output()) : RunReport{};
    forget_overwritable_files(finished.words);
    const bool released = exit.left_open == nullptr && fake_usb::open_handles() == 0 &&
                          fake_usb::open_contexts() == 0;
    exit.left_open.reset();  // what the end of the process does after an immediate exit

    check_ending(finished, released, descriptors);
    check_flash(finished, board, heads);
    check_protocol(finished, board, link);
    check_verification(finished, link);
    check_report(finished, report);
    check_early_refusal(finished, report, board);
    check_output_files(finished, report, board, link, files_before);
    check_leftovers(finished, report);
}

// The runs change directory: a crash found during a run would be written into the sandbox
// unless libFuzzer's artifact paths are absolute. They are made so, and given by default.
void absolute_artifact_paths(int* argc, char*** argv) {
    static std::vector<std::string> rewritten;
    static std::vector<char*> arguments;
    const std::string cwd = std::filesystem::current_path().string();
    const std::span<char*> given(*argv, static_cast<std::size_t>(*argc));
    rewritten.assign(given.begin(), given.end());
    bool named = false;
    for (std::string& argument : rewritten) {
        for (const std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            if (argument.starts_with(flag)) {
                named = true;
                if (argument.size() == flag.size() || argument[flag.size()] != '/') {
                    argument.insert(flag.size(), cwd + "/");
                }
            }
        }
    }
    if (!named) {
        rewritten.insert(rewritten.begin() + 1, "-artifact_prefix=" + cwd + "/");
    }
    arguments.clear();
    for (std::string& argument : rewritten) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    *argc = static_cast<int>(rewritten.size());
    *argv = arguments.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    absolute_artifact_paths(argc, argv);
    lent_buffers.file = static_cast<std::uint8_t*>(std::calloc(TransferBuffer::extent, 1));
    lent_buffers.image = static_cast<std::uint8_t*>(std::calloc(TransferBuffer::extent, 1));
    if (lent_buffers.file == nullptr || lent_buffers.image == nullptr) {
        std::abort();
    }
    set_up_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(decode({data, size}));
    return 0;
}
