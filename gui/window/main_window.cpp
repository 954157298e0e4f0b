/*
 * Ties the board list, slot map, actions, messages and write record to one BoardSession. The
 * watcher's list reaches on_boards_changed(), which opens or drops the chosen board. An action
 * goes through on_action() to a method that checks the state, asks first if flash is to be changed
 * or the board is to leave, and hands a call to run(). run() queues it on the session;
 * on_finished() takes the outcome, clears running_ and updates the marks and the record. session_,
 * ready_ and running_ decide what is allowed, so refresh_controls() has to follow their changes.
 */
#include "window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "board/outcome_text.h"
#include "record/write_entry.h"
#include "window/accessible.h"
#include "window/board_pane.h"
#include "window/messages_pane.h"
#include "window/operation_pane.h"
#include "window/record_pane.h"
#include "window/several_boards_view.h"
#include "window/slot_map.h"

namespace {

QString port_of(const tovarin_place& place) {
    return QString::fromUtf8(place.port);
}

// Names the files by what takes precedence: a raw slot file first, then a core alone, then a core
// with its ROM. Only the file name is shown, so "/tmp/a.rbf" without a ROM gives "the core 'a.rbf'
// (no ROM)".
QString file_names(const SlotFiles& files) {
    if (!files.raw.isEmpty()) {
        return QStringLiteral("the slot file '%1'").arg(QFileInfo(files.raw).fileName());
    }
    if (files.rom.isEmpty()) {
        return QStringLiteral("the core '%1' (no ROM)").arg(QFileInfo(files.core).fileName());
    }
    return QStringLiteral("the core '%1' with the ROM '%2'")
        .arg(QFileInfo(files.core).fileName(), QFileInfo(files.rom).fileName());
}

}  // namespace

MainWindow::MainWindow(const QString& record_path, QWidget* parent)
    : QMainWindow(parent), record_(record_path) {
    // Qt can queue a signal or a call only if it knows the types of the arguments, so these are
    // registered before the first connection is made.
    qRegisterMetaType<BoardInfo>();
    qRegisterMetaType<Outcome>();
    qRegisterMetaType<tovarin_slot>();
    qRegisterMetaType<tovarin_place>();
    qRegisterMetaType<QVector<tovarin_place>>();
    qRegisterMetaType<tovarin_board_entry>();
    qRegisterMetaType<QVector<tovarin_board_entry>>();
    setWindowTitle(QStringLiteral("Tovarin"));
    build_widgets();
    build_menus();
    connect(&watcher_, &BoardWatcher::boards_changed, this, &MainWindow::on_boards_changed);
    // Progress and messages are drawn at the screen's pace, whatever the board's.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A missing screen, or one that reports a rate of 1 Hz or less, counts as 60 Hz. That also
    // keeps the division below away from zero. At 60 Hz the interval is 1000 / 60, cut to 16 ms.
    const double hertz =
        screen != nullptr && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
    ticker_.setInterval(static_cast<int>(1000 / hertz));
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, &MainWindow::tick);
    record_pane_->load();
    refresh_controls();
}

MainWindow::~MainWindow() = default;

void MainWindow::start() {
    watcher_.start();
}

