/*
 * Builds the pane of file fields, action buttons, progress and result, and keeps it in step with
 * what its owner tells it. A click leaves as triggered(action), and no action is carried out here.
 * The owner calls set_state() to enable what can be done, begin(), show_progress() and end()
 * around a run, and show_result() for what came of it. begin() has to come before the first
 * show_progress(), because it resets the phase against which a new measurement of the rate is
 * started.
 */
#include "window/operation_pane.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "board/outcome_text.h"
#include "window/accessible.h"
#include "window/file_fields.h"

namespace {

// Rounds up to whole seconds before splitting them: 42.1 gives "43 s", and 75.3 becomes 76, shown
// as "1 min 16 s".
QString duration_text(double seconds) {
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(std::ceil(seconds));
    }
    const auto whole = static_cast<long long>(std::ceil(seconds));
    return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60);
}

}  // namespace

OperationPane::OperationPane(QWidget* parent)
    : QGroupBox(QStringLiteral("Files and actions"), parent) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const FileFields fields = add_file_fields(this, form, file_widgets_);
    core_edit_ = fields.core;
    rom_edit_ = fields.rom;
    raw_edit_ = fields.raw;
    layout->addLayout(form);
    verify_box_ = named(new QCheckBox(QStringLiteral("&Verify after programming"), this),
                        QStringLiteral("Verify after programming"));
    verify_box_->setChecked(true);
    layout->addWidget(verify_box_);
    file_widgets_ << verify_box_;

    // Makes a button, wires it to triggered() and lists it in buttons_, where set_state() finds it
    // by its action. The inner lambda copies `action`, since the parameter is gone by the time of
    // a click.
    const auto button = [&](Action action, const QString& text, const QString& name,
                            const QString& description) {
        auto* made = named(new QPushButton(text, this), name, description);
        connect(made, &QPushButton::clicked, this, [this, action] { emit triggered(action); });
        buttons_.append({action, made});
        return made;
    };
    const auto row = [&](std::initializer_list<QPushButton*> members) {
        auto* line = new QHBoxLayout;
        for (QPushButton* member : members) {
            line->addWidget(member);
        }
        line->addStretch(1);
        layout->addLayout(line);
    };
    // A braced list is evaluated from left to right, so the buttons are created in reading order,
    // which is also Qt's default order for the Tab key.
    row({button(Action::program, QStringLiteral("&Program…"), QStringLiteral("Program"),
                QStringLiteral("Erase the chosen slot and program the files into it")),
         button(Action::compare, QStringLiteral("Co&mpare"), QStringLiteral("Compare"),
                QStringLiteral("Compare the chosen slot with the files; writes nothing")),
         button(Action::erase, QStringLiteral("&Erase…"), QStringLiteral("Erase"),
                QStringLiteral("Erase the whole chosen slot"))});
    row({button(Action::save_slot, QStringLiteral("S&ave slot…"), QStringLiteral("Save slot"),
                QStringLiteral("Save the chosen slot to a file")),
         button(Action::save_flash, QStringLiteral("Save whole flash…"),
                QStringLiteral("Save whole flash"),
                QStringLiteral("Save all sixteen slots of the flash to one file")),
         button(Action::several_boards, QStringLiteral("Several boards…"),
                QStringLiteral("Several boards"),
                QStringLiteral("Program one core into a slot of several boards at once"))});
    row({button(Action::start_core, QStringLiteral("S&tart core"), QStringLiteral("Start core"),
                QStringLiteral("Start the core in the chosen slot")),
         button(Action::jtag_slot, QStringLiteral("&JTAG slot"), QStringLiteral("JTAG slot"),
                QStringLiteral("Make the chosen slot the one JTAG uses")),
         button(Action::bootloader, QStringLiteral("&Bootloader…"), QStringLiteral("Bootloader"),
                QStringLiteral("Start the board's bootloader; the board leaves the bus"))});

    // The run in progress.
    phase_label_ = new QLabel(QStringLiteral("Idle"), this);
    phase_label_->setObjectName(QStringLiteral("phase"));
    phase_label_->setAccessibleDescription(QStringLiteral("Phase"));
    progress_bar_ = named(new QProgressBar(this), QStringLiteral("Progress"));
    // A range of 0 to 1 gives an empty bar at rest; a range of 0 to 0 would make it show the
    // moving busy state that begin() uses.
    progress_bar_->setRange(0, 1);
    progress_bar_->setValue(0);
    rate_label_ = new QLabel(this);
    rate_label_->setObjectName(QStringLiteral("rate"));
    rate_label_->setAccessibleDescription(QStringLiteral("Bytes, rate and time left"));
    auto* progress_row = new QHBoxLayout;
    progress_row->addWidget(progress_bar_, 1);
    // Cancel is made like the other buttons, so set_state() governs it too, through `cancellable`.
    progress_row->addWidget(
        button(Action::cancel, QStringLiteral("&Cancel"), QStringLiteral("Cancel"),
               QStringLiteral("Stop the running operation at its next exchange")));
    layout->addSpacing(8);
    layout->addWidget(phase_label_);
    layout->addLayout(progress_row);
    layout->addWidget(rate_label_);

    // A label's text is its accessible name, which is what a screen reader reads out; the
    // description says which label it is.
    result_label_ = new QLabel(this);
    result_label_->setObjectName(QStringLiteral("result"));
    result_label_->setAccessibleDescription(QStringLiteral("Result"));
    advice_label_ = new QLabel(this);
    advice_label_->setObjectName(QStringLiteral("advice"));
    advice_label_->setAccessibleDescription(QStringLiteral("What to do"));
    for (QLabel* label : {result_label_, advice_label_}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Plain text keeps a "<" or "&" in a path or message from being taken for markup.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    layout->addStretch(1);
}

