#include "board/board_watcher.h"

#include <QMutexLocker>
#include <algorithm>
#include <cstring>

#include "board/usb_start.h"

namespace {

bool same_place(const tovarin_place& a, const tovarin_place& b) {
    return a.bus == b.bus && a.device == b.device && std::strcmp(a.port, b.port) == 0;
}

QString place_key(const tovarin_place& place) {
    return QStringLiteral("%1:%2:%3")
        .arg(place.bus)
        .arg(place.device)
        .arg(QString::fromUtf8(place.port));
}

// The serial number of the board at `place`; empty when it has none or it cannot be read.
QString read_serial(const tovarin_place& place) {
    tovarin_board_entry entry{};
    std::uint32_t count = 0;
    const QMutexLocker started(&usb_start_lock());
    const QByteArray where = QStringLiteral("%1:%2").arg(place.bus).arg(place.device).toUtf8();
    if (tovarin_list_boards(nullptr, where.constData(), &entry, 1, &count) < 0 || count != 1) {
        return {};
    }
    return QString::fromUtf8(entry.serial);
}

}  // namespace

QString board_name(const tovarin_board_entry& board) {
    return board.serial[0] != '\0' ? QString::fromUtf8(board.serial)
                                   : QString::fromUtf8(board.place.port);
}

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
    if (same) {
        return;
    }
    last_ = places;
    listed_ = true;
    QHash<QString, QString> serials;
    QVector<tovarin_board_entry> boards;
    for (const tovarin_place& place : places) {
        const QString key = place_key(place);
        const auto known = serials_.constFind(key);
        const QString serial = known != serials_.cend() ? *known : read_serial(place);
        serials.insert(key, serial);
        tovarin_board_entry board{};
        board.place = place;
        const QByteArray bytes = serial.toUtf8().left(TOVARIN_SERIAL_BYTES - 1);
        std::memcpy(board.serial, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        boards.append(board);
    }
    serials_ = std::move(serials);
    emit boards_changed(boards);
}
