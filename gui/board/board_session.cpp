#include "board/board_session.h"

#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "output_file.h"
#include "output_notice_text.h"

#include "board/usb_start.h"

BoardSession::BoardSession(QString port) : port_(std::move(port)) {
    thread_.setObjectName(QStringLiteral("board ") + port_);
}

BoardSession::~BoardSession() {
    stop();
}

void BoardSession::start() {
    moveToThread(&thread_);
    thread_.start();
}

void BoardSession::stop() {
    if (!thread_.isRunning()) {
        return;
    }
    cancel();
    // Queued behind the running operation: it closes the board on the board's own thread.
    QMetaObject::invokeMethod(
        this, [this] { close_board(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void BoardSession::cancel() {
    const QMutexLocker locked(&lock_);
    if (board_ != nullptr && busy_.load()) {
        tovarin_cancel(board_);
    }
}

ProgressSnapshot BoardSession::progress() const {
    return {phase_.load(), done_.load(), total_.load()};
}

QVector<MessageLine> BoardSession::take_messages() {
    const QMutexLocker locked(&messages_lock_);
    return std::exchange(messages_, {});
}

void BoardSession::on_message(void* user, int level, const char* line) {
    auto* session = static_cast<BoardSession*>(user);
    const QMutexLocker locked(&session->messages_lock_);
    session->messages_.push_back({level, QString::fromUtf8(line)});
}

void BoardSession::on_progress(void* user, int phase, std::uint32_t done, std::uint32_t total) {
    // Called at every report of the library: three stores, read when the screen redraws.
    auto* session = static_cast<BoardSession*>(user);
    session->total_.store(total, std::memory_order_relaxed);
    session->done_.store(done, std::memory_order_relaxed);
    session->phase_.store(phase, std::memory_order_release);
}

void BoardSession::begin() {
    phase_.store(TOVARIN_PHASE_NONE);
    done_.store(0);
    total_.store(0);
    if (board_ != nullptr) {
        tovarin_set_message_level(board_, level_.load());
    }
    busy_.store(true);
}

Outcome BoardSession::end(Operation operation, std::uint32_t slot, int result) {
    Outcome outcome;
    outcome.operation = operation;
    outcome.slot = slot;
    outcome.code = result < 0 ? result : 0;
    if (board_ != nullptr && result < 0) {
        outcome.message = QString::fromUtf8(tovarin_error_message(board_));
        outcome.unfinished = tovarin_unfinished_range(board_, &outcome.first, &outcome.last) != 0;
        outcome.has_difference = tovarin_last_difference(board_, &outcome.difference) != 0;
    }
    {
        // A cancel that came too late for this operation must not stop the next one.
        const QMutexLocker locked(&lock_);
        busy_.store(false);
        if (board_ != nullptr) {
            tovarin_withdraw_cancel(board_);
        }
    }
    phase_.store(TOVARIN_PHASE_NONE);
    return outcome;
}

void BoardSession::close_board() {
    const QMutexLocker locked(&lock_);
    tovarin_close(board_);
    board_ = nullptr;
}

void BoardSession::open() {
    close_board();
    tovarin_board* board = nullptr;
    if (tovarin_create(&board) < 0 || board == nullptr) {
        Outcome outcome;
        outcome.code = TOVARIN_E_NO_MEMORY;
        emit finished(outcome);
        return;
    }
    tovarin_set_messages(board, &BoardSession::on_message, this);
    tovarin_set_phase_progress(board, &BoardSession::on_progress, this);
    {
        const QMutexLocker locked(&lock_);
        board_ = board;
    }
    begin();
    int result = 0;
    {
        const QMutexLocker started(&usb_start_lock());
        result = tovarin_connect(board_, port_.toUtf8().constData());
    }
    if (result < 0) {
        const Outcome outcome = end(Operation::open, 0, result);
        close_board();
        emit finished(outcome);
        return;
    }
    BoardInfo info;
    tovarin_place_of(board_, &info.place);
    char serial[TOVARIN_SERIAL_BYTES] = {};
    if (tovarin_serial_of(board_, serial, sizeof serial) == 0) {
        info.serial = QString::fromUtf8(serial);
    }
    info.has_status = tovarin_getstatus(board_, &info.status) == 0;
    info.has_version = tovarin_getversion(board_, &info.version_major, &info.version_minor) == 0;
    emit opened(info);
    // The directory belongs to the opening: the map fills before the board is called ready.
    for (std::uint32_t slot = 0; slot < TOVARIN_SLOT_COUNT && result != TOVARIN_E_BOARD_LEFT;
         ++slot) {
        tovarin_slot entry{};
        result = tovarin_getcoreinfo(board_, slot, &entry);
        entry.slot = slot;
        emit slot_read(entry);
    }
    emit finished(end(Operation::open, 0, result == TOVARIN_E_BOARD_LEFT ? result : 0));
}

void BoardSession::read_directory() {
    begin();
    int failed = 0;
    for (std::uint32_t slot = 0; slot < TOVARIN_SLOT_COUNT; ++slot) {
        tovarin_slot entry{};
        const int result = tovarin_getcoreinfo(board_, slot, &entry);
        entry.slot = slot;
        emit slot_read(entry);
        if (result < 0 && failed == 0) {
            failed = result;
        }
        if (result == TOVARIN_E_BOARD_LEFT) {
            break;
        }
    }
    emit finished(end(Operation::read_slot, TOVARIN_SLOT_COUNT, failed));
}

void BoardSession::read_slot(std::uint32_t slot) {
    begin();
    tovarin_slot entry{};
    const int result = tovarin_getcoreinfo(board_, slot, &entry);
    entry.slot = slot;
    emit slot_read(entry);
    emit finished(end(Operation::read_slot, slot, result));
}

void BoardSession::program(std::uint32_t slot, const QByteArray& image, std::uint32_t length,
                           bool verify) {
    begin();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    const auto size = static_cast<std::uint32_t>(image.size());
    const std::uint32_t address = slot * TOVARIN_SLOT_BYTES;
    // As the tool does it: program, then read the whole erased range back.
    int result = tovarin_writeflash(board_, bytes, length, address, /*verify=*/0);
    bool verify_ran = false;
    if (result == 0 && verify) {
        result = tovarin_verifyflash(board_, bytes, size, address);
        verify_ran = result == 0 || tovarin_error_code(board_) != TOVARIN_E_CANCELLED;
    }
    Outcome outcome = end(Operation::program, slot, result);
    outcome.verify = verify;
    outcome.verify_ran = verify_ran;
    outcome.bytes = size;
    if (result != TOVARIN_E_BOARD_LEFT) {
        tovarin_slot entry{};
        tovarin_getcoreinfo(board_, slot, &entry);
        entry.slot = slot;
        emit slot_read(entry);
    }
    emit finished(outcome);
}

void BoardSession::compare(std::uint32_t slot, const QByteArray& image) {
    begin();
    const int result = tovarin_compareflash(
        board_, reinterpret_cast<const std::uint8_t*>(image.constData()),
        static_cast<std::uint32_t>(image.size()), slot * TOVARIN_SLOT_BYTES, nullptr);
    Outcome outcome = end(Operation::compare, slot, result);
    outcome.bytes = static_cast<std::uint32_t>(image.size());
    emit finished(outcome);
}

void BoardSession::erase(std::uint32_t slot) {
    begin();
    const int result = tovarin_eraseflash(board_, TOVARIN_SLOT_BYTES, slot * TOVARIN_SLOT_BYTES);
    Outcome outcome = end(Operation::erase, slot, result);
    outcome.bytes = TOVARIN_SLOT_BYTES;
    if (result != TOVARIN_E_BOARD_LEFT) {
        tovarin_slot entry{};
        tovarin_getcoreinfo(board_, slot, &entry);
        entry.slot = slot;
        emit slot_read(entry);
    }
    emit finished(outcome);
}

void BoardSession::say(const QString& line) {
    const QMutexLocker locked(&messages_lock_);
    messages_.push_back({TOVARIN_LEVEL_NORMAL, line});
}

void BoardSession::back_up(std::uint32_t slot, std::uint32_t count, const QString& path) {
    begin();
    QStringList lines;
    fileio::OutputFile file({.notice =
                                 [&lines](const fileio::OutputNotice& notice) {
                                     const fileio::NoticeLines said =
                                         fileio::notice_lines(notice, "tovarin-gui");
                                     lines.append(QString::fromStdString(said.what));
                                     if (!said.reason.empty()) {
                                         lines.append(QString::fromStdString(said.reason));
                                     }
                                 },
                             .temporary = {}});
    const QByteArray name = QFile::encodeName(path);
    const std::uint32_t address = slot * TOVARIN_SLOT_BYTES;
    const std::uint32_t length = count * TOVARIN_SLOT_BYTES;
    Outcome outcome;
    if (!file.open(name.constData())) {
        const int error = errno;
        outcome = end(Operation::back_up, slot, 0);
        lines.append(QStringLiteral("error opening: '%1'").arg(path));
        lines.append(QStringLiteral("tovarin-gui: '%1': %2")
                         .arg(path, QString::fromUtf8(std::strerror(error))));
    } else {
        say(QStringLiteral("getting '%1' (%2 bytes from %3.)...")
                .arg(path)
                .arg(length)
                .arg(address, 8, 16, QLatin1Char('0')));
        std::vector<std::uint8_t> bytes(length);
        const int result = tovarin_readflash(board_, bytes.data(), length, address);
        const std::uint32_t received = std::min(tovarin_transferred(board_), length);
        outcome = end(Operation::back_up, slot, result);
        outcome.saved = file.finish(std::span(bytes).first(received), result == 0);
        outcome.bytes = static_cast<std::uint32_t>(file.written());
    }
    outcome.slot = count == TOVARIN_SLOT_COUNT ? TOVARIN_SLOT_COUNT : slot;
    outcome.file = path;
    outcome.file_lines = lines;
    for (const QString& line : lines) {
        const QMutexLocker locked(&messages_lock_);
        messages_.push_back({TOVARIN_LEVEL_ERROR, line});
    }
    emit finished(outcome);
}

void BoardSession::start_core(std::uint32_t slot) {
    begin();
    std::uint32_t core_bytes = 0;
    const int result = tovarin_startcore(board_, slot, &core_bytes);
    Outcome outcome = end(Operation::start_core, slot, result);
    outcome.core_bytes = core_bytes;
    emit finished(outcome);
}

void BoardSession::jtag_slot(std::uint32_t slot) {
    begin();
    emit finished(end(Operation::jtag_slot, slot, tovarin_setjtagslot(board_, slot)));
}

void BoardSession::bootloader() {
    begin();
    emit finished(end(Operation::bootloader, 0, tovarin_bootloader(board_)));
}
