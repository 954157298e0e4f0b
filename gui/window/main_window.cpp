#include "window/main_window.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "board/outcome_text.h"
#include "record/write_entry.h"
#include "window/board_pane.h"
#include "window/several_boards_view.h"
#include "window/slot_map.h"

namespace {

// Lines kept per board: a debug run of a whole slot says some 33,000.
constexpr qsizetype MaxMessages = 200000;

QString port_of(const tovarin_place& place) {
    return QString::fromUtf8(place.port);
}

QString level_prefix(int level) {
    switch (level) {
        case TOVARIN_LEVEL_ERROR:
            return QStringLiteral("error: ");
        case TOVARIN_LEVEL_VERBOSE:
            return QStringLiteral("verbose: ");
        case TOVARIN_LEVEL_DEBUG:
            return QStringLiteral("debug: ");
        case TOVARIN_LEVEL_USB:
            return QStringLiteral("libusb: ");
        default:
            return {};
    }
}

QString duration_text(double seconds) {
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(std::ceil(seconds));
    }
    const auto whole = static_cast<long long>(std::ceil(seconds));
    return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60);
}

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

template <typename Widget>
Widget* named(Widget* widget, const QString& name, const QString& description = {}) {
    widget->setAccessibleName(name);
    if (!description.isEmpty()) {
        widget->setAccessibleDescription(description);
        widget->setToolTip(description);
    }
    return widget;
}

}  // namespace

MainWindow::MainWindow(const QString& record_path, QWidget* parent)
    : QMainWindow(parent), record_(record_path) {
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
    const double hertz =
        screen != nullptr && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
    ticker_.setInterval(static_cast<int>(1000 / hertz));
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, &MainWindow::tick);
    load_record();
    refresh_controls();
}

MainWindow::~MainWindow() = default;

void MainWindow::start() {
    watcher_.start();
}

