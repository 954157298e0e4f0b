// What to do with the chosen slot: the files to program or compare with, the actions, the
// run in progress (phase, bar, bytes, rate, time left, Cancel) and its result in people's
// words. The window decides what each action does; this pane shows and asks.
#pragma once

#include <tovarin.h>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QList>
#include <QString>

#include "board/board_session.h"
#include "flash/slot_files.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

enum class Action {
    program,
    compare,
    erase,
    save_slot,
    save_flash,
    several_boards,
    start_core,
    jtag_slot,
    bootloader,
    cancel
};

// Which actions can be taken now.
struct ActionState {
    bool idle = false;         // a board is open and waits for work
    bool slot_chosen = false;  // a slot is chosen
    bool files_editable = true;
    bool cancellable = false;
    bool several_boards = true;
};

class OperationPane : public QGroupBox {
    Q_OBJECT
  public:
    explicit OperationPane(QWidget* parent = nullptr);

    SlotFiles files() const;
    void set_files(const SlotFiles& files);
    bool verify() const;
    void focus_rom();
    QWidget* first_field() const;

    void set_state(const ActionState& state);

    // A run begins: `what` until the library's first report.
    void begin(const QString& what);
    // At the screen's pace, while it runs.
    void show_progress(const ProgressSnapshot& snapshot);
    void end(bool ok);

    void show_result(const QString& headline, const QString& advice, bool failed);
    QString headline() const;
    QString advice() const;

  signals:
    void triggered(Action action);

  private:
    QLineEdit* core_edit_ = nullptr;
    QLineEdit* rom_edit_ = nullptr;
    QLineEdit* raw_edit_ = nullptr;
    QCheckBox* verify_box_ = nullptr;
    QList<QWidget*> file_widgets_;
    QList<std::pair<Action, QPushButton*>> buttons_;
    QLabel* phase_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QLabel* rate_label_ = nullptr;
    QLabel* result_label_ = nullptr;
    QLabel* advice_label_ = nullptr;

    int shown_phase_ = TOVARIN_PHASE_NONE;
    std::uint32_t phase_start_done_ = 0;
    QElapsedTimer phase_clock_;
};
