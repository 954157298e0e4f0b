// Several boards at once: one core (or slot file) into a chosen slot of every checked board.
// Each board has a session and a thread of its own, opened for the run and closed after it,
// so that one board failing, slow or pulled out stops none of the others. A row per board
// shows its name, phase, progress, result and time; Cancel all stops them all; a summary
// counts them when the last one ends.
#pragma once

#include <tovarin.h>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "board/board_session.h"
#include "flash/slot_files.h"
#include "record/write_record.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

class SeveralBoardsView : public QWidget {
    Q_OBJECT
  public:
    // `record`: where each board's change is recorded. `borrow`, called as a run starts, frees
    // the boards of the main window's own session: false when it cannot (it is working).
    SeveralBoardsView(const WriteRecord& record, std::function<bool()> borrow,
                      QWidget* parent = nullptr);
    ~SeveralBoardsView() override;
    SeveralBoardsView(const SeveralBoardsView&) = delete;
    SeveralBoardsView& operator=(const SeveralBoardsView&) = delete;

    // The boards attached now; a board in the run keeps its row until the run ends.
    void show_boards(const QVector<tovarin_board_entry>& boards);
    bool running() const { return !runs_.empty(); }
    // Stops every board at its next exchange.
    void cancel_all();

  signals:
    // A board's change, as appended to the record.
    void recorded(const WriteEntry& entry);
    // Lines the library said for the board at `port`.
    void said(const QString& port, const QVector<MessageLine>& lines);
    // The run's last board ended; the boards are the main window's again.
    void run_finished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct BoardRun {
        int row = 0;
        std::unique_ptr<BoardSession> session;
        BoardInfo info{};
        QElapsedTimer clock;
        bool done = false;
        Outcome outcome{};
    };

    void ask_to_program();
    void start_run(std::uint32_t slot, const SlotImage& image, bool verify);
    void on_finished(BoardRun& run, const Outcome& outcome);
    void end_run();
    void tick();
    // The rows of `rows_`; with `keep_results`, a board's row keeps what its last run showed.
    void fill_table(bool keep_results);
    void set_cell(int row, int column, const QString& text);
    void refresh_controls();

    const WriteRecord& record_;
    std::function<bool()> borrow_;
    QVector<tovarin_board_entry> rows_;    // the table's rows
    QVector<tovarin_board_entry> listed_;  // the boards listed last
    QHash<QString, bool> checked_;  // by port; a board is checked unless the user unchecked it
    std::vector<std::unique_ptr<BoardRun>> runs_;
    std::uint32_t run_slot_ = 0;
    SlotImage run_image_;
    bool run_verify_ = true;
    QTimer ticker_;

    QLineEdit* core_edit_ = nullptr;
    QLineEdit* rom_edit_ = nullptr;
    QLineEdit* raw_edit_ = nullptr;
    QSpinBox* slot_box_ = nullptr;
    QCheckBox* verify_box_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* program_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* summary_ = nullptr;
    QList<QWidget*> setup_widgets_;
    QPointer<QMessageBox> question_;
};