void MainWindow::build_widgets() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    // The boards.
    board_pane_ = new BoardPane(central);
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
    slot_view_->setModel(slots_);
    slot_view_->setCurrentIndex(slots_->index(0));
    slot_view_->setMinimumWidth(420);
    slots_box->setFocusProxy(slot_view_);
    slots_layout->addWidget(slot_view_);
    connect(slot_view_, &SlotMapView::files_dropped, this, &MainWindow::on_files_dropped);
    connect(slot_view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { refresh_controls(); });
    connect(slot_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { refresh_controls(); });

    auto* actions_box = new QGroupBox(QStringLiteral("Files and actions"), middle);
    auto* actions_layout = new QVBoxLayout(actions_box);
    auto* form = new QFormLayout;
    const auto file_row = [&](const QString& label, const QString& name, const QString& filter,
                              QLineEdit*& edit) {
        edit = named(new QLineEdit(actions_box), name);
        edit->setClearButtonEnabled(true);
        auto* browse = named(new QPushButton(QStringLiteral("Choose…"), actions_box),
                             QStringLiteral("Choose ") + name.toLower());
        connect(browse, &QPushButton::clicked, this, [this, edit, name, filter] {
            const QString chosen =
                choose_file(QStringLiteral("Choose the ") + name.toLower(), filter);
            if (!chosen.isEmpty()) {
                edit->setText(chosen);
            }
        });
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(browse);
        auto* label_widget = new QLabel(label, actions_box);
        label_widget->setBuddy(edit);
        form->addRow(label_widget, row);
        file_widgets_ << edit << browse;
    };
    file_row(QStringLiteral("C&ore (.rbf):"), QStringLiteral("Core file"),
             QStringLiteral("Cores (*.rbf);;All files (*)"), core_edit_);
    file_row(QStringLiteral("&ROM (.rom):"), QStringLiteral("ROM file"),
             QStringLiteral("ROMs (*.rom);;All files (*)"), rom_edit_);
    file_row(QStringLiteral("Slot &file (.bin):"), QStringLiteral("Slot file"),
             QStringLiteral("Slot files (*.bin);;All files (*)"), raw_edit_);
    actions_layout->addLayout(form);
    verify_box_ = named(new QCheckBox(QStringLiteral("&Verify after programming"), actions_box),
                        QStringLiteral("Verify after programming"));
    verify_box_->setChecked(true);
    actions_layout->addWidget(verify_box_);
    file_widgets_ << verify_box_;

    const auto button = [&](const QString& text, const QString& name, const QString& description) {
        return named(new QPushButton(text, actions_box), name, description);
    };
    program_button_ = button(QStringLiteral("&Program…"), QStringLiteral("Program"),
                             QStringLiteral("Erase the chosen slot and program the files into it"));
    compare_button_ =
        button(QStringLiteral("Co&mpare"), QStringLiteral("Compare"),
               QStringLiteral("Compare the chosen slot with the files; writes nothing"));
    erase_button_ = button(QStringLiteral("&Erase…"), QStringLiteral("Erase"),
                           QStringLiteral("Erase the whole chosen slot"));
    save_slot_button_ = button(QStringLiteral("S&ave slot…"), QStringLiteral("Save slot"),
                               QStringLiteral("Save the chosen slot to a file"));
    save_flash_button_ =
        button(QStringLiteral("Save whole flash…"), QStringLiteral("Save whole flash"),
               QStringLiteral("Save all sixteen slots of the flash to one file"));
    start_button_ = button(QStringLiteral("S&tart core"), QStringLiteral("Start core"),
                           QStringLiteral("Start the core in the chosen slot"));
    jtag_button_ = button(QStringLiteral("&JTAG slot"), QStringLiteral("JTAG slot"),
                          QStringLiteral("Make the chosen slot the one JTAG uses"));
    several_button_ =
        button(QStringLiteral("Several boards…"), QStringLiteral("Several boards"),
               QStringLiteral("Program one core into a slot of several boards at once"));
    bootloader_button_ =
        button(QStringLiteral("&Bootloader…"), QStringLiteral("Bootloader"),
               QStringLiteral("Start the board's bootloader; the board leaves the bus"));
    auto* write_row = new QHBoxLayout;
    write_row->addWidget(program_button_);
    write_row->addWidget(compare_button_);
    write_row->addWidget(erase_button_);
    auto* save_row = new QHBoxLayout;
    save_row->addWidget(save_slot_button_);
    save_row->addWidget(save_flash_button_);
    save_row->addStretch(1);
    auto* steer_row = new QHBoxLayout;
    steer_row->addWidget(start_button_);
    steer_row->addWidget(jtag_button_);
    steer_row->addWidget(bootloader_button_);
    save_row->addWidget(several_button_);
    actions_layout->addLayout(write_row);
    actions_layout->addLayout(save_row);
    actions_layout->addLayout(steer_row);
    connect(program_button_, &QPushButton::clicked, this, &MainWindow::ask_to_program);
    connect(compare_button_, &QPushButton::clicked, this, &MainWindow::compare_slot);
    connect(erase_button_, &QPushButton::clicked, this, &MainWindow::ask_to_erase);
    connect(save_slot_button_, &QPushButton::clicked, this, [this] { back_up(false); });
    connect(save_flash_button_, &QPushButton::clicked, this, [this] { back_up(true); });
    connect(start_button_, &QPushButton::clicked, this, &MainWindow::start_core);
    connect(jtag_button_, &QPushButton::clicked, this, &MainWindow::choose_jtag_slot);
    connect(bootloader_button_, &QPushButton::clicked, this, &MainWindow::ask_for_bootloader);
    connect(several_button_, &QPushButton::clicked, this, &MainWindow::show_several_boards);

    // The run in progress.
    phase_label_ = new QLabel(QStringLiteral("Idle"), actions_box);
    phase_label_->setObjectName(QStringLiteral("phase"));
    phase_label_->setAccessibleDescription(QStringLiteral("Phase"));
    progress_bar_ = named(new QProgressBar(actions_box), QStringLiteral("Progress"));
    progress_bar_->setRange(0, 1);
    progress_bar_->setValue(0);
    rate_label_ = new QLabel(actions_box);
    rate_label_->setObjectName(QStringLiteral("rate"));
    rate_label_->setAccessibleDescription(QStringLiteral("Bytes, rate and time left"));
    cancel_button_ = button(QStringLiteral("&Cancel"), QStringLiteral("Cancel"),
                            QStringLiteral("Stop the running operation at its next exchange"));
    connect(cancel_button_, &QPushButton::clicked, this, [this] {
        if (session_ != nullptr) {
            session_->cancel();
        }
    });
    auto* progress_row = new QHBoxLayout;
    progress_row->addWidget(progress_bar_, 1);
    progress_row->addWidget(cancel_button_);
    actions_layout->addSpacing(8);
    actions_layout->addWidget(phase_label_);
    actions_layout->addLayout(progress_row);
    actions_layout->addWidget(rate_label_);

    // A label's text is its accessible name, which is what a screen reader reads out; the
    // description says which label it is.
    result_label_ = new QLabel(actions_box);
    result_label_->setObjectName(QStringLiteral("result"));
    result_label_->setAccessibleDescription(QStringLiteral("Result"));
    advice_label_ = new QLabel(actions_box);
    advice_label_->setObjectName(QStringLiteral("advice"));
    advice_label_->setAccessibleDescription(QStringLiteral("What to do"));
    for (QLabel* label : {result_label_, advice_label_}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setTextFormat(Qt::PlainText);
        actions_layout->addWidget(label);
    }
    actions_layout->addStretch(1);
    middle->addWidget(slots_box);
    middle->addWidget(actions_box);
    middle->setStretchFactor(0, 3);
    middle->setStretchFactor(1, 2);

    // Messages and the record of writes.
    tabs_ = named(new QTabWidget(central), QStringLiteral("Messages and record"));
    auto* messages_page = new QWidget(tabs_);
    auto* messages_layout = new QVBoxLayout(messages_page);
    auto* messages_bar = new QHBoxLayout;
    level_box_ = named(new QComboBox(messages_page), QStringLiteral("Message level"));
    level_box_->addItem(QStringLiteral("Errors"), TOVARIN_LEVEL_ERROR);
    level_box_->addItem(QStringLiteral("Normal"), TOVARIN_LEVEL_NORMAL);
    level_box_->addItem(QStringLiteral("Verbose"), TOVARIN_LEVEL_VERBOSE);
    level_box_->addItem(QStringLiteral("Debug (every command)"), TOVARIN_LEVEL_DEBUG);
    level_box_->setCurrentIndex(1);
    auto* level_label = new QLabel(QStringLiteral("&Level:"), messages_page);
    level_label->setBuddy(level_box_);
    auto* copy_button =
        named(new QPushButton(QStringLiteral("Cop&y for a bug report"), messages_page),
              QStringLiteral("Copy messages"));
    messages_bar->addWidget(level_label);
    messages_bar->addWidget(level_box_);
    messages_bar->addStretch(1);
    messages_bar->addWidget(copy_button);
    messages_view_ = named(new QPlainTextEdit(messages_page), QStringLiteral("Messages"));
    messages_view_->setReadOnly(true);
    messages_view_->setMaximumBlockCount(20000);
    messages_layout->addLayout(messages_bar);
    messages_layout->addWidget(messages_view_);
    connect(level_box_, &QComboBox::currentIndexChanged, this, [this] {
        shown_level_ = level_box_->currentData().toInt();
        // The library itself always says errors and results.
        const int said = std::max<int>(shown_level_, TOVARIN_LEVEL_NORMAL);
        if (session_ != nullptr) {
            session_->set_message_level(said);
        }
        show_messages();
    });
    connect(copy_button, &QPushButton::clicked, this, &MainWindow::copy_messages);
    tabs_->addTab(messages_page, QStringLiteral("Messa&ges"));

    auto* record_page = new QWidget(tabs_);
    auto* record_layout = new QVBoxLayout(record_page);
    auto* record_bar = new QHBoxLayout;
    auto* record_place =
        named(new QLabel(QStringLiteral("Kept in %1").arg(record_.path()), record_page),
              QStringLiteral("Record file"));
    record_place->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* csv_button = named(new QPushButton(QStringLiteral("Export C&SV…"), record_page),
                             QStringLiteral("Export CSV"));
    auto* jsonl_button = named(new QPushButton(QStringLiteral("Export JSON &Lines…"), record_page),
                               QStringLiteral("Export JSON Lines"));
    record_bar->addWidget(record_place, 1);
    record_bar->addWidget(csv_button);
    record_bar->addWidget(jsonl_button);
    record_table_ = named(new QTableWidget(0, 9, record_page), QStringLiteral("Record of writes"));
    record_table_->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Board"), QStringLiteral("Slot"),
         QStringLiteral("Action"), QStringLiteral("Files"), QStringLiteral("SHA-256"),
         QStringLiteral("Bytes"), QStringLiteral("Verified"), QStringLiteral("Result")});
    record_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    record_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    record_table_->horizontalHeader()->setStretchLastSection(true);
    record_layout->addLayout(record_bar);
    record_layout->addWidget(record_table_);
    connect(csv_button, &QPushButton::clicked, this, [this] { export_record(true); });
    connect(jsonl_button, &QPushButton::clicked, this, [this] { export_record(false); });
    tabs_->addTab(record_page, QStringLiteral("Record of &writes"));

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
    QWidget::setTabOrder(slot_view_, core_edit_);
}

