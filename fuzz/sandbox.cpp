// The scratch folder the runs work in, and the standard streams they see.
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "command_line_model.h"
#include "temp_dir.h"

namespace tool_fuzz {
namespace {

struct Sandbox {
    std::string path;
    int folder = -1;  // the folder, for the checks' reads
    int home = -1;    // the fuzzer's own working directory
    std::FILE* report = nullptr;
};
Sandbox sandbox;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

// The input files as last written. Rewriting a 1 MiB file every run would cost more than most
// runs; a file is kept while the plan has the same one and no run could have written it.
struct WrittenFile {
    InputFile file;
    bool intact = false;
};
std::array<WrittenFile, InputFileNames.size()> written;

template <typename Visit>
void each_entry(Visit&& visit) {
    DIR* listing = fdopendir(dup(sandbox.folder));
    if (listing == nullptr) {
        fail("tool_fuzzer: sandbox listing");
    }
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            visit(name);
        }
    }
    closedir(listing);
}

}  // namespace

void set_up_sandbox() {
    static const TempDir dir("tool_fuzzer");  // removed at exit
    sandbox.path = std::filesystem::absolute(dir.path()).string();
    sandbox.folder = open(sandbox.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    sandbox.home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sandbox.folder < 0 || sandbox.home < 0) {
        fail("tool_fuzzer: sandbox");
    }
    // The standard output goes to memory, where the checks read the run's report. libFuzzer and
    // the sanitizers keep the real error stream: they write to the descriptor, the tool through
    // the `stderr` stream, which glibc lets a program point elsewhere.
    const int console = memfd_create("tool_fuzzer-stdout", MFD_CLOEXEC);
    if (console < 0 || dup2(console, STDOUT_FILENO) < 0) {
        fail("tool_fuzzer: console");
    }
    close(console);
    // A run that reads "-" finds it empty at once, wherever the fuzzer was started from.
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) {
        fail("tool_fuzzer: standard input");
    }
    close(nothing);
    sandbox.report = stderr;
    stderr = std::fopen("/dev/null", "w");
    if (stderr == nullptr) {
        std::abort();
    }
}

std::FILE* report_stream() {
    return sandbox.report;
}

void prepare_sandbox(const Plan& plan) {
    for (std::size_t i = 0; i < written.size(); ++i) {
        written[i].intact = written[i].intact && written[i].file == plan.files[i];
    }
    std::vector<std::string> stale;
    each_entry([&](std::string_view name) {
        const auto input = std::find(InputFileNames.begin(), InputFileNames.end(), name);
        const bool keep = input != InputFileNames.end() &&
                          written[static_cast<std::size_t>(input - InputFileNames.begin())].intact;
        if (name != DirectoryName && !keep) {
            stale.emplace_back(name);
        }
    });
    for (const std::string& name : stale) {
        unlinkat(sandbox.folder, name.c_str(), 0);
    }
    mkdirat(sandbox.folder, DirectoryName, 0700);
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (written[i].intact) {
            continue;
        }
        const std::vector<std::uint8_t> contents = plan.files[i].contents();
        const int file = openat(sandbox.folder, InputFileNames[i],
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0 || write(file, contents.data(), contents.size()) !=
                            static_cast<ssize_t>(contents.size())) {
            fail("tool_fuzzer: input file");
        }
        close(file);
        written[i] = {plan.files[i], true};
    }
}

void forget_overwritable_files(const std::vector<std::string>& words) {
    if (!writes_files(words)) {
        return;
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (std::find(words.begin(), words.end(), InputFileNames[i]) != words.end()) {
            written[i].intact = false;
        }
    }
}

void enter_sandbox() {
    if (fchdir(sandbox.folder) != 0) {
        fail("tool_fuzzer: enter the sandbox");
    }
}

void leave_sandbox() {
    if (fchdir(sandbox.home) != 0) {
        fail("tool_fuzzer: leave the sandbox");
    }
}

std::string console_output() {
    std::fflush(stdout);
    const off_t size = lseek(STDOUT_FILENO, 0, SEEK_END);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (!text.empty() && pread(STDOUT_FILENO, text.data(), text.size(), 0) < 0) {
        fail("tool_fuzzer: console");
    }
    return text;
}

void clear_console_output() {
    std::fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
        fail("tool_fuzzer: console");
    }
}

std::optional<std::vector<std::uint8_t>> file_contents(const std::string& name) {
    const int file = openat(sandbox.folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::vector<std::uint8_t>> contents;
    if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
        contents.emplace(static_cast<std::size_t>(info.st_size));
        if (pread(file, contents->data(), contents->size(), 0) !=
            static_cast<ssize_t>(contents->size())) {
            contents.reset();
        }
    }
    close(file);
    return contents;
}

FileSnapshot snapshot_files(const std::set<std::string>& names) {
    FileSnapshot files;
    for (const std::string& name : names) {
        files[name] = file_contents(name);
    }
    return files;
}

std::vector<std::string> sandbox_entries() {
    std::vector<std::string> names;
    each_entry([&](std::string_view name) { names.emplace_back(name); });
    return names;
}

int open_descriptors() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        return -1;
    }
    int count = 0;
    while (readdir(listing) != nullptr) {
        ++count;
    }
    closedir(listing);
    return count;
}

}  // namespace tool_fuzz
