#include "board/board_watcher.h"

#include <QMutexLocker>
#include <algorithm>
#include <cstring>

#include "board/usb_start.h"

namespace {

bool same_place(const tovarin_place& a, const tovarin_place& b) {
    return a.bus == b.bus && a.device == b.device && std::strcmp(a.port, b.port) == 0;
}

}  // namespace

BoardWatcher::BoardWatcher() {
    thread_.setObjectName(QStringLiteral("board list"));
}

BoardWatcher::~BoardWatcher() {
    thread_.quit();
    thread_.wait();
}

void BoardWatcher::start() {
    moveToThread(&thread_);
    connect(&thread_, &QThread::started, this, [this] {
        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, &BoardWatcher::poll);
        poll();
        timer_->start(PollMs);
    });
    // On the list's own thread, as it ends: a timer stops only on its thread.
    connect(
        &thread_, &QThread::finished, this,
        [this] {
            delete timer_;
            timer_ = nullptr;
        },
        Qt::DirectConnection);
    thread_.start();
}

void BoardWatcher::poll() {
    // Sixteen fit any bus the emulator makes; a longer list is read again in full.
    QVector<tovarin_place> places(16);
    std::uint32_t count = 0;
    int result = 0;
    {
        const QMutexLocker started(&usb_start_lock());
        result = tovarin_list(nullptr, nullptr, places.data(),
                              static_cast<std::uint32_t>(places.size()), &count);
        if (result == 0 && count > static_cast<std::uint32_t>(places.size())) {
            places.resize(static_cast<qsizetype>(count));
            result = tovarin_list(nullptr, nullptr, places.data(), count, &count);
        }
    }
    if (result < 0 && result != TOVARIN_E_NO_BOARD) {
        return;  // the bus could not be listed this time: keep what was shown
    }
    places.resize(result < 0 ? 0 : std::min<qsizetype>(count, places.size()));
    const bool same = !relist_.exchange(false) && listed_ && places.size() == last_.size() &&
                      std::equal(places.begin(), places.end(), last_.begin(), same_place);
    if (!same) {
        last_ = places;
        listed_ = true;
        emit boards_changed(places);
    }
}