void MainWindow::build_menus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* quit = file->addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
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
    if (session_ != nullptr && !chosen_listed && !session_->busy()) {
        drop_board(QStringLiteral("The board at %1 left the USB bus.").arg(chosen_port_));
        return;
    }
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

void MainWindow::choose_board(const QString& port) {
    if (session_ != nullptr && (session_->busy() || running_)) {
        return;  // the board list is locked while a board works
    }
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
    session_->set_message_level(std::max<int>(shown_level_, TOVARIN_LEVEL_NORMAL));
    connect(session_.get(), &BoardSession::opened, this, &MainWindow::on_opened);
    connect(session_.get(), &BoardSession::slot_read, this,
            [this](const tovarin_slot& entry) { slots_->set_entry(entry); });
    connect(session_.get(), &BoardSession::finished, this, &MainWindow::on_finished);
    session_->start();
    show_messages();
    run(Operation::open, 0, [session = session_.get()] { session->open(); });
}

void MainWindow::drop_board(const QString& why) {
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

SeveralBoardsView* MainWindow::several_boards() {
    if (several_ == nullptr) {
        several_ = new SeveralBoardsView(
            record_, [this] { return lend_boards(); }, this);
        several_->show_boards(boards_);
        connect(several_, &SeveralBoardsView::recorded, this, &MainWindow::append_record_row);
        connect(several_, &SeveralBoardsView::said, this,
                [this](const QString& port, const QVector<MessageLine>& lines) {
                    QVector<MessageLine>& kept = messages_[port];
                    kept += lines;
                    if (kept.size() > MaxMessages) {
                        kept.remove(0, kept.size() - MaxMessages);
                    }
                    if (port == chosen_port_) {
                        show_messages();
                    }
                });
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
    if (closing_) {
        close();
        return;
    }
    // The board chosen before, or the first one, as at the start.
    on_boards_changed(boards_);
}

void MainWindow::on_opened(const BoardInfo& info) {
    info_ = info;
    board_pane_->show_board(info);
}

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
    return {core_edit_->text().trimmed(), rom_edit_->text().trimmed(), raw_edit_->text().trimmed()};
}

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
    slot_view_->setCurrentIndex(slots_->index(static_cast<int>(slot)));
    core_edit_->setText(dropped.files.core);
    rom_edit_->setText(dropped.files.rom);
    raw_edit_->setText(dropped.files.raw);
    if (!dropped.files.core.isEmpty() && dropped.files.rom.isEmpty()) {
        // A core's ROM may come after it.
        show_result(QStringLiteral("The core '%1' is ready for slot %2.")
                        .arg(QFileInfo(dropped.files.core).fileName())
                        .arg(slot),
                    QStringLiteral("Choose or drop its ROM if it has one, then press Program."),
                    false);
        rom_edit_->setFocus();
        return;
    }
    ask_to_program();
}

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
    const std::uint32_t address = *slot * TOVARIN_SLOT_BYTES;
    const auto size = static_cast<std::uint32_t>(image.erased_range.size());
    const QString text =
        QStringLiteral(
            "Slot %1 now holds %2.\n\nProgramming erases %3 of it (%4) and writes %5 "
            "into it%6.")
            .arg(*slot)
            .arg(slots_->holding(*slot), bytes_text(size), range_text(address, address + size - 1),
                 file_names(files),
                 verify_box_->isChecked() ? QStringLiteral(", then reads it back to verify")
                                          : QStringLiteral(", without verifying"));
    const bool verify = verify_box_->isChecked();
    confirm(
        QStringLiteral("Program slot %1?").arg(*slot), text, QStringLiteral("Erase and program"),
        [this, slot = *slot, image = std::move(image), verify]() mutable {
            const QByteArray bytes = image.erased_range;
            const std::uint32_t length = image.length;
            running_ = Running{Operation::program, slot, std::move(image)};
            run(Operation::program, slot, [session = session_.get(), slot, bytes, length, verify] {
                session->program(slot, bytes, length, verify);
            });
        });
}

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
    if (!ready_ || running_ || (!whole_flash && !slot)) {
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this,
        whole_flash ? QStringLiteral("Save the whole flash")
                    : QStringLiteral("Save slot %1").arg(*slot),
        whole_flash ? QStringLiteral("flash.bin") : QStringLiteral("slot%1.bin").arg(*slot),
        QStringLiteral("Slot files (*.bin);;All files (*)"));
    if (path.isEmpty() || session_ == nullptr) {
        return;
    }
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

