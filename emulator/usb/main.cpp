// tovarin-emu: runs a command with a Tovarin board on an emulated USB bus.

#include <dlfcn.h>
#include <glib-unix.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "command_preload.h"
#include "command_signal.h"
#include "complaint.h"
#include "glib_ptr.h"
#include "hotplug.h"
#include "images.h"
#include "options.h"
#include "report.h"
#include "tovarin_board.h"
#include "uevent_delivery.h"
#include "usb_board.h"

namespace {

using namespace tovarin_emu;
namespace fs = std::filesystem;

constexpr int ExitUsage = 2;
constexpr int ExitUnfired = 3;
constexpr int ExitEmulatorFailed = 125;
constexpr int ExitCannotExecute = 126;
constexpr int ExitNotFound = 127;
constexpr int ExitSignalBase = 128;

constexpr const char* UmockdevPreload = "libumockdev-preload.so.0";
// Set for the emulator that starts itself again under umockdev's preload library.
constexpr const char* RestartedVariable = "TOVARIN_EMU_RESTARTED";

// A preload library goes ahead of the sanitizer runtime of a sanitized program, which
// AddressSanitizer refuses unless told otherwise.
std::string asan_options_with_preload(const char* given) {
    const std::string options = given != nullptr ? given : "";
    constexpr std::string_view Allow = "verify_asan_link_order=0";
    if (options.find(Allow) != std::string::npos) {
        return options;
    }
    return options + (options.empty() ? "" : ":") + std::string(Allow);
}

// umockdev sends udev's events (a board plugged in or pulled out) only from a process under
// its preload library, so the emulator runs under it as its command does: started without it,
// it starts itself again with it. Returns under it; exits when it cannot be.
void restart_under_umockdev_preload(char** argv) {
    if (void* loaded = dlopen(UmockdevPreload, RTLD_NOW | RTLD_NOLOAD); loaded != nullptr) {
        dlclose(loaded);
        return;
    }
    if (std::getenv(RestartedVariable) != nullptr) {
        complain(std::string("umockdev's preload library ") + UmockdevPreload +
                 " could not be loaded");
        std::exit(ExitEmulatorFailed);
    }
    const char* given = std::getenv("LD_PRELOAD");
    const std::string preload = std::string(UmockdevPreload) +
                                (given != nullptr && *given != '\0' ? ":" : "") +
                                (given != nullptr ? given : "");
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("ASAN_OPTIONS", asan_options_with_preload(std::getenv("ASAN_OPTIONS")).c_str(), 1);
    setenv(RestartedVariable, "1", 1);
    execv("/proc/self/exe", argv);
    complain(std::string("cannot start again under umockdev's preload library: ") +
             std::strerror(errno));
    std::exit(ExitEmulatorFailed);
}

struct GStrvFree {
    void operator()(gchar** strv) const { g_strfreev(strv); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

// The library that can refuse to open the device node (see command_preload.cpp), or nothing
// when it cannot be found: --deny-access is then refused, and the command runs a little
// slower.
std::string command_preload() {
    std::array<char, PATH_MAX> self{};
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        return {};
    }
    const fs::path here =
        fs::path(std::string(self.data(), static_cast<std::size_t>(length))).parent_path();
    for (const fs::path& candidate :
         {here / TOVARIN_EMU_PRELOAD_NAME,
          here / TOVARIN_EMU_PRELOAD_INSTALLED / TOVARIN_EMU_PRELOAD_NAME}) {
        const std::string path = candidate.lexically_normal().string();
        // LD_PRELOAD splits its list at spaces and colons.
        if (access(path.c_str(), R_OK) == 0 && path.find_first_of(" :") == std::string::npos) {
            return path;
        }
    }
    return {};
}

// The command's environment: umockdev's preload library, which shows it the testbed's /sys
// and /dev and carries its device ioctls to us, behind our own. The emulator itself runs
// without them: it needs none of that, and the library's wrappers would only slow its every
// read and write. `denied` lists the nodes that may not be opened, separated by ':'; `control`
// is the control FIFO's path, or empty. Null, with a message, when a fault needs our library
// and it is missing.
GStrvPtr command_environment(const std::string& denied, const std::string& control) {
    gchar** environment = g_get_environ();
    environment = g_environ_unsetenv(environment, RestartedVariable);
    environment = control.empty()
                      ? g_environ_unsetenv(environment, ControlVariable)
                      : g_environ_setenv(environment, ControlVariable, control.c_str(), TRUE);
    const gchar* given = g_environ_getenv(environment, "LD_PRELOAD");
    std::string preload = given != nullptr ? given : "";
    if (preload.find("libumockdev-preload") == std::string::npos) {
        preload = "libumockdev-preload.so.0" + (preload.empty() ? "" : ":" + preload);
    }
    const std::string ours = command_preload();
    if (!ours.empty()) {
        preload = ours + ":" + preload;
    }
    environment = g_environ_setenv(environment, "LD_PRELOAD", preload.c_str(), TRUE);
    // Only our library can refuse the open; without it the fault would silently not happen.
    if (!denied.empty()) {
        if (ours.empty()) {
            g_strfreev(environment);
            complain(std::string("--deny-access needs ") + TOVARIN_EMU_PRELOAD_NAME +
                     " beside tovarin-emu");
            return nullptr;
        }
        environment = g_environ_setenv(environment, DenyOpenVariable, denied.c_str(), TRUE);
    } else {
        environment = g_environ_unsetenv(environment, DenyOpenVariable);
    }
    const std::string asan_options =
        asan_options_with_preload(g_environ_getenv(environment, "ASAN_OPTIONS"));
    environment = g_environ_setenv(environment, "ASAN_OPTIONS", asan_options.c_str(), TRUE);
    return GStrvPtr(environment);
}

// The timer slack, which the command and our threads inherit: transfers paced by --frame-us
// complete on time, and without our preload library, umockdev's sleep for 0 µs after every
// ioctl would last the default 50 µs of slack.
void tune_for_exchanges() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct CommandRun {
    GMainLoop* loop = nullptr;
    GPid pid = 0;
    int wait_status = 0;
};

struct SignalForward {
    CommandRun* run;
    int signal;
};

gboolean forward_signal(gpointer data) {
    const auto& forward = *static_cast<SignalForward*>(data);
    kill(forward.run->pid, forward.signal);
    return G_SOURCE_CONTINUE;
}

void command_exited(GPid pid, gint wait_status, gpointer data) {
    auto& run = *static_cast<CommandRun*>(data);
    run.wait_status = wait_status;
    g_spawn_close_pid(pid);
    g_main_loop_quit(run.loop);
}

int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return ExitSignalBase + WTERMSIG(wait_status);
    }
    return ExitEmulatorFailed;
}

