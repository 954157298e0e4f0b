// The boards' shared lines and their one progress line.
#include "cli/board_lines.h"

#include <array>
#include <chrono>

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "tovarin.h"

namespace {

// A person reads the line; five redraws a second keep up with any board, at no cost to them.
constexpr std::chrono::milliseconds Pace{200};
constexpr std::size_t DefaultColumns = 80;

// The letter of a phase on the crowded line.
char phase_letter(int phase) {
    switch (phase) {
        case TOVARIN_PHASE_READING_RAM:
        case TOVARIN_PHASE_READING_FLASH:
            return 'R';
        case TOVARIN_PHASE_WRITING_RAM:
            return 'W';
        case TOVARIN_PHASE_ERASING:
            return 'E';
        case TOVARIN_PHASE_PROGRAMMING:
            return 'F';
        case TOVARIN_PHASE_VERIFYING:
            return 'V';
        case TOVARIN_PHASE_COMPARING:
            return 'C';
        default:
            return '-';
    }
}

std::size_t columns(std::FILE* stream) {
#ifndef _WIN32
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
        return size.ws_col;
    }
#else
    static_cast<void>(stream);
#endif
    return DefaultColumns;
}

}  // namespace

void BoardLines::line(std::FILE* stream, std::string_view prefix, std::string_view text) {
    std::string whole;
    whole.reserve(prefix.size() + text.size() + 1);
    whole.append(prefix).append(text).push_back('\n');
    const std::lock_guard lock(mutex_);
    clear_locked();
    // Whatever the other stream holds goes out first, as a single run keeps the lines' order.
    std::fflush(stream == stderr ? stdout : stderr);
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

std::size_t BoardLines::add_board(std::string name) {
    boards_.emplace_back().name = std::move(name);
    return boards_.size() - 1;
}

void BoardLines::progress(std::size_t board, int phase, std::uint32_t permille) {
    Board& b = boards_[board];
    b.phase.store(phase, std::memory_order_relaxed);
    b.permille.store(permille, std::memory_order_relaxed);
    changes_.fetch_add(1, std::memory_order_relaxed);
}

void BoardLines::finished(std::size_t board, bool ok) {
    boards_[board].end.store(ok ? 1 : -1);
    changes_.fetch_add(1);
}

std::string BoardLines::progress_line() {
    std::string text;
    for (const Board& b : boards_) {
        if (!text.empty()) {
            text += "  ";
        }
        text += b.name;
        const int end = b.end.load();
        if (end != 0) {
            text += end > 0 ? " done" : " FAILED";
            continue;
        }
        const std::uint32_t permille = b.permille.load(std::memory_order_relaxed);
        std::array<char, 24> state{};
        std::snprintf(state.data(), state.size(), " %c %u.%u%%",
                      phase_letter(b.phase.load(std::memory_order_relaxed)), permille / 10,
                      permille % 10);
        text += state.data();
    }
    return text;
}

void BoardLines::start_redraw() {
    if (progress_ != nullptr && !redraw_.joinable()) {
        redraw_ = std::thread([this] { redraw_loop(); });
    }
}

void BoardLines::stop_redraw() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (redraw_.joinable()) {
        redraw_.join();
    }
    const std::lock_guard lock(mutex_);
    clear_locked();
}

void BoardLines::redraw_loop() {
    std::uint64_t drawn_changes = ~std::uint64_t{0};
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const std::uint64_t changes = changes_.load();
        if (changes != drawn_changes || !drawn_) {
            std::string text = progress_line();
            // Wider than the terminal, the line would wrap and no '\r' could redraw it.
            const std::size_t room = columns(progress_) - 1;
            if (text.size() > room) {
                text.resize(room);
            }
            std::fputc('\r', progress_);
            std::fwrite(text.data(), 1, text.size(), progress_);
            std::fputs("\x1b[K", progress_);
            std::fflush(progress_);
            drawn_ = true;
            drawn_changes = changes;
        }
        wake_.wait_for(lock, Pace, [this] { return stopping_; });
    }
}

void BoardLines::clear_locked() {
    if (drawn_) {
        std::fputs("\r\x1b[K", progress_);
        std::fflush(progress_);
        drawn_ = false;
    }
}