void MainWindow::run(Operation operation, std::uint32_t slot, std::function<void()> call) {
    if (!running_) {
        running_ = Running{operation, slot, {}};
    }
    shown_phase_ = TOVARIN_PHASE_NONE;
    phase_label_->setText(operation == Operation::open ? QStringLiteral("Opening the board")
                                                       : QStringLiteral("Starting"));
    progress_bar_->setRange(0, 0);  // busy until the first report
    rate_label_->clear();
    if (operation != Operation::open) {
        show_result({}, {}, false);
    }
    ticker_.start();
    refresh_controls();
    QMetaObject::invokeMethod(session_.get(), std::move(call), Qt::QueuedConnection);
}

void MainWindow::on_finished(const Outcome& outcome) {
    ticker_.stop();
    take_messages();
    const std::optional<Running> running = std::exchange(running_, std::nullopt);
    progress_bar_->setRange(0, 1);
    progress_bar_->setValue(outcome.ok() ? 1 : 0);
    phase_label_->setText(QStringLiteral("Idle"));
    rate_label_->clear();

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
            ready_ = true;
            refresh_controls();
            emit board_became_ready();
            emit operation_finished(outcome);
            return;
        }
    }
    if (outcome.operation != Operation::open && outcome.operation != Operation::read_slot) {
        const OutcomeText text = describe_outcome(outcome);
        show_result(text.headline, text.advice, !outcome.ok());
    }
    if (outcome.code == TOVARIN_E_BOARD_LEFT ||
        (outcome.operation == Operation::bootloader && outcome.ok())) {
        drop_board(QStringLiteral("The board at %1 left the USB bus.").arg(chosen_port_));
    }
    refresh_controls();
    emit operation_finished(outcome);
    if (closing_) {
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void MainWindow::record_write(const Outcome& outcome, const std::optional<Running>& running) {
    const WriteEntry entry = make_write_entry(outcome, info_, chosen_port_,
                                              running ? running->image.files : QList<FileDigest>{});
    if (const std::optional<QString> failed = record_.append(entry)) {
        show_result(result_label_->text(),
                    advice_label_->text() +
                        QStringLiteral(" The record of writes could not be kept in '%1': %2")
                            .arg(record_.path(), *failed),
                    true);
    }
    append_record_row(entry);
}

void MainWindow::show_result(const QString& headline, const QString& advice, bool failed) {
    result_label_->setText(headline);
    advice_label_->setText(advice);
    result_label_->setStyleSheet(failed ? QStringLiteral("color: #b0261b; font-weight: bold;")
                                        : QString());
    // A screen reader hears the new result without looking for it.
    QAccessibleEvent event(result_label_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void MainWindow::refresh_controls() {
    const bool idle = ready_ && !running_ && session_ != nullptr;
    const std::optional<std::uint32_t> slot = chosen_slot();
    const bool slot_chosen = slot.has_value();
    for (QPushButton* button :
         {program_button_, compare_button_, erase_button_, start_button_, jtag_button_}) {
        button->setEnabled(idle && slot_chosen);
    }
    save_slot_button_->setEnabled(idle && slot_chosen);
    save_flash_button_->setEnabled(idle);
    bootloader_button_->setEnabled(idle);
    several_button_->setEnabled(!running_);
    for (QWidget* widget : file_widgets_) {
        widget->setEnabled(!running_ || running_->operation == Operation::open);
    }
    const bool cancellable =
        running_ &&
        (running_->operation == Operation::program || running_->operation == Operation::erase ||
         running_->operation == Operation::compare || running_->operation == Operation::back_up);
    cancel_button_->setEnabled(cancellable);
    board_pane_->set_choosable(!running_ || running_->operation == Operation::open);
}

void MainWindow::tick() {
    take_messages();
    if (session_ != nullptr) {
        show_progress(session_->progress());
    }
}

void MainWindow::show_progress(const ProgressSnapshot& snapshot) {
    if (snapshot.phase == TOVARIN_PHASE_NONE || snapshot.total == 0) {
        return;
    }
    if (snapshot.phase != shown_phase_) {
        shown_phase_ = snapshot.phase;
        phase_start_done_ = snapshot.done;
        phase_clock_.start();
        phase_label_->setText(phase_text(snapshot.phase));
    }
    progress_bar_->setRange(0, static_cast<int>(snapshot.total));
    progress_bar_->setValue(static_cast<int>(std::min(snapshot.done, snapshot.total)));
    const QLocale locale = QLocale::system();
    if (snapshot.phase == TOVARIN_PHASE_ERASING) {
        rate_label_->setText(
            QStringLiteral("Sector %1 of %2").arg(snapshot.done + 1).arg(snapshot.total));
        return;
    }
    QString text = QStringLiteral("%1 of %2 bytes")
                       .arg(locale.toString(static_cast<qulonglong>(snapshot.done)),
                            locale.toString(static_cast<qulonglong>(snapshot.total)));
    const double seconds = phase_clock_.elapsed() / 1000.0;
    if (seconds > 0.5 && snapshot.done > phase_start_done_) {
        const double rate = (snapshot.done - phase_start_done_) / seconds;
        text += QStringLiteral(", %1 KiB/s, about %2 left")
                    .arg(locale.toString(rate / 1024, 'f', 1),
                         duration_text((snapshot.total - snapshot.done) / rate));
    }
    rate_label_->setText(text);
}

void MainWindow::take_messages() {
    if (session_ == nullptr) {
        return;
    }
    const QVector<MessageLine> lines = session_->take_messages();
    if (lines.isEmpty()) {
        return;
    }
    QVector<MessageLine>& kept = messages_[session_->port()];
    kept += lines;
    if (kept.size() > MaxMessages) {
        kept.remove(0, kept.size() - MaxMessages);
    }
    for (const MessageLine& line : lines) {
        if (line.level <= shown_level_ || (shown_level_ == TOVARIN_LEVEL_DEBUG)) {
            messages_view_->appendPlainText(level_prefix(line.level) + line.text);
        }
    }
}

void MainWindow::show_messages() {
    messages_view_->clear();
    const QVector<MessageLine> lines = messages_.value(chosen_port_);
    QStringList shown;
    for (const MessageLine& line : lines) {
        if (line.level <= shown_level_ || shown_level_ == TOVARIN_LEVEL_DEBUG) {
            shown.append(level_prefix(line.level) + line.text);
        }
    }
    messages_view_->setPlainText(shown.join(QLatin1Char('\n')));
}

void MainWindow::copy_messages() {
    QString text =
        QStringLiteral("tovarin-gui %1, libtovarin %2\n")
            .arg(QApplication::applicationVersion(), QString::fromUtf8(tovarin_version()));
    text += board_pane_->state() + QLatin1Char('\n');
    text += messages_view_->toPlainText() + QLatin1Char('\n');
    QGuiApplication::clipboard()->setText(text);
    show_result(QStringLiteral("The messages are on the clipboard."), {}, false);
}

void MainWindow::load_record() {
    record_table_->setRowCount(0);
    for (const WriteEntry& entry : record_.entries()) {
        append_record_row(entry);
    }
}

void MainWindow::append_record_row(const WriteEntry& entry) {
    QStringList names;
    QStringList digests;
    for (const RecordedFile& file : entry.files) {
        names.append(QFileInfo(file.name).fileName());
        digests.append(file.sha256);
    }
    const QString verified =
        entry.verified ? (*entry.verified ? QStringLiteral("yes") : QStringLiteral("failed"))
                       : QStringLiteral("no");
    QString result = entry.result;
    if (entry.unfinished) {
        result += QStringLiteral(" (%1 left partly done)")
                      .arg(range_text(entry.unfinished->first, entry.unfinished->second));
    }
    const int row = record_table_->rowCount();
    record_table_->insertRow(row);
    const QStringList cells{entry.time.toLocalTime().toString(Qt::ISODate),
                            entry.board_port,
                            QString::number(entry.slot),
                            entry.action,
                            names.join(QStringLiteral(", ")),
                            digests.join(QStringLiteral(", ")),
                            QLocale::system().toString(static_cast<qulonglong>(entry.bytes)),
                            verified,
                            result};
    for (int column = 0; column < cells.size(); ++column) {
        record_table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}

QString MainWindow::choose_file(const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(this, title, {}, filter);
}

void MainWindow::export_record(bool csv) {
    const QString path = QFileDialog::getSaveFileName(
        this,
        csv ? QStringLiteral("Export the record as CSV")
            : QStringLiteral("Export the record as JSON Lines"),
        csv ? QStringLiteral("tovarin-writes.csv") : QStringLiteral("tovarin-writes.jsonl"),
        csv ? QStringLiteral("CSV (*.csv)") : QStringLiteral("JSON Lines (*.jsonl)"));
    if (path.isEmpty()) {
        return;
    }
    const QList<WriteEntry> entries = record_.entries();
    const QByteArray bytes =
        csv ? WriteRecord::to_csv(entries) : WriteRecord::to_json_lines(entries);
    if (const std::optional<QString> failed = save_whole_file(path, bytes)) {
        show_result(
            QStringLiteral("The record could not be exported to '%1': %2").arg(path, *failed), {},
            true);
        return;
    }
    show_result(
        QStringLiteral("%1 entries of the record exported to '%2'.").arg(entries.size()).arg(path),
        {}, false);
}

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
                if (session_ != nullptr) {
                    session_->cancel();
                }
                if (!running_) {
                    close();
                }
            });
}
