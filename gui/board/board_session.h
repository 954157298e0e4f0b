// One board, driven from a thread of its own: every call into the library for that board runs
// there, so the window never waits on the board. The window asks through queued calls and
// hears back through signals; progress and messages wait in the session until the window,
// at the screen's pace, takes them.
#pragma once

#include <tovarin.h>
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <atomic>
#include <cstdint>

// The board as it answered when opened.
struct BoardInfo {
    tovarin_place place{};
    QString serial;  // empty where the board has none
    bool has_status = false;
    tovarin_status status{};
    bool has_version = false;
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
};

enum class Operation {
    open,
    read_slot,
    program,
    compare,
    erase,
    back_up,
    start_core,
    jtag_slot,
    bootloader
};

// What one operation came to.
struct Outcome {
    Operation operation = Operation::open;
    std::uint32_t slot = 0;  // TOVARIN_SLOT_COUNT: the whole flash (back_up, read_slot)
    int code = 0;            // 0, or a TOVARIN_E_ code
    QString message;         // the library's line naming the cause
    bool unfinished = false;
    std::uint32_t first = 0;  // the range it left partly changed, when `unfinished`
    std::uint32_t last = 0;
    bool has_difference = false;
    tovarin_difference difference{};
    bool verify = false;           // programming: a verify was asked for
    bool verify_ran = false;       // ... and it came to a result
    std::uint32_t core_bytes = 0;  // start_core: the size the board reported
    std::uint32_t bytes = 0;       // the bytes erased, programmed, compared or read
    // back_up: the file, whether it now holds the bytes, and the lines its writing said
    // (where the bytes are kept when it does not).
    QString file;
    bool saved = false;
    QStringList file_lines;
    bool ok() const { return code == 0 && (operation != Operation::back_up || saved); }
};

// A moment of a long operation, as the library last reported it.
struct ProgressSnapshot {
    int phase = TOVARIN_PHASE_NONE;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
};

struct MessageLine {
    int level = TOVARIN_LEVEL_NORMAL;
    QString text;
};

class BoardSession : public QObject {
    Q_OBJECT
  public:
    // `port`: the board's port path, as tovarin_list gives it.
    explicit BoardSession(QString port);
    ~BoardSession() override;
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    const QString& port() const { return port_; }

    // Any thread. Stops the running operation at its next exchange; nothing when none runs.
    void cancel();
    bool busy() const { return busy_.load(); }
    ProgressSnapshot progress() const;
    // The lines said since the last call.
    QVector<MessageLine> take_messages();
    // The most detailed level the library says, from the next operation on.
    void set_message_level(int level) { level_.store(level); }

    // Moves the session onto a thread of its own and starts it; stop() ends it.
    void start();
    // Waits for the running operation to end (after cancel(), that is the exchange in
    // progress), closes the board and ends the thread.
    void stop();

  public slots:
    void open();
    void read_directory();
    void read_slot(std::uint32_t slot);
    // `image` holds the erased range's bytes (`length` to program, padded with 0xFF to whole
    // sectors); verify reads that whole range back.
    void program(std::uint32_t slot, const QByteArray& image, std::uint32_t length, bool verify);
    void compare(std::uint32_t slot, const QByteArray& image);
    void erase(std::uint32_t slot);
    // Reads `count` slots from `slot` on (TOVARIN_SLOT_COUNT from 0: the whole flash) into the
    // file `path`, which is replaced only when all of them were read.
    void back_up(std::uint32_t slot, std::uint32_t count, const QString& path);
    void start_core(std::uint32_t slot);
    void jtag_slot(std::uint32_t slot);
    void bootloader();

  signals:
    void opened(const BoardInfo& info);
    void slot_read(const tovarin_slot& slot);
    void finished(const Outcome& outcome);

  private:
    void say(const QString& line);
    static void on_message(void* user, int level, const char* line);
    static void on_progress(void* user, int phase, std::uint32_t done, std::uint32_t total);
    void begin();
    Outcome end(Operation operation, std::uint32_t slot, int result);
    void close_board();

    const QString port_;
    QThread thread_;
    tovarin_board* board_ = nullptr;  // the worker thread's; cancel() reads it under `lock_`
    mutable QMutex lock_;
    std::atomic<bool> busy_{false};
    std::atomic<int> level_{TOVARIN_LEVEL_NORMAL};
    std::atomic<int> phase_{TOVARIN_PHASE_NONE};
    std::atomic<std::uint32_t> done_{0};
    std::atomic<std::uint32_t> total_{0};
    QMutex messages_lock_;
    QVector<MessageLine> messages_;
};

Q_DECLARE_METATYPE(BoardInfo)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(tovarin_slot)
