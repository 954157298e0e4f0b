// Plugging and pulling boards at set times and on request.

#include "hotplug.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>

#include "complaint.h"

namespace tovarin_emu {
namespace {

// Turns timed events and lines read from a FIFO into plugging and pulling on the bus. Both routes
// end in act(), and both run as GLib callbacks, so nothing happens until a main loop runs. The
// timed route keeps one timer at a time: arm() sets it for the event at next_, on_timer() acts on
// what is due and arms again. The FIFO route collects bytes in pending_ and hands each ended line
// to run_line(). open_control() works without start(), but the timed events wait for start(),
// which sets the moment they count from.
constexpr gint64 MicrosecondsPerMs = 1000;
// A line longer than any request is not one; it is dropped rather than kept growing.
constexpr std::size_t MaxLine = 256;

}  // namespace

Hotplug::Hotplug(Bus& bus, std::vector<UsbBoard*> boards, std::vector<PlugEvent> events)
    : bus_(bus), boards_(std::move(boards)), events_(std::move(events)) {
    // arm() and unfired() rely on this order: everything before next_ has been acted on,
    // everything from it on is still to come.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const PlugEvent& a, const PlugEvent& b) { return a.at_ms < b.at_ms; });
}

// The sources go first, since their callbacks hold a bare pointer to this object and the control
// source watches a descriptor closed below. A FIFO that was already there stays.
Hotplug::~Hotplug() {
    if (timer_ != 0) {
        g_source_remove(timer_);
    }
    if (control_source_ != 0) {
        g_source_remove(control_source_);
    }
    for (const int fd : {control_fd_, keep_open_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (made_fifo_) {
        unlink(control_path_.c_str());
    }
}

bool Hotplug::open_control(const std::string& path, std::string& error) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (!S_ISFIFO(status.st_mode)) {
            error = "--control '" + path + "' is not a FIFO";
            return false;
        }
    } else if (errno != ENOENT || mkfifo(path.c_str(), 0600) != 0) {
        error = "cannot make the FIFO '" + path + "': " + std::strerror(errno);
        return false;
    } else {
        made_fifo_ = true;
    }
    std::error_code failed;
    // The command receives this path in its environment, and an absolute one still holds after a
    // change of directory.
    control_path_ = std::filesystem::absolute(path, failed).lexically_normal().string();
    // Without O_NONBLOCK this open would wait for a writer, and the read loop in on_control()
    // would block once the FIFO was empty.
    control_fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // With a reader open, this open cannot block or fail for want of one.
    keep_open_fd_ = control_fd_ < 0 ? -1 : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Nothing is undone here: the destructor closes whichever descriptor did open.
    if (control_fd_ < 0 || keep_open_fd_ < 0 || failed) {
        error = "cannot open the FIFO '" + path +
                "': " + (failed ? failed.message() : std::string(std::strerror(errno)));
        return false;
    }
    control_source_ = g_unix_fd_add(control_fd_, G_IO_IN, on_control, this);
    return true;
}

void Hotplug::start() {
    start_us_ = g_get_monotonic_time();
    arm();
}

// Goes by next_ alone, so an event whose plugging failed counts as fired.
std::vector<std::string> Hotplug::unfired(unsigned number) const {
    std::vector<std::string> words;
    for (std::size_t i = next_; i < events_.size(); ++i) {
        if (events_[i].board == number) {
            words.push_back(events_[i].words);
        }
    }
    return words;
}

void Hotplug::arm() {
    if (next_ == events_.size()) {
        return;
    }
    const gint64 due = start_us_ + gint64{events_[next_].at_ms} * MicrosecondsPerMs;
    const gint64 wait = std::max<gint64>(0, due - g_get_monotonic_time());
    // Rounds up to whole milliseconds, so a wait of 1500 µs becomes 2 ms. An overdue event gets 0
    // and still goes through the main loop.
    timer_ = g_timeout_add(static_cast<guint>((wait + MicrosecondsPerMs - 1) / MicrosecondsPerMs),
                           on_timer, this);
}

gboolean Hotplug::on_timer(gpointer self_pointer) {
    auto& self = *static_cast<Hotplug*>(self_pointer);
    // Returning G_SOURCE_REMOVE ends this source, so its id must be forgotten before arm() stores
    // a new one.
    self.timer_ = 0;
    // GLib's timeouts count whole milliseconds, and may end a little before the microsecond.
    const gint64 now = g_get_monotonic_time() + MicrosecondsPerMs;
    // With the added millisecond, an event due at 20000 µs is taken when the timer ends at 19600
    // µs, as 20600 is past it. Events of the same time go in one round.
    while (self.next_ < self.events_.size() &&
           self.start_us_ + gint64{self.events_[self.next_].at_ms} * MicrosecondsPerMs <= now) {
        const PlugEvent& event = self.events_[self.next_++];
        self.act(event.board, event.plug);
    }
    self.arm();
    return G_SOURCE_REMOVE;
}

// `number` must be from 1 to boards_.size(), as it is not checked here; run_line() checks it for
// the FIFO.
void Hotplug::act(unsigned number, bool plug) {
    UsbBoard* board = boards_[number - 1];
    if (board == nullptr) {
        complain("board " + std::to_string(number) +
                 " cannot be plugged in or pulled out: " + "--no-board keeps it off the bus");
        return;
    }
    if (!plug) {
        bus_.unplug(*board);
        return;
    }
    std::string error;
    if (!bus_.plug(*board, error)) {
        complain("cannot plug board " + board->port() + " in: " + error);
    }
}

gboolean Hotplug::on_control(gint fd, GIOCondition, gpointer self_pointer) {
    auto& self = *static_cast<Hotplug*>(self_pointer);
    char chunk[512];
    ssize_t got = 0;
    // Reads until the FIFO is empty. One read may bring several lines or part of one; the part
    // stays in pending_ for the next read.
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
        self.pending_.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end = self.pending_.find('\n'); end != std::string::npos;
             end = self.pending_.find('\n')) {
            const std::string line = self.pending_.substr(0, end);
            self.pending_.erase(0, end + 1);
            self.run_line(line);
        }
        if (self.pending_.size() > MaxLine) {
            complain("control: a line longer than " + std::to_string(MaxLine) +
                     " characters, dropped");
            self.pending_.clear();
        }
    }
    return G_SOURCE_CONTINUE;
}

void Hotplug::run_line(const std::string& line) {
    std::istringstream words(line);
    std::string action;
    std::string board;
    std::string rest;
    words >> action >> board >> rest;
    if (action.empty()) {
        return;  // an empty line
    }
    unsigned number = 0;
    const auto [end, error] = std::from_chars(board.data(), board.data() + board.size(), number);
    const bool known = action == "plug" || action == "unplug";
    // from_chars must use up the whole word, so "plug 2x" is refused, as are "plug 0", "plug 1 2"
    // and, with two boards, "plug 3".
    if (!known || error != std::errc{} || end != board.data() + board.size() || board.empty() ||
        number == 0 || number > boards_.size() || !rest.empty()) {
        complain("control: '" + line + "' is not \"plug K\" or \"unplug K\" with K from 1 to " +
                 std::to_string(boards_.size()));
        return;
    }
    act(number, action == "plug");
}

}  // namespace tovarin_emu
