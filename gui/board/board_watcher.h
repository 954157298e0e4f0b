// The attached boards, listed again and again on a thread of its own, so that a board plugged
// in or pulled out shows in the window within a second.
#pragma once

#include <tovarin.h>
#include <QObject>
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
    void boards_changed(const QVector<tovarin_place>& boards);

  private:
    void poll();

    QThread thread_;
    QTimer* timer_ = nullptr;  // lives on `thread_`
    QVector<tovarin_place> last_;
    bool listed_ = false;
    std::atomic<bool> relist_{false};
};

Q_DECLARE_METATYPE(tovarin_place)