// Spawns the command and waits for it; its exit status, or ours when it cannot run. The
// hot-plug times count from the spawn.
int run_command(const std::vector<std::string>& command, const std::string& denied,
                Hotplug& hotplug) {
    const GStrvPtr environment = command_environment(denied, hotplug.control_path());
    if (!environment) {
        return ExitEmulatorFailed;
    }
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);

    CommandRun run;
    GErrorPtr error;
    if (!g_spawn_async(nullptr, argv.data(), environment.get(),
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_CHILD_INHERITS_STDIN),
                       nullptr, nullptr, &run.pid, GErrorOut(error))) {
        complain("cannot run '" + command.front() + "': " + error->message);
        if (error->domain == G_SPAWN_ERROR && error->code == G_SPAWN_ERROR_NOENT) {
            return ExitNotFound;
        }
        if (error->domain == G_SPAWN_ERROR &&
            (error->code == G_SPAWN_ERROR_ACCES || error->code == G_SPAWN_ERROR_PERM ||
             error->code == G_SPAWN_ERROR_NOEXEC || error->code == G_SPAWN_ERROR_ISDIR)) {
            return ExitCannotExecute;
        }
        return ExitEmulatorFailed;
    }

    aim_signals_at(run.pid);
    hotplug.start();
    const GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    run.loop = loop.get();
    std::array<SignalForward, 3> forwards{{{&run, SIGINT}, {&run, SIGTERM}, {&run, SIGHUP}}};
    std::vector<guint> sources;
    for (SignalForward& forward : forwards) {
        sources.push_back(g_unix_signal_add(forward.signal, forward_signal, &forward));
    }
    g_child_watch_add(run.pid, command_exited, &run);
    g_main_loop_run(loop.get());
    for (const guint source : sources) {
        g_source_remove(source);
    }
    return exit_status_of(run.wait_status);
}

bool write_text(const std::string& path, const std::string& text) {
    const FilePtr file(std::fopen(path.c_str(), "w"));
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
        complain("cannot write '" + path + "': " + std::strerror(errno));
        return false;
    }
    return true;
}

// One board of the run, with the files that it keeps.
struct BoardRun {
    BoardRun(const EmuOptions& options, unsigned number)
        : board(options.board[number - 1].config, options.board[number - 1].faults),
          usb(board, number, std::chrono::microseconds(options.frame_us),
              serial_for_board(options, number)),
          named(options.board[number - 1].named),
          flash_image(name_for_board(options.flash_image, number, options.boards)),
          ram_image(name_for_board(options.ram_image, number, options.boards)),
          trace_file(name_for_board(options.trace_file, number, options.boards)) {
        usb.signal_command(options.board[number - 1].signals);
    }

    // Loads the images and opens the trace; false, with a message, when one cannot be used.
    bool prepare(std::string& error) {
        if ((!flash_image.empty() && !load_image(flash_image, "flash", board.flash(), error)) ||
            (!ram_image.empty() && !load_image(ram_image, "RAM", board.ram(), error))) {
            return false;
        }
        if (!trace_file.empty()) {
            trace.reset(std::fopen(trace_file.c_str(), "w"));
            if (!trace) {
                error = "cannot create '" + trace_file + "': " + std::strerror(errno);
                return false;
            }
            board.set_trace_file(trace.get());
        }
        return true;
    }

    // After the run: the trace closed and the images written back.
    bool finish(std::string& error) {
        const auto held = usb.lock();
        board.set_trace_file(nullptr);
        trace.reset();
        return (flash_image.empty() || save_image(flash_image, board.flash(), error)) &&
               (ram_image.empty() || save_image(ram_image, board.ram(), error));
    }