void MainWindow::build_widgets() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    board_pane_ = new BoardPane(central);
    // Choosing the row of the board already chosen must not close and reopen it, so only a
    // different port goes on to choose_board().
    connect(board_pane_, &BoardPane::board_chosen, this, [this](const QString& port) {
        if (port != chosen_port_) {
            choose_board(port);
        }
    });

    // The slots, and what to do with them.
    auto* middle = new QSplitter(Qt::Horizontal, central);
    auto* slots_box = new QGroupBox(QStringLiteral("&Slots"), middle);
    auto* slots_layout = new QVBoxLayout(slots_box);
    slots_ = new SlotMapModel(this);
    slot_view_ =
        named(new SlotMapView(slots_box), QStringLiteral("Slots"),
              QStringLiteral("The sixteen slots of the board's flash; drop a core "
                             "(.rbf and .rom) or a slot file (.bin) on one to program it"));
    // setModel() gives the view a new selection model, so it has to come before the connections to
    // selectionModel() below. The first row is made current before those connections too:
    // refresh_controls() uses operation_pane_, which is not built yet.
    slot_view_->setModel(slots_);
    slot_view_->setCurrentIndex(slots_->index(0));
    slot_view_->setMinimumWidth(420);
    slots_box->setFocusProxy(slot_view_);
    slots_layout->addWidget(slot_view_);
    connect(slot_view_, &SlotMapView::files_dropped, this, &MainWindow::on_files_dropped);
    // Both signals are needed because chosen_slot() looks at the selection first and at the
    // current index second; a change of either can change its answer.
    connect(slot_view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { refresh_controls(); });
    connect(slot_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { refresh_controls(); });
    operation_pane_ = new OperationPane(middle);
    connect(operation_pane_, &OperationPane::triggered, this, &MainWindow::on_action);
    middle->addWidget(slots_box);
    middle->addWidget(operation_pane_);
    middle->setStretchFactor(0, 3);
    middle->setStretchFactor(1, 2);

    // Messages and the record of writes.
    tabs_ = named(new QTabWidget(central), QStringLiteral("Messages and record"));
    messages_pane_ = new MessagesPane(tabs_);
    // This reaches only the session that is open now. A later one gets the level from said_level()
    // in choose_board().
    connect(messages_pane_, &MessagesPane::level_changed, this, [this](int level) {
        if (session_ != nullptr) {
            session_->set_message_level(level);
        }
    });
    connect(messages_pane_, &MessagesPane::copy_requested, this,
            [this] { messages_pane_->copy(board_pane_->state()); });
    connect(messages_pane_, &MessagesPane::copied, this, [this] {
        show_result(QStringLiteral("The messages are on the clipboard."), {}, false);
    });
    tabs_->addTab(messages_pane_, QStringLiteral("Messa&ges"));
    record_pane_ = new RecordPane(record_, tabs_);
    connect(record_pane_, &RecordPane::exported, this,
            [this](const QString& text, bool failed) { show_result(text, {}, failed); });
    tabs_->addTab(record_pane_, QStringLiteral("Record of &writes"));

    auto* vertical = new QSplitter(Qt::Vertical, central);
    auto* top = new QWidget(vertical);
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(0, 0, 0, 0);
    top_layout->addWidget(board_pane_);
    top_layout->addWidget(middle, 1);
    vertical->addWidget(top);
    vertical->addWidget(tabs_);
    vertical->setStretchFactor(0, 3);
    vertical->setStretchFactor(1, 1);
    layout->addWidget(vertical);
    setCentralWidget(central);
    resize(980, 760);

    // The keyboard's order: boards, slots, files, actions, progress, then the tabs.
    QWidget::setTabOrder(board_pane_->list(), slot_view_);
    QWidget::setTabOrder(slot_view_, operation_pane_->first_field());
}

// Passes each button to its method. Except for cancel, those methods check for themselves whether
// they may run, so a click that comes at the wrong moment is dropped there. Cancelling only asks
// the session to stop: running_ stays set until on_finished() gets the outcome.
void MainWindow::on_action(Action action) {
    switch (action) {
        case Action::program:
            ask_to_program();
            break;
        case Action::compare:
            compare_slot();
            break;
        case Action::erase:
            ask_to_erase();
            break;
        case Action::save_slot:
            back_up(false);
            break;
        case Action::save_flash:
            back_up(true);
            break;
        case Action::several_boards:
            show_several_boards();
            break;
        case Action::start_core:
            start_core();
            break;
        case Action::jtag_slot:
            choose_jtag_slot();
            break;
        case Action::bootloader:
            ask_for_bootloader();
            break;
        case Action::cancel:
            if (session_ != nullptr) {
                session_->cancel();
            }
            break;
    }
}

