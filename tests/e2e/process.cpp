// Runs a program with its streams captured, for the end-to-end tests.

#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

// run_process spawns a child that reads /dev/null and writes to pipes or, for its error stream, to
// a pseudo-terminal. The parent then closes its own copies of the writing ends, collect reads both
// streams until they end, and only then does waitpid fetch the status. The order matters: a
// writing end left open in the parent would keep collect waiting forever, and waiting for the
// child before reading could hang on one blocked by a full pipe.
extern char** environ;

namespace {

class Pipe {
  public:
    Pipe() {
        // Close-on-exec keeps these descriptors out of the child; the copies that dup2 puts on its
        // streams do not carry the flag and stay open.
        if (pipe2(fds_.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_end(0); }
    void close_write() { close_end(1); }

  private:
    void close_end(std::size_t end) {
        // The -1 marks an end as closed, so the destructor does not close the number again after
        // an early close_write, when it may already belong to another file.
        if (fds_[end] >= 0) {
            close(fds_[end]);
            fds_[end] = -1;
        }
    }
    std::array<int, 2> fds_{-1, -1};
};

// A pseudo-terminal: the child writes to its side, the test reads the other.
class Terminal {
  public:
    Terminal() {
        controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) {
            throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
        }
        device_ = open(ptsname(controller_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (device_ < 0 || tcgetattr(device_, &mode) != 0) {
            throw std::runtime_error(std::string("the terminal: ") + std::strerror(errno));
        }
        cfmakeraw(&mode);  // no "\r\n" for "\n": the test sees what the program wrote
        tcsetattr(device_, TCSANOW, &mode);
    }
    ~Terminal() {
        close_device();
        close(controller_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int controller() const { return controller_; }
    int device() const { return device_; }
    void close_device() {
        if (device_ >= 0) {
            close(device_);
            device_ = -1;
        }
    }

  private:
    int controller_ = -1;
    int device_ = -1;
};

// Drains both streams together, so that neither can block the child. A terminal whose last
// writer has gone reads as an error (EIO), which ends it as the end of a pipe does.
void collect(int out, int err, ProcessResult& result) {
    std::array<pollfd, 2> fds{{{out, POLLIN, 0}, {err, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    std::array<char, 4096> chunk{};
    int open = 2;
    while (open > 0) {
        // No timeout: a stream ends only once every process holding its writing end has closed it,
        // including any the child leaves running.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event counts, not just POLLIN, because a pipe at its end may report only
            // POLLHUP; the read below then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = read(fds[i].fd, chunk.data(), chunk.size());
            if (got > 0) {
                sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, so the entry keeps its place beside its sink.
                // An interrupted read changes nothing and is tried again after the next poll.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, bool error_on_terminal) {
    std::vector<char*> words;
    for (const std::string& word : argv) {
        // The pointers refer to argv's own strings, which outlive the spawn.
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);

    Pipe out;
    Pipe err;
    std::optional<Terminal> terminal;
    if (error_on_terminal) {
        terminal.emplace();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, terminal ? terminal->device() : err.write_end(),
                                     STDERR_FILENO);
    pid_t pid = 0;
    // The program is named by path, with no search of PATH. Failure comes back as the return
    // value, not in errno.
    const int spawned = posix_spawn(&pid, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot run " + argv.front() + ": " + std::strerror(spawned));
    }
    out.close_write();
    err.close_write();
    if (terminal) {
        terminal->close_device();
    }

    ProcessResult result;
    collect(out.read_end(), terminal ? terminal->controller() : err.read_end(), result);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
    }
    // An exit with 1 gives 1; a death by SIGKILL (9) gives 137.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}