    // The counted faults that never fired, as the user gave them, then the plugging and
    // pulling whose time never came (under usb.lock()).
    std::vector<std::string> unfired() const {
        std::vector<std::string> words;
        for (const NamedFault& fault : named) {
            if (!board.fired(fault.kind, fault.index)) {
                words.push_back(fault.words);
            }
        }
        words.insert(words.end(), unfired_events.begin(), unfired_events.end());
        return words;
    }

    Board board;
    UsbBoard usb;
    std::vector<NamedFault> named;
    std::string flash_image;
    std::string ram_image;
    std::string trace_file;
    FilePtr trace;
    std::vector<std::string> unfired_events;  // filled once the command has ended
};

std::string report_of(const std::vector<std::unique_ptr<BoardRun>>& runs) {
    if (runs.size() == 1) {
        const auto held = runs.front()->usb.lock();
        return report_text(runs.front()->board, runs.front()->usb.kernel_driver_detaches(),
                           runs.front()->usb.interface_releases(), runs.front()->unfired());
    }
    std::string text;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto held = runs[i]->usb.lock();
        text += "board " + std::to_string(i + 1) + " (port " + runs[i]->usb.port() + ")\n";
        text += report_text(runs[i]->board, runs[i]->usb.kernel_driver_detaches(),
                            runs[i]->usb.interface_releases(), runs[i]->unfired());
    }
    return text;
}

int emulate(const EmuOptions& options) {
    tune_for_exchanges();
    std::vector<std::unique_ptr<BoardRun>> runs;
    std::string error;
    for (unsigned number = 1; number <= options.boards; ++number) {
        runs.push_back(std::make_unique<BoardRun>(options, number));
        if (!runs.back()->prepare(error)) {
            complain(error);
            return ExitEmulatorFailed;
        }
    }

    GObjectPtr<UMockdevTestbed> testbed(umockdev_testbed_new());
    {
        gchar* root = umockdev_testbed_get_root_dir(testbed.get());
        deliver_uevents_under(root);
        g_free(root);
    }
    int status = ExitEmulatorFailed;
    {
        Bus bus(testbed.get(), options.boards + 1);
        std::vector<UsbBoard*> pluggable;
        std::string denied;
        for (const auto& run : runs) {
            const Faults& faults = run->board.faults();
            // Without a board the command still runs on the empty emulated bus, so that the
            // host's own USB devices stay out of sight.
            pluggable.push_back(faults.absent ? nullptr : &run->usb);
            if (faults.absent) {
                continue;
            }
            UsbBoard& usb = run->usb;
            usb.on_leaving([&bus, &usb] { bus.left(usb); });
            if (options.board[usb.number() - 1].unplugged) {
                continue;
            }
            if (!bus.plug_as(usb, usb.number() + 1, error)) {
                complain("cannot put board " + usb.port() + " on the emulated bus: " + error);
                return ExitEmulatorFailed;
            }
            if (faults.deny_access) {
                denied += (denied.empty() ? "" : ":") + usb.node();
            }
        }
        Hotplug hotplug(bus, pluggable, options.plug_events);
        if (!options.control_fifo.empty() && !hotplug.open_control(options.control_fifo, error)) {
            complain(error);
            return ExitEmulatorFailed;
        }

        status = run_command(options.command, denied, hotplug);
        for (const auto& run : runs) {
            run->usb.stop();
            // A process the command left behind may still use a node; the bus goes now.
            run->usb.on_leaving({});
            run->unfired_events = hotplug.unfired(run->usb.number());
        }
    }
    testbed.reset();  // removes its /tmp/umockdev.* directory

    for (const auto& run : runs) {
        if (!run->finish(error)) {
            complain(error);
            status = ExitEmulatorFailed;
        }
    }
    if (!options.report_file.empty() && !write_text(options.report_file, report_of(runs))) {
        status = ExitEmulatorFailed;
    }
    // A fault that never fired tested nothing: a run that passes anyway must not look like a
    // test of it.
    bool unfired = false;
    for (const auto& run : runs) {
        const auto held = run->usb.lock();
        for (const std::string& fault : run->unfired()) {
            complain("fault " + fault + " never fired" +
                     (runs.size() > 1 ? " on board " + run->usb.port() : ""));
            unfired = true;
        }
    }
    if (unfired && !options.allow_unfired && status != ExitEmulatorFailed) {
        status = ExitUnfired;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = parse_options(
        {const_cast<const char* const*>(argv) + 1, static_cast<std::size_t>(argc - 1)});
    switch (parsed.outcome) {
        case ParsedOptions::Outcome::help:
            print_usage(stdout);
            return 0;
        case ParsedOptions::Outcome::version:
            print_version(stdout);
            return 0;
        case ParsedOptions::Outcome::usage_error:
            complain(parsed.error);
            print_usage(stderr);
            return ExitUsage;
        case ParsedOptions::Outcome::run:
            break;
    }
    restart_under_umockdev_preload(argv);
    return emulate(parsed.options);
}