void MainWindow::build_menus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* quit = file->addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    // Quitting goes through close(), so closeEvent() can still hold the window open while a board
    // works.
    connect(quit, &QAction::triggered, this, &QWidget::close);
    QMenu* boards = menuBar()->addMenu(QStringLiteral("Boar&ds"));
    QAction* several = boards->addAction(QStringLiteral("Program &several boards…"));
    several->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    connect(several, &QAction::triggered, this, &MainWindow::show_several_boards);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("&About tovarin-gui"));
    connect(about, &QAction::triggered, this, [this] {
        QMessageBox::about(
            this, QStringLiteral("About tovarin-gui"),
            QStringLiteral("tovarin-gui %1\nlibtovarin %2\n\nPrograms and starts the "
                           "cores in a Tovarin FPGA board's flash.")
                .arg(QApplication::applicationVersion(), QString::fromUtf8(tovarin_version())));
    });
}

// Brings the window in line with a new list: it drops a chosen board that has gone, or opens one
// if no session exists. The list is stored and shown before the check of lent_, because
// take_boards_back() calls this again with the stored list once the boards return.
void MainWindow::on_boards_changed(const QVector<tovarin_board_entry>& boards) {
    boards_ = boards;
    board_pane_->show_boards(boards, chosen_port_);
    if (several_ != nullptr) {
        several_->show_boards(boards);
    }
    if (lent_) {
        return;  // the several-boards view has them
    }
    const bool chosen_listed = std::any_of(
        boards.begin(), boards.end(),
        [this](const tovarin_board_entry& board) { return port_of(board.place) == chosen_port_; });
    // A busy session is left alone even if its board is no longer listed; the operation's own
    // outcome then tells on_finished() what happened.
    if (session_ != nullptr && !chosen_listed && !session_->busy()) {
        drop_board(QStringLiteral("The board at %1 left the USB bus.").arg(chosen_port_));
        return;
    }
    // With no session, the chosen port is preferred. If it is not listed, the first board is
    // opened only when none was chosen before or when it is the sole one. Say port A was chosen
    // and has gone: a list of B alone opens B, while B and C together open neither and leave the
    // choice to the user.
    if (session_ == nullptr && !boards.isEmpty()) {
        if (chosen_listed) {
            choose_board(chosen_port_);  // it came back
        } else if (chosen_port_.isEmpty() || boards.size() == 1) {
            choose_board(port_of(boards.front().place));
        }
    }
    if (boards.isEmpty() && session_ == nullptr) {
        board_pane_->show_state(
            QStringLiteral("No board is attached. Plug a Tovarin board in; "
                           "it shows here within a second."));
    }
    refresh_controls();
}

// Replaces the session with one for the board at this port and starts opening it. ready_ stays
// false until on_finished() reports a successful open, so no slot action can start before that.
void MainWindow::choose_board(const QString& port) {
    if (session_ != nullptr && (session_->busy() || running_)) {
        return;  // the board list is locked while a board works
    }
    // The old session goes first, and with it what was known of the old board: its info and its
    // slot entries.
    session_.reset();
    ready_ = false;
    chosen_port_ = port;
    info_ = {};
    slots_->clear();
    // A board that comes back shows what this window left half done on it.
    const auto marks = marks_.value(port);
    for (std::uint32_t slot = 0; slot < TOVARIN_SLOT_COUNT; ++slot) {
        slots_->set_mark(slot, marks[slot]);
    }
    board_pane_->show_state(QStringLiteral("Opening the board at %1…").arg(port));
    session_ = std::make_unique<BoardSession>(port);
    session_->set_message_level(messages_pane_->said_level());
    // The signals are connected before the session starts and before open() is queued, so that no
    // early result is missed.
    connect(session_.get(), &BoardSession::opened, this, &MainWindow::on_opened);
    connect(session_.get(), &BoardSession::slot_read, this,
            [this](const tovarin_slot& entry) { slots_->set_entry(entry); });
    connect(session_.get(), &BoardSession::finished, this, &MainWindow::on_finished);
    session_->start();
    messages_pane_->show_board(port);
    run(Operation::open, 0, [session = session_.get()] { session->open(); });
}

// Closes the session of a board that has gone. chosen_port_ is kept on purpose:
// on_boards_changed() compares the list with it to open the same board again.
void MainWindow::drop_board(const QString& why) {
    // The messages are fetched from the session, so the last ones must be taken before it is
    // destroyed.
    take_messages();
    session_.reset();
    ready_ = false;
    running_.reset();
    ticker_.stop();
    // The map stays as it was last read, with its marks, until the board is back.
    board_pane_->show_state(why + QStringLiteral(" It is opened again when it is listed again."));
    // A board that left and came back between two polls must be noticed too.
    watcher_.relist();
    refresh_controls();
}

