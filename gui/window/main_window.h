// The window on one board: the board pane (the attached boards, the chosen one's status), its
// slot map, the operation pane (files, actions, a run's progress, the result in people's
// words), the messages pane and the record pane; and the several-boards view. The window owns
// the chosen board's session and decides what each action does.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "board/board_session.h"
#include "board/board_watcher.h"
#include "flash/slot_files.h"
#include "record/write_record.h"
#include "window/slot_map.h"

#include "window/operation_pane.h"

class BoardPane;
class MessagesPane;
class RecordPane;
class SeveralBoardsView;
class QMessageBox;
class QTabWidget;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // `record_path`: where the record of writes is kept (the user's data folder by default).
    explicit MainWindow(const QString& record_path = WriteRecord::default_path(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Starts listing the boards; the first one listed (or the only one) is opened.
    void start();

    // For the tests and the benchmark: the model behind the slot map, and whether the chosen
    // board is open with its map read.
    const SlotMapModel& slot_map() const { return *slots_; }
    bool board_ready() const { return ready_; }
    BoardSession* session() const { return session_.get(); }

  signals:
    // The chosen board's map is read and the board waits for work.
    void board_became_ready();
    // An operation came to its end, after the window showed it.
    void operation_finished(const Outcome& outcome);

  protected:
    void closeEvent(QCloseEvent* event) override;

  public:
    // The several-boards view, made when first shown.
    SeveralBoardsView* several_boards();
    void show_several_boards();

  private:
    // Frees the chosen board for the several-boards view; false while it works.
    bool lend_boards();
    void take_boards_back();

  private:
    void build_widgets();
    void build_menus();
    void on_boards_changed(const QVector<tovarin_board_entry>& boards);
    void choose_board(const QString& port);
    void drop_board(const QString& why);
    void on_opened(const BoardInfo& info);
    void on_finished(const Outcome& outcome);
    void on_files_dropped(std::uint32_t slot, const QList<QUrl>& urls);

    std::optional<std::uint32_t> chosen_slot() const;
    SlotFiles chosen_files() const;
    void ask_to_program();
    void ask_to_erase();
    void compare_slot();
    // Saves the chosen slot, or the whole flash, to a file the user names.
    void back_up(bool whole_flash);
    void start_core();
    void choose_jtag_slot();
    void ask_for_bootloader();
    // A question that must be answered before anything changes; `yes` names the button that
    // goes ahead.
    void confirm(const QString& title, const QString& text, const QString& yes,
                 std::function<void()> go_ahead);
    void run(Operation operation, std::uint32_t slot, std::function<void()> call);

    void show_result(const QString& headline, const QString& advice, bool failed);
    void refresh_controls();
    void on_action(Action action);
    void tick();
    void take_messages();

    // The board.
    BoardWatcher watcher_;
    std::unique_ptr<BoardSession> session_;
    QString chosen_port_;  // the board the user chose, kept while it is away
    BoardInfo info_{};
    bool ready_ = false;
    bool closing_ = false;
    bool lent_ = false;  // the several-boards view has the boards
    QVector<tovarin_board_entry> boards_;
    // What changes from this window left half done, per board port.
    QHash<QString, std::array<std::optional<SlotMark>, TOVARIN_SLOT_COUNT>> marks_;

    // What the running operation is, for its result and its record.
    struct Running {
        Operation operation = Operation::open;
        std::uint32_t slot = 0;
        SlotImage image;
    };
    std::optional<Running> running_;
    void record_write(const Outcome& outcome, const std::optional<Running>& running);

    // Progress, read from the session at the screen's pace.
    QTimer ticker_;

    WriteRecord record_;

    // Widgets.
    BoardPane* board_pane_ = nullptr;
    SlotMapModel* slots_ = nullptr;
    SlotMapView* slot_view_ = nullptr;
    OperationPane* operation_pane_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    MessagesPane* messages_pane_ = nullptr;
    RecordPane* record_pane_ = nullptr;
    QPointer<QMessageBox> question_;
    SeveralBoardsView* several_ = nullptr;
};
