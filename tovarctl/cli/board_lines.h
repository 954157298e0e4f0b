// The streams that the boards of a run of several share: every line whole and begun with its
// board's name, and one progress line for all of them, redrawn in place on a terminal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class BoardLines {
  public:
    // `progress`: the terminal the progress line is drawn on; null for none.
    explicit BoardLines(std::FILE* progress) : progress_(progress) {}
    ~BoardLines() { stop_redraw(); }
    BoardLines(const BoardLines&) = delete;
    BoardLines& operator=(const BoardLines&) = delete;

    // One whole line on `stream`, `prefix` first; the line end is added. The progress line,
    // when drawn, is cleared first and redrawn at its next turn.
    void line(std::FILE* stream, std::string_view prefix, std::string_view text);

    // A board on the progress line, under `name`; its index for progress() and finished().
    // Before the redraw starts.
    std::size_t add_board(std::string name);
    // Where the board's running phase (an enum tovarin_phase) has come, in per mille.
    // Lock-free: the boards' threads call it at every report.
    void progress(std::size_t board, int phase, std::uint32_t permille);
    // The board's run ended.
    void finished(std::size_t board, bool ok);

    // Redraws the progress line at most every `pace`, and only when it changed, on a thread of
    // its own; nothing without a terminal.
    void start_redraw();
    // Ends the redraw and clears the line.
    void stop_redraw();

    // The progress line as it is drawn; for the tests.
    std::string progress_line();

  private:
    struct Board {
        std::string name;
        std::atomic<int> phase{0};
        std::atomic<std::uint32_t> permille{0};
        std::atomic<int> end{0};  // 0 running, 1 done, -1 failed
    };
    void redraw_loop();
    void clear_locked();

    std::FILE* progress_;
    std::deque<Board> boards_;
    std::atomic<std::uint64_t> changes_{0};
    std::mutex mutex_;  // held while a line is written, never across an exchange
    bool drawn_ = false;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread redraw_;
};