// Builds the view on first use and keeps it for later calls. The view has missed the lists that
// came before, so it is given the stored one at once. Its record entries and messages go to the
// same panes that this window's own board uses.
SeveralBoardsView* MainWindow::several_boards() {
    if (several_ == nullptr) {
        several_ = new SeveralBoardsView(
            record_, [this] { return lend_boards(); }, this);
        several_->show_boards(boards_);
        connect(several_, &SeveralBoardsView::recorded, record_pane_, &RecordPane::add);
        connect(several_, &SeveralBoardsView::said, messages_pane_, &MessagesPane::add);
        connect(several_, &SeveralBoardsView::run_finished, this, &MainWindow::take_boards_back);
    }
    return several_;
}

void MainWindow::show_several_boards() {
    SeveralBoardsView* view = several_boards();
    view->show();
    view->raise();
    view->activateWindow();
}

// Called by the several-boards view to get the boards for itself. It returns false and changes
// nothing while this window's board works. Otherwise it closes the session, and lent_ keeps
// on_boards_changed() from opening a new one until take_boards_back().
bool MainWindow::lend_boards() {
    if (running_ || (session_ != nullptr && session_->busy())) {
        return false;
    }
    take_messages();
    session_.reset();
    ready_ = false;
    lent_ = true;
    board_pane_->show_state(
        QStringLiteral("The boards are being programmed in the several-boards window."));
    refresh_controls();
    return true;
}

void MainWindow::take_boards_back() {
    lent_ = false;
    // closeEvent() refused to close while the run went on and set closing_ once the user agreed to
    // stop. The run is over now, so the close is tried again.
    if (closing_) {
        close();
        return;
    }
    // The board chosen before, or the first one, as at the start.
    on_boards_changed(boards_);
}

// Keeps the info as well as showing it, because record_write() puts it into the entry for each
// later write.
void MainWindow::on_opened(const BoardInfo& info) {
    info_ = info;
    board_pane_->show_board(info);
}

