// The attached boards, listed again and again on a thread of its own, so that a board plugged
// in or pulled out shows in the window within a second. A board's serial number is read once,
// when it first appears at its place: reading it opens the board for a moment, which a board
// that a session is working on must not see every poll.
#pragma once

#include <tovarin.h>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <atomic>

class BoardWatcher : public QObject {
    Q_OBJECT
  public:
    // How often the bus is listed.
    static constexpr int PollMs = 400;

    BoardWatcher();
    ~BoardWatcher() override;
    BoardWatcher(const BoardWatcher&) = delete;
    BoardWatcher& operator=(const BoardWatcher&) = delete;

    void start();
    // Any thread: the next listing is announced even if it is the same as the last.
    void relist() { relist_.store(true); }

  signals:
    // Every time the list differs from the last one, and once at the start.
    void boards_changed(const QVector<tovarin_board_entry>& boards);

  private:
    void poll();

    QThread thread_;
    QTimer* timer_ = nullptr;  // lives on `thread_`
    QVector<tovarin_place> last_;
    // Serial numbers by "bus:device:port": a board plugged in again gets a new device number.
    QHash<QString, QString> serials_;
    bool listed_ = false;
    std::atomic<bool> relist_{false};
};

// The name a person knows a board by: its serial number where it has one, else its port.
QString board_name(const tovarin_board_entry& board);

Q_DECLARE_METATYPE(tovarin_place)
Q_DECLARE_METATYPE(tovarin_board_entry)