SlotFiles OperationPane::files() const {
    // Blanks around a pasted path are dropped here, so a field that holds nothing but blanks
    // counts as empty.
    return {core_edit_->text().trimmed(), rom_edit_->text().trimmed(), raw_edit_->text().trimmed()};
}

void OperationPane::set_files(const SlotFiles& files) {
    core_edit_->setText(files.core);
    rom_edit_->setText(files.rom);
    raw_edit_->setText(files.raw);
}

bool OperationPane::verify() const {
    return verify_box_->isChecked();
}

void OperationPane::focus_rom() {
    rom_edit_->setFocus();
}

QWidget* OperationPane::first_field() const {
    return core_edit_;
}

// Applies one snapshot of the state to the whole pane. The switch has no default, so a new Action
// needs a case here or its button keeps whatever state it had.
void OperationPane::set_state(const ActionState& state) {
    for (const auto& [action, button] : buttons_) {
        switch (action) {
            case Action::program:
            case Action::compare:
            case Action::erase:
            case Action::save_slot:
            case Action::start_core:
            case Action::jtag_slot:
                button->setEnabled(state.idle && state.slot_chosen);
                break;
            case Action::save_flash:
            case Action::bootloader:
                button->setEnabled(state.idle);
                break;
            // This has its own flag and does not depend on `idle` or on a chosen slot, because the
            // boards and the slot are chosen in another window.
            case Action::several_boards:
                button->setEnabled(state.several_boards);
                break;
            case Action::cancel:
                button->setEnabled(state.cancellable);
                break;
        }
    }
    for (QWidget* widget : file_widgets_) {
        widget->setEnabled(state.files_editable);
    }
}

void OperationPane::begin(const QString& what) {
    // The first report with a real phase now differs from shown_phase_ and starts the clock
    // afresh. Without this, a run that begins in the phase the last one ended in would go on with
    // the old clock and starting count.
    shown_phase_ = TOVARIN_PHASE_NONE;
    phase_label_->setText(what);
    progress_bar_->setRange(0, 0);  // busy until the first report
    rate_label_->clear();
}

// Replaces the busy or byte range by 0 to 1, so the bar rests full after success and empty
// otherwise. The result labels are left alone; show_result() fills them.
void OperationPane::end(bool ok) {
    progress_bar_->setRange(0, 1);
    progress_bar_->setValue(ok ? 1 : 0);
    phase_label_->setText(QStringLiteral("Idle"));
    rate_label_->clear();
}

void OperationPane::show_progress(const ProgressSnapshot& snapshot) {
    // Until there is something to measure, the text and busy bar from begin() stay. A total of 0
    // would also set the range to 0 to 0.
    if (snapshot.phase == TOVARIN_PHASE_NONE || snapshot.total == 0) {
        return;
    }
    // The count and time at the start of a phase are the base of its rate, so a slow erase does
    // not drag down the figure shown for programming.
    if (snapshot.phase != shown_phase_) {
        shown_phase_ = snapshot.phase;
        phase_start_done_ = snapshot.done;
        phase_clock_.start();
        phase_label_->setText(phase_text(snapshot.phase));
    }
    // The range goes first, because QProgressBar ignores a value outside its current range; the
    // value is capped at the total for the same reason.
    progress_bar_->setRange(0, static_cast<int>(snapshot.total));
    progress_bar_->setValue(static_cast<int>(std::min(snapshot.done, snapshot.total)));
    const QLocale locale = QLocale::system();
    if (snapshot.phase == TOVARIN_PHASE_ERASING) {
        // In this phase the counts are sectors, not bytes. `done` counts those finished, so the
        // one in progress is one further: 3 done of 16 reads "Sector 4 of 16".
        rate_label_->setText(
            QStringLiteral("Sector %1 of %2").arg(snapshot.done + 1).arg(snapshot.total));
        return;
    }
    QString text = QStringLiteral("%1 of %2 bytes")
                       .arg(locale.toString(static_cast<qulonglong>(snapshot.done)),
                            locale.toString(static_cast<qulonglong>(snapshot.total)));
    const double seconds = phase_clock_.elapsed() / 1000.0;
    // The first half second is too short for a steady rate. Requiring progress since the phase
    // began keeps the rate above zero, which the division for the time left needs, and the
    // unsigned subtraction from wrapping.
    if (seconds > 0.5 && snapshot.done > phase_start_done_) {
        // With a start of 0, 262144 bytes done in 2 s is 131072 bytes a second, shown as 128.0
        // KiB/s; if the total is 1048576, the remaining 786432 bytes give "about 6 s left".
        const double rate = (snapshot.done - phase_start_done_) / seconds;
        text += QStringLiteral(", %1 KiB/s, about %2 left")
                    .arg(locale.toString(rate / 1024, 'f', 1),
                         duration_text((snapshot.total - snapshot.done) / rate));
    }
    rate_label_->setText(text);
}

void OperationPane::show_result(const QString& headline, const QString& advice, bool failed) {
    result_label_->setText(headline);
    advice_label_->setText(advice);
    // An empty style sheet takes away the red of an earlier failure.
    result_label_->setStyleSheet(failed ? QStringLiteral("color: #b0261b; font-weight: bold;")
                                        : QString());
    // A screen reader hears the new result without looking for it.
    QAccessibleEvent event(result_label_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

QString OperationPane::headline() const {
    return result_label_->text();
}

QString OperationPane::advice() const {
    return advice_label_->text();
}
