/*
 * Programs the same files into one slot of several boards at once, with a session for each checked
 * board. show_boards() supplies the rows, ask_to_program() builds the image and asks, and
 * start_run() opens the boards. on_finished() sends each opened board on to programming and
 * records what came of it, while tick() polls the sessions for progress and messages. When the
 * last board is done, end_run() sums up and lets the sessions go. Runs refer to their boards by
 * row number, so rows_ and the table's rows must not change during a run.
 */
#include "window/several_boards_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "board/board_watcher.h"
#include "board/outcome_text.h"
#include "record/write_entry.h"
#include "window/file_fields.h"

namespace {

// The order is that of the header labels; the last name, Columns, is the count of those before it.
enum Column { BoardColumn, PhaseColumn, ProgressColumn, ResultColumn, TimeColumn, Columns };

// One decimal is kept: 12345 ms gives "12.3 s".
QString seconds_text(qint64 ms) {
    return QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
}

}  // namespace

// `record` is kept by reference and must outlive this view. `borrow` is called before a run and
// returns false when the main window cannot give up its board. Qt::Window makes this a window of
// its own even with a parent.
SeveralBoardsView::SeveralBoardsView(const WriteRecord& record, std::function<bool()> borrow,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window), record_(record), borrow_(std::move(borrow)) {
    setWindowTitle(QStringLiteral("Tovarin: several boards"));
    setObjectName(QStringLiteral("several_boards"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const FileFields fields = add_file_fields(this, form, setup_widgets_);
    core_edit_ = fields.core;
    rom_edit_ = fields.rom;
    raw_edit_ = fields.raw;
    slot_box_ = new QSpinBox(this);
    slot_box_->setRange(0, TOVARIN_SLOT_COUNT - 1);
    slot_box_->setAccessibleName(QStringLiteral("Slot"));
    auto* slot_label = new QLabel(QStringLiteral("&Slot:"), this);
    slot_label->setBuddy(slot_box_);
    form->addRow(slot_label, slot_box_);
    verify_box_ = new QCheckBox(QStringLiteral("&Verify after programming"), this);
    verify_box_->setAccessibleName(QStringLiteral("Verify after programming"));
    verify_box_->setChecked(true);
    form->addRow(verify_box_);
    setup_widgets_ << slot_box_ << verify_box_;
    layout->addLayout(form);

    table_ = new QTableWidget(0, Columns, this);
    table_->setAccessibleName(QStringLiteral("Boards to program"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Board"), QStringLiteral("Phase"),
                                       QStringLiteral("Progress"), QStringLiteral("Result"),
                                       QStringLiteral("Time")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setSectionResizeMode(ResultColumn, QHeaderView::Stretch);
    table_->verticalHeader()->setVisible(false);
    table_->setWordWrap(true);
    // itemChanged also comes for text put in by set_cell(), hence the test of the column. The tick
    // is stored by port, not by row, so it survives a rebuilt table and a board that is unplugged
    // and comes back.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == BoardColumn && !running()) {
            checked_[item->data(Qt::UserRole).toString()] = item->checkState() == Qt::Checked;
            refresh_controls();
        }
    });
    layout->addWidget(table_, 1);

    program_button_ = new QPushButton(QStringLiteral("&Program checked boards…"), this);
    program_button_->setAccessibleName(QStringLiteral("Program checked boards"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancel &all"), this);
    cancel_button_->setAccessibleName(QStringLiteral("Cancel all"));
    connect(program_button_, &QPushButton::clicked, this, &SeveralBoardsView::ask_to_program);
    connect(cancel_button_, &QPushButton::clicked, this, &SeveralBoardsView::cancel_all);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setAccessibleDescription(QStringLiteral("Summary"));
    summary_->setWordWrap(true);
    summary_->setTextFormat(Qt::PlainText);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(program_button_);
    buttons->addWidget(cancel_button_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addWidget(summary_);

    // Polling follows the screen, as faster updates could not be seen. With no screen, or a rate
    // of 1 or less, 60 Hz is assumed, which gives 1000 / 60, cut to 16 ms.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double hertz =
        screen != nullptr && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
    ticker_.setInterval(static_cast<int>(1000 / hertz));
    connect(&ticker_, &QTimer::timeout, this, &SeveralBoardsView::tick);
    resize(820, 420);
    refresh_controls();
}

SeveralBoardsView::~SeveralBoardsView() {
    // All sessions are asked to stop before the first is destroyed, so they wind down together and
    // not one after another.
    cancel_all();
    runs_.clear();  // each session waits for its exchange in progress and closes its board
}

void SeveralBoardsView::show_boards(const QVector<tovarin_board_entry>& boards) {
    // The newest list is kept even during a run; end_run() takes it over into rows_.
    listed_ = boards;
    if (running()) {
        return;  // the boards of the run keep their rows, attached or not, until it ends
    }
    rows_ = boards;
    fill_table(/*keep_results=*/true);
    refresh_controls();
}

// Rebuilds the rows from rows_. With keep_results, the texts and bar of a board that is still
// listed move to its new row; otherwise the rows start blank.
void SeveralBoardsView::fill_table(bool keep_results) {
    // Setting the check marks below would otherwise send itemChanged and store defaults in
    // checked_ as if the user had chosen them.
    const QSignalBlocker quiet(table_);
    // What the last run left in each board's row, by port, for the boards still listed.
    QHash<QString, QStringList> results;
    QHash<QString, int> bars;
    for (int row = 0; keep_results && row < table_->rowCount(); ++row) {
        // The port is read from the item's data, since the visible text may be "name (port)".
        const QString port = table_->item(row, BoardColumn)->data(Qt::UserRole).toString();
        results.insert(
            port, {table_->item(row, PhaseColumn)->text(), table_->item(row, ResultColumn)->text(),
                   table_->item(row, TimeColumn)->text()});
        const auto* bar = qobject_cast<QProgressBar*>(table_->cellWidget(row, ProgressColumn));
        // A bar is carried over as full or empty, which fits the range of 0 to 1 given to the new
        // one.
        bars.insert(port, bar != nullptr && bar->value() == bar->maximum() ? 1 : 0);
    }
    table_->setRowCount(static_cast<int>(rows_.size()));
    for (int row = 0; row < rows_.size(); ++row) {
        const QString port = QString::fromUtf8(rows_[row].place.port);
        const QString name = board_name(rows_[row]);
        auto* item =
            new QTableWidgetItem(name == port ? name : QStringLiteral("%1 (%2)").arg(name, port));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // A port that the user has not touched counts as checked. refresh_controls(),
        // ask_to_program() and start_run() use the same default and must agree with it.
        item->setCheckState(checked_.value(port, true) ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, port);
        table_->setItem(row, BoardColumn, item);
        // The three texts are in the order in which they were stored above: phase, result, time.
        const QStringList kept = results.value(port, {QString(), QString(), QString()});
        set_cell(row, PhaseColumn, kept[0]);
        set_cell(row, ResultColumn, kept[1]);
        set_cell(row, TimeColumn, kept[2]);
        auto* bar = new QProgressBar(table_);
        bar->setAccessibleName(QStringLiteral("Progress of ") + name);
        bar->setRange(0, 1);
        bar->setValue(bars.value(port, 0));
        // The table owns the bar and deletes the one it replaces.
        table_->setCellWidget(row, ProgressColumn, bar);
    }
}

// Creates the item on first use, without a check box. The tooltip repeats the text for when the
// column is too narrow to show it.
void SeveralBoardsView::set_cell(int row, int column, const QString& text) {
    QTableWidgetItem* item = table_->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table_->setItem(row, column, item);
    }
    item->setText(text);
    item->setToolTip(text);
}

void SeveralBoardsView::refresh_controls() {
    // With no boards listed, any_of gives false and the button stays off.
    const bool any_checked =
        std::any_of(rows_.begin(), rows_.end(), [this](const tovarin_board_entry& row) {
            return checked_.value(QString::fromUtf8(row.place.port), true);
        });
    program_button_->setEnabled(!running() && any_checked);
    cancel_button_->setEnabled(running());
    for (QWidget* widget : setup_widgets_) {
        widget->setEnabled(!running());
    }
}

void SeveralBoardsView::ask_to_program() {
    // The question does not block, so a second request can arrive while it is still open.
    if (running() || (question_ != nullptr && question_->isVisible())) {
        return;
    }
    const SlotFiles files{core_edit_->text().trimmed(), rom_edit_->text().trimmed(),
                          raw_edit_->text().trimmed()};
    QString refusal;
    // Contradictory choices are refused before any file is made into an image. In every case of
    // refusal the reason goes to the summary and no question is asked.
    if (!files.raw.isEmpty() && !files.core.isEmpty()) {
        refusal = QStringLiteral("Choose a core or a slot file, not both.");
    } else if (!files.raw.isEmpty() && !files.rom.isEmpty()) {
        refusal = QStringLiteral("A slot file holds the whole slot: it takes no ROM.");
    }
    SlotImage image;
    if (refusal.isEmpty()) {
        image = make_slot_image(files);
        if (!image.ok()) {
            refusal = image.refusal + QLatin1Char('.');
        }
    }
    if (!refusal.isEmpty()) {
        summary_->setText(refusal + QStringLiteral(" Nothing was erased."));
        return;
    }
    QStringList names;
    for (const tovarin_board_entry& row : rows_) {
        if (checked_.value(QString::fromUtf8(row.place.port), true)) {
            names.append(board_name(row));
        }
    }
    const auto slot = static_cast<std::uint32_t>(slot_box_->value());
    // The slot's first byte in the flash. The range shown includes both ends, hence the - 1 below:
    // a start of 4096 with 256 bytes runs from 4096 to 4351.
    const std::uint32_t address = slot * TOVARIN_SLOT_BYTES;
    const auto size = static_cast<std::uint32_t>(image.erased_range.size());
    const bool verify = verify_box_->isChecked();
    // arg() fills the lowest marker left, so the calls must follow the numbering: names and size
    // for %1 and %2, then the slot, then the range and the words on verifying.
    auto* box = new QMessageBox(
        QMessageBox::Question,
        QStringLiteral("Program slot %1 of %2 boards?").arg(slot).arg(names.size()),
        QStringLiteral("On each of %1, programming erases %2 of slot %3 (%4), whatever it holds "
                       "now, and writes the files into it%5.")
            .arg(names.join(QStringLiteral(", ")), bytes_text(size))
            .arg(slot)
            .arg(range_text(address, address + size - 1),
                 verify ? QStringLiteral(", then reads it back to verify")
                        : QStringLiteral(", without verifying")),
        QMessageBox::NoButton, this);
    QPushButton* yes = box->addButton(QStringLiteral("Erase and program"), QMessageBox::AcceptRole);
    yes->setAccessibleName(QStringLiteral("Erase and program"));
    QPushButton* no = box->addButton(QMessageBox::Cancel);
    no->setAccessibleName(QStringLiteral("Cancel"));
    // Enter and Escape both mean Cancel, so erasing takes a deliberate choice.
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Slot, image and verify are copied into the handler, as this method has returned by the time
    // of the answer. What is programmed is the image described in the question, even if a file
    // changes meanwhile.
    connect(box, &QMessageBox::buttonClicked, this,
            [this, yes, slot, image = std::move(image), verify](QAbstractButton* clicked) {
                if (clicked == yes) {
                    start_run(slot, image, verify);
                }
            });
    question_ = box;
    box->open();
}

void SeveralBoardsView::start_run(std::uint32_t slot, const SlotImage& image, bool verify) {
    if (running()) {
        return;
    }
    // Comes before any change to the table or the run's state, so a refusal leaves the last
    // results standing.
    if (!borrow_()) {
        summary_->setText(
            QStringLiteral("The main window's board is working: wait until it is done."));
        return;
    }
    // Kept for the whole run, because on_finished() needs them later, when each board has opened.
    run_slot_ = slot;
    run_image_ = image;
    run_verify_ = verify;
    fill_table(/*keep_results=*/false);
    for (int row = 0; row < rows_.size(); ++row) {
        const QString port = QString::fromUtf8(rows_[row].place.port);
        if (!checked_.value(port, true)) {
            // The row stays visible but gets no run, so a run's place in runs_ may differ from its
            // row.
            set_cell(row, PhaseColumn, QStringLiteral("Not checked"));
            continue;
        }
        auto run = std::make_unique<BoardRun>();
        run->row = row;
        run->session = std::make_unique<BoardSession>(port);
        // Moving the unique_ptr into runs_ does not move the BoardRun itself, so this pointer
        // stays good for the handlers.
        BoardRun* raw = run.get();
        connect(raw->session.get(), &BoardSession::opened, this,
                [raw](const BoardInfo& info) { raw->info = info; });
        // With `this` as context, the handler runs on the view's thread, where it may touch the
        // table. Both connections are made before the session starts, so no signal is missed.
        connect(raw->session.get(), &BoardSession::finished, this,
                [this, raw](const Outcome& outcome) { on_finished(*raw, outcome); });
        raw->session->start();
        raw->clock.start();
        set_cell(row, PhaseColumn, QStringLiteral("Opening"));
        // Opening is queued to the session's own thread, so one slow board does not hold up the
        // window or the others.
        QMetaObject::invokeMethod(
            raw->session.get(), [session = raw->session.get()] { session->open(); },
            Qt::QueuedConnection);
        runs_.push_back(std::move(run));
    }
    summary_->setText(
        QStringLiteral("Programming slot %1 of %2 boards…").arg(slot).arg(runs_.size()));
    ticker_.start();
    refresh_controls();
}

// Called once for opening and, if that went well, again for programming. A failed opening is final
// for its board and goes straight to the part below.
void SeveralBoardsView::on_finished(BoardRun& run, const Outcome& outcome) {
    if (outcome.operation == Operation::open && outcome.ok()) {
        // Opened, with its directory read: on to the slot.
        const QByteArray bytes = run_image_.erased_range;
        const std::uint32_t length = run_image_.length;
        QMetaObject::invokeMethod(
            run.session.get(),
            [session = run.session.get(), slot = run_slot_, bytes, length, verify = run_verify_] {
                session->program(slot, bytes, length, verify);
            },
            Qt::QueuedConnection);
        return;
    }
    run.done = true;
    run.outcome = outcome;
    // tick() skips runs that are done, so the last messages have to be fetched here.
    if (QVector<MessageLine> lines = run.session->take_messages(); !lines.isEmpty()) {
        emit said(run.session->port(), lines);
    }
    auto* bar = qobject_cast<QProgressBar*>(table_->cellWidget(run.row, ProgressColumn));
    if (bar != nullptr) {
        // The range may still be a byte total from tick(), and is set back to 0 to 1.
        bar->setRange(0, 1);
        bar->setValue(outcome.ok() ? 1 : 0);
    }
    set_cell(run.row, PhaseColumn,
             outcome.ok()                          ? QStringLiteral("Done")
             : outcome.code == TOVARIN_E_CANCELLED ? QStringLiteral("Cancelled")
                                                   : QStringLiteral("Failed"));
    const OutcomeText text = describe_outcome(outcome);
    set_cell(
        run.row, ResultColumn,
        text.advice.isEmpty() ? text.headline : text.headline + QLatin1Char(' ') + text.advice);
    set_cell(run.row, TimeColumn, seconds_text(run.clock.elapsed()));
    // A failed or cancelled programming is recorded too, as it may have changed the flash; a board
    // that did not open gets no entry.
    if (outcome.operation == Operation::program) {
        const WriteEntry entry = make_write_entry(
            outcome, run.info, QString::fromUtf8(rows_[run.row].place.port), run_image_.files);
        if (const std::optional<QString> failed = record_.append(entry)) {
            // Added after the outcome, not in place of it: the board's result stands even if its
            // entry could not be saved.
            set_cell(run.row, ResultColumn,
                     table_->item(run.row, ResultColumn)->text() +
                         QStringLiteral(" The record of writes could not be kept in '%1': %2")
                             .arg(record_.path(), *failed));
        }
        emit recorded(entry);
    }
    // No outcome is handled until start_run() has returned to the event loop, so all runs are in
    // the list by now and an early board cannot end the run alone.
    if (std::all_of(runs_.begin(), runs_.end(), [](const auto& each) { return each->done; })) {
        end_run();
    }
}

void SeveralBoardsView::end_run() {
    ticker_.stop();
    int programmed = 0;
    QStringList failed;
    for (const auto& run : runs_) {
        if (run->outcome.ok()) {
            ++programmed;
        } else {
            // Looks the name up in the rows of the run, so this must come before rows_ is replaced
            // below.
            failed.append(board_name(rows_[run->row]));
        }
    }
    QString text = QStringLiteral("%1 of %2 boards programmed.").arg(programmed).arg(runs_.size());
    if (!failed.isEmpty()) {
        text += QStringLiteral(" Not programmed: %1; their rows say what to do.")
                    .arg(failed.join(QStringLiteral(", ")));
    }
    summary_->setText(text);
    // The sessions close their boards on their own threads, once the signal that brought the
    // last outcome has been handled; then the main window may open its board again.
    auto ended = std::make_shared<std::vector<std::unique_ptr<BoardRun>>>(std::move(runs_));
    runs_.clear();
    rows_ = listed_;
    // Outcomes stay beside the boards still attached; those unplugged during the run now drop out,
    // and new ones appear with blank cells.
    fill_table(/*keep_results=*/true);
    refresh_controls();
    QTimer::singleShot(0, this, [this, ended] {
        // Destroying the sessions comes before the signal, so the ports are free when the main
        // window reacts to it.
        ended->clear();
        emit run_finished();
    });
}

// This asks and does not wait. A cancelled board still reports through on_finished(), which marks
// its row and in time ends the run.
void SeveralBoardsView::cancel_all() {
    for (const auto& run : runs_) {
        if (!run->done) {
            run->session->cancel();
        }
    }
}

void SeveralBoardsView::tick() {
    for (const auto& run : runs_) {
        if (run->done) {
            continue;
        }
        // Messages and time come before the test for progress, so they keep moving while a board
        // is still opening and has no phase to show.
        if (QVector<MessageLine> lines = run->session->take_messages(); !lines.isEmpty()) {
            emit said(run->session->port(), lines);
        }
        const ProgressSnapshot snapshot = run->session->progress();
        set_cell(run->row, TimeColumn, seconds_text(run->clock.elapsed()));
        if (snapshot.phase == TOVARIN_PHASE_NONE || snapshot.total == 0) {
            continue;
        }
        set_cell(run->row, PhaseColumn, phase_text(snapshot.phase));
        auto* bar = qobject_cast<QProgressBar*>(table_->cellWidget(run->row, ProgressColumn));
        if (bar != nullptr) {
            bar->setRange(0, static_cast<int>(snapshot.total));
            bar->setValue(static_cast<int>(std::min(snapshot.done, snapshot.total)));
        }
    }
}

void SeveralBoardsView::closeEvent(QCloseEvent* event) {
    if (running()) {
        // The run goes on in this window's rows; closing it would hide them.
        event->ignore();
        summary_->setText(QStringLiteral("The boards are still working: Cancel all stops them."));
        return;
    }
    event->accept();
}