// Returns the slot as the row number in the model, or nothing if no row is selected or current.
// The selection wins when the two differ.
std::optional<std::uint32_t> MainWindow::chosen_slot() const {
    // A screen reader chooses through the selection; the keyboard moves the current entry,
    // which selects it too.
    const QModelIndexList selected = slot_view_->selectionModel()->selectedIndexes();
    const QModelIndex index = selected.isEmpty() ? slot_view_->currentIndex() : selected.front();
    if (!index.isValid()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(index.row());
}

SlotFiles MainWindow::chosen_files() const {
    return operation_pane_->files();
}

// Puts dropped files into the form as if they had been chosen there, and makes the slot under the
// drop the current one. A core without a ROM stops at that point; a complete set goes straight on
// to the question in ask_to_program().
void MainWindow::on_files_dropped(std::uint32_t slot, const QList<QUrl>& urls) {
    if (!ready_ || running_) {
        show_result(QStringLiteral("The board is not ready for files yet."), {}, true);
        return;
    }
    const DroppedFiles dropped = match_dropped_files(urls);
    if (!dropped.refusal.isEmpty()) {
        show_result(dropped.refusal + QLatin1Char('.'), QStringLiteral("Nothing was erased."),
                    true);
        return;
    }
    // The slot and the fields must be set before ask_to_program() is called, since it reads both
    // back from the controls.
    slot_view_->setCurrentIndex(slots_->index(static_cast<int>(slot)));
    operation_pane_->set_files(dropped.files);
    if (!dropped.files.core.isEmpty() && dropped.files.rom.isEmpty()) {
        // A core's ROM may come after it.
        show_result(QStringLiteral("The core '%1' is ready for slot %2.")
                        .arg(QFileInfo(dropped.files.core).fileName())
                        .arg(slot),
                    QStringLiteral("Choose or drop its ROM if it has one, then press Program."),
                    false);
        operation_pane_->focus_rom();
        return;
    }
    ask_to_program();
}

// Opens a question and returns at once; go_ahead runs later, and only if the yes button is
// clicked. Callers therefore must not expect an answer when this returns. A question asked while
// another is visible is dropped, not kept for later.
void MainWindow::confirm(const QString& title, const QString& text, const QString& yes,
                         std::function<void()> go_ahead) {
    if (question_ != nullptr && question_->isVisible()) {
        return;  // one question at a time
    }
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    QPushButton* yes_button = box->addButton(yes, QMessageBox::AcceptRole);
    yes_button->setAccessibleName(yes);
    QPushButton* no_button = box->addButton(QMessageBox::Cancel);
    no_button->setAccessibleName(QStringLiteral("Cancel"));
    // A slip of the Enter key changes nothing.
    box->setDefaultButton(no_button);
    // The Escape key counts as Cancel, so it never runs go_ahead.
    box->setEscapeButton(no_button);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setObjectName(QStringLiteral("confirmation"));
    connect(box, &QMessageBox::buttonClicked, this,
            [yes_button, go_ahead = std::move(go_ahead)](QAbstractButton* clicked) {
                if (clicked == yes_button) {
                    go_ahead();
                }
            });
    question_ = box;
    box->open();
}

// Checks the choice of files, builds the image and asks before anything is sent to the board. Each
// refusal comes before the question, which is why it can say that nothing was erased.
void MainWindow::ask_to_program() {
    const std::optional<std::uint32_t> slot = chosen_slot();
    if (!ready_ || running_ || !slot) {
        return;
    }
    const SlotFiles files = chosen_files();
    if (!files.raw.isEmpty() && !files.core.isEmpty()) {
        show_result(QStringLiteral("Choose a core or a slot file, not both."),
                    QStringLiteral("Nothing was erased."), true);
        return;
    }
    if (!files.raw.isEmpty() && !files.rom.isEmpty()) {
        show_result(QStringLiteral("A slot file holds the whole slot: it takes no ROM."),
                    QStringLiteral("Nothing was erased."), true);
        return;
    }
    SlotImage image = make_slot_image(files);
    if (!image.ok()) {
        show_result(image.refusal + QLatin1Char('.'), QStringLiteral("Nothing was erased."), true);
        return;
    }
    // Slots lie one after another in flash, so slot 2 starts at twice the slot size. The size is
    // that of the whole erased range, not of the image's length. The range names its last byte,
    // hence the minus one: 512 bytes from address 4096 end at 4607.
    const std::uint32_t address = *slot * TOVARIN_SLOT_BYTES;
    const auto size = static_cast<std::uint32_t>(image.erased_range.size());
    const QString text =
        QStringLiteral(
            "Slot %1 now holds %2.\n\nProgramming erases %3 of it (%4) and writes %5 "
            "into it%6.")
            .arg(*slot)
            .arg(slots_->holding(*slot), bytes_text(size), range_text(address, address + size - 1),
                 file_names(files),
                 operation_pane_->verify() ? QStringLiteral(", then reads it back to verify")
                                           : QStringLiteral(", without verifying"));
    // Read now and carried along with the image, so the run does what the question said even if
    // the form has changed by the time of the answer.
    const bool verify = operation_pane_->verify();
    confirm(
        QStringLiteral("Program slot %1?").arg(*slot), text, QStringLiteral("Erase and program"),
        [this, slot = *slot, image = std::move(image), verify]() mutable {
            // Both are taken out of the image before it is moved into running_ below.
            const QByteArray bytes = image.erased_range;
            const std::uint32_t length = image.length;
            // Set before run(), which fills in running_ only when it is empty. The image has to be
            // in it, because record_write() takes the digests of the files from there.
            running_ = Running{Operation::program, slot, std::move(image)};
            run(Operation::program, slot, [session = session_.get(), slot, bytes, length, verify] {
                session->program(slot, bytes, length, verify);
            });
        });
}

// Asks, then erases the whole slot. No files are involved, so running_ gets an empty image, and
// the range in the question runs from the slot's first byte to its last.
void MainWindow::ask_to_erase() {
    const std::optional<std::uint32_t> slot = chosen_slot();
    if (!ready_ || running_ || !slot) {
        return;
    }
    const std::uint32_t address = *slot * TOVARIN_SLOT_BYTES;
    confirm(QStringLiteral("Erase slot %1?").arg(*slot),
            QStringLiteral("Slot %1 now holds %2.\n\nErasing clears all of it (%3).")
                .arg(*slot)
                .arg(slots_->holding(*slot), range_text(address, address + TOVARIN_SLOT_BYTES - 1)),
            QStringLiteral("Erase"), [this, slot = *slot] {
                running_ = Running{Operation::erase, slot, {}};
                run(Operation::erase, slot,
                    [session = session_.get(), slot] { session->erase(slot); });
            });
}

// Compares the slot with the chosen files. It changes nothing on the board, so it starts without a
// question.
void MainWindow::compare_slot() {
    const std::optional<std::uint32_t> slot = chosen_slot();
    if (!ready_ || running_ || !slot) {
        return;
    }
    const SlotFiles files = chosen_files();
    if (!files.raw.isEmpty() && !files.core.isEmpty()) {
        show_result(QStringLiteral("Choose a core or a slot file, not both."), {}, true);
        return;
    }
    SlotImage image = make_slot_image(files);
    if (!image.ok()) {
        show_result(image.refusal + QLatin1Char('.'), {}, true);
        return;
    }
    // The whole sectors that programming would erase, as the tool compares them.
    const QByteArray bytes = image.erased_range;
    running_ = Running{Operation::compare, *slot, std::move(image)};
    run(Operation::compare, *slot,
        [session = session_.get(), slot = *slot, bytes] { session->compare(slot, bytes); });
}

void MainWindow::back_up(bool whole_flash) {
    const std::optional<std::uint32_t> slot = chosen_slot();
    // A backup of the whole flash needs no chosen slot. Past this check, the slot has a value
    // whenever whole_flash is false, so the uses of *slot below are valid.
    if (!ready_ || running_ || (!whole_flash && !slot)) {
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this,
        whole_flash ? QStringLiteral("Save the whole flash")
                    : QStringLiteral("Save slot %1").arg(*slot),
        whole_flash ? QStringLiteral("flash.bin") : QStringLiteral("slot%1.bin").arg(*slot),
        QStringLiteral("Slot files (*.bin);;All files (*)"));
    // The dialog runs its own event loop, so the board may have left and its session may be gone
    // by the time a path is chosen.
    if (path.isEmpty() || session_ == nullptr) {
        return;
    }
    // For the whole flash this is slot 0 and the full count; for slot 5 it is first 5 and count 1.
    // In running_ the whole flash is noted as TOVARIN_SLOT_COUNT, one past the last slot, so that
    // it cannot be taken for a real one.
    const std::uint32_t first = whole_flash ? 0 : *slot;
    const std::uint32_t count = whole_flash ? TOVARIN_SLOT_COUNT : 1;
    running_ = Running{Operation::back_up, whole_flash ? TOVARIN_SLOT_COUNT : first, {}};
    run(Operation::back_up, running_->slot,
        [session = session_.get(), first, count, path] { session->back_up(first, count, path); });
}

void MainWindow::start_core() {
    const std::optional<std::uint32_t> slot = chosen_slot();
    if (!ready_ || running_ || !slot) {
        return;
    }
    running_ = Running{Operation::start_core, *slot, {}};
    run(Operation::start_core, *slot,
        [session = session_.get(), slot = *slot] { session->start_core(slot); });
}

void MainWindow::choose_jtag_slot() {
    const std::optional<std::uint32_t> slot = chosen_slot();
    if (!ready_ || running_ || !slot) {
        return;
    }
    running_ = Running{Operation::jtag_slot, *slot, {}};
    run(Operation::jtag_slot, *slot,
        [session = session_.get(), slot = *slot] { session->jtag_slot(slot); });
}

// Needs no slot, so 0 fills that place in running_. The board leaves the bus on success, and
// on_finished() then drops it as it does for one that was unplugged.
void MainWindow::ask_for_bootloader() {
    if (!ready_ || running_) {
        return;
    }
    confirm(
        QStringLiteral("Start the bootloader?"),
        QStringLiteral("The board at %1 starts its microcontroller's bootloader and leaves the "
                       "USB bus: this window cannot reach it until it is a Tovarin board again.")
            .arg(chosen_port_),
        QStringLiteral("Start the bootloader"), [this] {
            running_ = Running{Operation::bootloader, 0, {}};
            run(Operation::bootloader, 0, [session = session_.get()] { session->bootloader(); });
        });
}

// The common way to start work on the session. It marks the window as busy, starts the ticker and
// queues the call; it returns before the call has run, and on_finished() undoes all this.
void MainWindow::run(Operation operation, std::uint32_t slot, std::function<void()> call) {
    // Callers that have an image or a special slot set running_ themselves; for the others, such
    // as choose_board(), it is set here.
    if (!running_) {
        running_ = Running{operation, slot, {}};
    }
    operation_pane_->begin(operation == Operation::open ? QStringLiteral("Opening the board")
                                                        : QStringLiteral("Starting"));
    if (operation != Operation::open) {
        show_result({}, {}, false);
    }
    ticker_.start();
    refresh_controls();
    // The call is queued on the session itself, and Qt discards what is still queued for an object
    // that is destroyed. That is why the callers' lambdas may hold a bare session pointer.
    QMetaObject::invokeMethod(session_.get(), std::move(call), Qt::QueuedConnection);
}

// Ends what run() began. The order matters: messages are taken while the session still exists, and
// running_ is emptied before the controls are refreshed, while its old value is kept for the
// record.
void MainWindow::on_finished(const Outcome& outcome) {
    ticker_.stop();
    take_messages();
    const std::optional<Running> running = std::exchange(running_, std::nullopt);
    operation_pane_->end(outcome.ok());

    // Only these two operations change a slot, so only they touch the marks and the record. An
    // unfinished one marks the range from first to last, and whether it was an erase. A failure of
    // another kind leaves an earlier mark as it was.
    if (outcome.operation == Operation::program || outcome.operation == Operation::erase) {
        auto& marks = marks_[chosen_port_];
        if (outcome.unfinished) {
            marks[outcome.slot] =
                SlotMark{outcome.operation == Operation::erase, outcome.first, outcome.last};
        } else if (outcome.ok() || outcome.code == TOVARIN_E_MISMATCH) {
            // The whole range was written: no longer half done, whatever it reads.
            marks[outcome.slot] = std::nullopt;
        }
        slots_->set_mark(outcome.slot, marks[outcome.slot]);
        record_write(outcome, running);
    }

    if (outcome.operation == Operation::open) {
        // A failed open ends here without a session. The port stays chosen, so the next change in
        // the board list that still shows it tries again. A board that left while it was being
        // opened goes on to drop_board() below instead.
        if (!outcome.ok() && outcome.code != TOVARIN_E_BOARD_LEFT) {
            const OutcomeText text = describe_outcome(outcome);
            session_.reset();
            board_pane_->show_state(QStringLiteral("The board at %1 could not be opened: %2")
                                        .arg(chosen_port_, outcome.message));
            show_result(text.headline, text.advice, true);
            refresh_controls();
            return;
        }
        if (outcome.ok()) {
            // From here on the slot actions are allowed, so the controls are refreshed before the
            // signals tell others that the board is ready.
            ready_ = true;
            refresh_controls();
            emit board_became_ready();
            emit operation_finished(outcome);
            return;
        }
    }
    // Opening and reading a slot give no result text here, so they do not replace that of an
    // operation the user asked for.
    if (outcome.operation != Operation::open && outcome.operation != Operation::read_slot) {
        const OutcomeText text = describe_outcome(outcome);
        show_result(text.headline, text.advice, !outcome.ok());
    }
    // The board is off the bus in both cases, by accident or because the bootloader was started,
    // and its session is of no more use.
    if (outcome.code == TOVARIN_E_BOARD_LEFT ||
        (outcome.operation == Operation::bootloader && outcome.ok())) {
        drop_board(QStringLiteral("The board at %1 left the USB bus.").arg(chosen_port_));
    }
    refresh_controls();
    emit operation_finished(outcome);
    if (closing_) {
        // The close waits for the event loop, so that this method and the receivers of
        // operation_finished() are done before the session is destroyed. running_ is empty by
        // then, and closeEvent() accepts.
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

// Makes one entry from the outcome, the board's info and the digests of the files that were
// written. An erase was started with an empty image and so has no files to name.
void MainWindow::record_write(const Outcome& outcome, const std::optional<Running>& running) {
    const WriteEntry entry = make_write_entry(outcome, info_, chosen_port_,
                                              running ? running->image.files : QList<FileDigest>{});
    if (const std::optional<QString> failed = record_.append(entry)) {
        show_result(operation_pane_->headline(),
                    operation_pane_->advice() +
                        QStringLiteral(" The record of writes could not be kept in '%1': %2")
                            .arg(record_.path(), *failed),
                    true);
    }
    record_pane_->add(entry);
}

void MainWindow::show_result(const QString& headline, const QString& advice, bool failed) {
    operation_pane_->show_result(headline, advice, failed);
}

// Works out from session_, ready_, running_ and the chosen slot what may be used now. Nothing is
// remembered between calls, so calling it once too often does no harm. The files may be edited and
// another board chosen while one is being opened, but not during other work.
void MainWindow::refresh_controls() {
    ActionState state;
    state.idle = ready_ && !running_ && session_ != nullptr;
    state.slot_chosen = chosen_slot().has_value();
    state.files_editable = !running_ || running_->operation == Operation::open;
    // Just the four longer operations can be cancelled; opening, starting a core, choosing the
    // JTAG slot and starting the bootloader cannot.
    state.cancellable =
        running_ &&
        (running_->operation == Operation::program || running_->operation == Operation::erase ||
         running_->operation == Operation::compare || running_->operation == Operation::back_up);
    state.several_boards = !running_;
    operation_pane_->set_state(state);
    board_pane_->set_choosable(!running_ || running_->operation == Operation::open);
}

// Progress and messages are fetched on each tick rather than sent by the session, so a fast board
// cannot flood the window with redraws.
void MainWindow::tick() {
    take_messages();
    if (session_ != nullptr) {
        operation_pane_->show_progress(session_->progress());
    }
}

// Moves the waiting messages to the pane under the session's port. drop_board() and lend_boards()
// call it before they destroy the session.
void MainWindow::take_messages() {
    if (session_ != nullptr) {
        messages_pane_->add(session_->port(), session_->take_messages());
    }
}

// Accepts at once if nothing is running. Otherwise the event is refused and a question asked;
// after a yes, the window is closed by a later call, from take_boards_back() or on_finished(),
// when the work has stopped.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (several_ != nullptr && several_->running()) {
        event->ignore();
        if (closing_) {
            return;
        }
        confirm(QStringLiteral("Stop and close?"),
                QStringLiteral("Several boards are being programmed. Stopping now leaves part "
                               "of their slot changed: each row names the range to program "
                               "again."),
                QStringLiteral("Stop and close"), [this] {
                    // Set before the cancelling, so that take_boards_back() finds it when the run
                    // ends.
                    closing_ = true;
                    several_->cancel_all();
                });
        return;
    }
    if (session_ == nullptr || !running_) {
        session_.reset();
        event->accept();
        return;
    }
    event->ignore();
    if (closing_) {
        return;  // already stopping; the window closes when the board has
    }
    const bool changing =
        running_->operation == Operation::program || running_->operation == Operation::erase;
    confirm(QStringLiteral("Stop and close?"),
            changing
                ? QStringLiteral("Slot %1 is being changed. Stopping now leaves part of it "
                                 "changed: it has to be %2 again.")
                      .arg(running_->slot)
                      .arg(running_->operation == Operation::erase ? QStringLiteral("erased")
                                                                   : QStringLiteral("programmed"))
                : QStringLiteral("The board is working."),
            QStringLiteral("Stop and close"), [this] {
                closing_ = true;
                show_result(QStringLiteral("Stopping: waiting for the exchange in progress…"), {},
                            false);
                // The session may have gone while the question was open, if the board left in the
                // meantime.
                if (session_ != nullptr) {
                    session_->cancel();
                }
                // The work may also have ended while the question was open. on_finished() then ran
                // before closing_ was set and closed nothing, so it is done here.
                if (!running_) {
                    close();
                }
            });
}
