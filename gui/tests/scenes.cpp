// The window driven as a person would, on the board that tovarin-emu emulates around this
// program: each scene is one Qt Test function, run alone by window_test, which made its files
// and checks afterwards what the board's flash holds. A scene checks what the window shows.
//
// usage: gui_scenes SCENE   (GUI_TEST_DIR names the folder with the scene's files)
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <csignal>
#include <memory>

#include "board/board_session.h"
#include "window/main_window.h"
#include "window/several_boards_view.h"

namespace {

// Read end first, write end second. It is global because a signal handler receives nothing but the
// signal number. Both ends stay -1 until cancel_at_exchange makes the pipe.
int signal_pipe[2] = {-1, -1};

// A signal can arrive in the middle of any Qt or library call, so the handler does no more than
// write(), which is allowed there. The button is pressed later, from the event loop, when the byte
// is read.
void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &byte, 1);
}

}  // namespace

// Private helpers drive and read the window, and the private slots are the scenes. A typical scene
// calls open_window(), creates a QSignalSpy, starts an operation with drop() or click(), replies
// with answer(), and waits in finish(). The spy has to exist before the operation starts, or its
// outcome could be missed. Widgets are found by accessible name or object name, so renaming one in
// the window breaks the scenes that use it.
class Scenes : public QObject {
    Q_OBJECT

  private:
    // Read once, when the object is built; init() fails a scene for which it is empty.
    QString dir_ = qEnvironmentVariable("GUI_TEST_DIR");
    // Made by open_window() and destroyed by cleanup(); the helpers that look into the window need
    // it to be set.
    std::unique_ptr<MainWindow> window_;

    QString path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

    // The control of `root` (the window, or a window of its own such as the several-boards
    // view) that a screen reader calls `name`.
    template <typename Widget>
    static Widget* find_in(const QWidget* root, const QString& name) {
        // Searches the whole tree below `root`, not just direct children, and gives the first
        // match of the wanted type. With no match the result is nullptr.
        for (Widget* widget : root->findChildren<Widget*>()) {
            if (widget->accessibleName() == name) {
                return widget;
            }
        }
        return nullptr;
    }

    template <typename Widget>
    Widget* find(const QString& name) const {
        return find_in<Widget>(window_.get(), name);
    }

    // Joins the two labels with a space, so a check can look for text from either without knowing
    // which label shows it.
    QString result() const {
        return window_->findChild<QLabel*>(QStringLiteral("result"))->text() + QLatin1Char(' ') +
               window_->findChild<QLabel*>(QStringLiteral("advice"))->text();
    }

    QListView* slot_view() const { return find<QListView>(QStringLiteral("Slots")); }

    // Reads the model rather than pixels. The row number is the slot number.
    QString slot_text(int slot) const {
        return slot_view()->model()->index(slot, 0).data(Qt::AccessibleTextRole).toString();
    }

    // The window, its board open and its slots read.
    void open_window() {
        // The path keeps the file in the scene's own folder, away from the one
        // WriteRecord::default_path() names.
        window_ = std::make_unique<MainWindow>(path(QStringLiteral("writes.jsonl")));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        window_->start();
        // QTRY keeps the event loop running while it polls, which lets the window go on opening
        // the board; a plain sleep would stall it.
        QTRY_VERIFY_WITH_TIMEOUT(window_->board_ready(), 20000);
    }

    // Imitates a file drag onto one slot: the names become URLs in the scene's folder, and enter,
    // move and drop follow in the order of a real drag. The files need not exist; refusals() drops
    // a missing one.
    void drop(int slot, const QStringList& names) {
        QList<QUrl> urls;
        for (const QString& name : names) {
            urls.append(QUrl::fromLocalFile(path(name)));
        }
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        // Item views take drag events on their viewport, and visualRect() gives viewport
        // coordinates, so the centre of the row lands on the wanted slot.
        QWidget* target = slot_view()->viewport();
        const QPoint at = slot_view()->visualRect(slot_view()->model()->index(slot, 0)).center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent dropped(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        // sendEvent() returns after the event is handled and the events do not own the data, so it
        // is freed here, after the last of them.
        delete mime;
    }

    // The message box now on screen, or nullptr. Hidden boxes are passed over, since a box that
    // was answered may still be a child of the window for a while.
    QMessageBox* question() const {
        for (QMessageBox* box : window_->findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }

    // Waits for a question to appear, then clicks the button with this accessible name. A wrong
    // name fails with the question's text, which shows what was asked instead.
    void answer(const QString& button_name) {
        QTRY_VERIFY(question() != nullptr);
        QMessageBox* box = question();
        for (QAbstractButton* button : box->buttons()) {
            if (button->accessibleName() == button_name) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no button '%1' in '%2'").arg(button_name, box->text())));
    }

    // Focus and current row are both set, as a click on the slot would do.
    void choose_slot(int slot) {
        slot_view()->setFocus();
        slot_view()->setCurrentIndex(slot_view()->model()->index(slot, 0));
    }

    void click(const QString& name) {
        auto* button = find<QPushButton>(name);
        QVERIFY2(button != nullptr, qPrintable(name));
        // A disabled button ignores the click, and the scene would then fail much later in a wait;
        // this check names the button at once.
        QVERIFY2(button->isEnabled(), qPrintable(name + QStringLiteral(" is disabled")));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Waits for the operation that runs now; its outcome.
    Outcome finish(QSignalSpy& spy, int timeout_ms = 120000) {
        // The outcome may have come before this call, and wait() returns just for a new emission,
        // so waiting without this test could run into the timeout.
        if (spy.isEmpty()) {
            spy.wait(timeout_ms);
        }
        if (spy.isEmpty()) {
            // A QVERIFY cannot be used in a function that returns a value, so a missing outcome is
            // reported as a timeout code, which the caller's comparison then shows.
            Outcome none;
            none.code = TOVARIN_E_TIMEOUT;  // no outcome came
            return none;
        }
        // Taking the outcome out empties the spy again, so the next finish() waits for the next
        // operation. The Outcome is the signal's first argument, unpacked from a QVariant.
        return spy.takeFirst().at(0).value<Outcome>();
    }

    // Presses `button`, names the file `name` in the save dialog it opens, and says yes when
    // the dialog asks whether to replace a file that exists.
    void save_through_dialog(const QString& button, const QString& name) {
        // The timer is set before the click because the save dialog is modal: click() does not
        // return until it closes, and the timer fires inside the dialog's own event loop.
        QTimer::singleShot(200, this, [this, name] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            // "fileNameEdit" is the object name inside Qt's own file dialog, so a native dialog of
            // the desktop would not be found here.
            auto* name_edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name_edit != nullptr);
            name_edit->setText(path(name));
            // Set before accept() for the same reason: the question about replacing a file holds
            // up accept() until it is answered. The QPointer turns null if the dialog is gone by
            // then.
            QTimer::singleShot(200, this, [dialog = QPointer<QFileDialog>(dialog)] {
                if (dialog == nullptr) {
                    return;  // it asked nothing
                }
                for (QMessageBox* box : dialog->findChildren<QMessageBox*>()) {
                    if (box->isVisible()) {
                        box->button(QMessageBox::Yes)->click();
                    }
                }
            });
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        click(button);
    }

    // With GUI_SCREENSHOTS naming a folder, `widget` as drawn now goes there as NAME.png:
    // the README's pictures come from these scenes.
    static void screenshot(QWidget* widget, const QString& name) {
        const QString folder = qEnvironmentVariable("GUI_SCREENSHOTS");
        // Without the variable nothing is drawn or saved, and the scenes run the same.
        if (!folder.isEmpty()) {
            QVERIFY(widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
        }
    }

  private slots:
    // Qt Test calls this before each scene and skips the scene's body when it fails.
    void init() { QVERIFY(!dir_.isEmpty()); }
    // Called after each scene, after a failed one too. The window goes while the QApplication
    // still lives, and the next scene starts with a new one.
    void cleanup() { window_.reset(); }

    // slot 3 empty, slot 5 a core: core.rbf and core.rom dropped on slot 3 and confirmed.
    void program_dropped_core() {
        open_window();
        // The board by its serial number, port path, bus and device number.
        auto* boards = find<QTreeWidget>(QStringLiteral("Boards"));
        // The count is checked before the row is used, since topLevelItem(0) is nullptr for an
        // empty list.
        QCOMPARE(boards->topLevelItemCount(), 1);
        const QTreeWidgetItem* board = boards->topLevelItem(0);
        QCOMPARE((QStringList{board->text(0), board->text(1), board->text(2), board->text(3)}),
                 (QStringList{QStringLiteral("TVR0001"), QStringLiteral("1-1"),
                              QStringLiteral("001"), QStringLiteral("002")}));
        const QString status = window_->findChild<QLabel*>(QStringLiteral("board_status"))->text();
        QVERIFY2(
            status.startsWith(QStringLiteral("Tovarin TVR0001 at port 1-1 (bus 001, device 002)")),
            qPrintable(status));
        QCOMPARE(slot_view()->model()->rowCount(), 16);
        // The starting state matters to the rest: slot 3 holds a core, so the question has
        // something to name as lost, and slot 4 is empty.
        QVERIFY2(slot_text(3).startsWith(QStringLiteral("Slot 3: core")), qPrintable(slot_text(3)));
        QVERIFY2(slot_text(4) == QStringLiteral("Slot 4: empty"), qPrintable(slot_text(4)));
        // Created after the board is open and before the drop, so the first entry is the outcome
        // of this run.
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        drop(3, {QStringLiteral("core.rbf"), QStringLiteral("core.rom")});
        QTRY_VERIFY(question() != nullptr);
        // It names the slot and what the slot holds now.
        QVERIFY2(question()->text().contains(QStringLiteral("Slot 3 now holds a core of")),
                 qPrintable(question()->text()));
        // The box is on without being touched, and the result below must therefore say "programmed
        // and verified".
        QVERIFY(find<QCheckBox>(QStringLiteral("Verify after programming"))->isChecked());
        answer(QStringLiteral("Erase and program"));
        // While it works, the phase and the bar move and Cancel may be pressed.
        QTRY_VERIFY(find<QPushButton>(QStringLiteral("Cancel"))->isEnabled());
        if (qEnvironmentVariableIsSet("GUI_SCREENSHOTS")) {
            auto* phase = window_->findChild<QLabel*>(QStringLiteral("phase"));
            auto* rate = window_->findChild<QLabel*>(QStringLiteral("rate"));
            // The picture waits until a remaining time is shown, which needs some progress first.
            // This wait is skipped in a run without pictures.
            QTRY_VERIFY_WITH_TIMEOUT(phase->text() == QStringLiteral("Programming") &&
                                         rate->text().contains(QStringLiteral("left")),
                                     30000);
            screenshot(window_.get(), QStringLiteral("run-in-progress"));
        }
        const Outcome outcome = finish(finished);
        QCOMPARE(outcome.code, 0);
        QVERIFY2(result().contains(QStringLiteral("Slot 3 programmed and verified")),
                 qPrintable(result()));
        QVERIFY2(slot_text(3).startsWith(QStringLiteral("Slot 3: core, ")),
                 qPrintable(slot_text(3)));
        // One run, one row in the record.
        QCOMPARE(find<QTableWidget>(QStringLiteral("Record of writes"))->rowCount(), 1);
        screenshot(window_.get(), QStringLiteral("slot-map"));
    }

    // Keys only: a slot file typed into its field, verify switched off, programmed into slot 2.
    void program_slot_file_by_keyboard() {
        open_window();
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        slot_view()->setFocus();
        // Home goes to slot 0, and two steps down reach slot 2.
        QTest::keyClick(slot_view(), Qt::Key_Home);
        QTest::keyClick(slot_view(), Qt::Key_Down);
        QTest::keyClick(slot_view(), Qt::Key_Down);
        QCOMPARE(slot_view()->currentIndex().row(), 2);
        QTest::keyClick(window_.get(), Qt::Key_F, Qt::AltModifier);
        auto* raw = find<QLineEdit>(QStringLiteral("Slot file"));
        // The shortcut has to move the focus to the field before typing starts, because
        // keyClicks() sends its keys straight to the widget and would not show a broken shortcut.
        QTRY_VERIFY(raw->hasFocus());
        QTest::keyClicks(raw, path(QStringLiteral("slot.bin")));
        // The box starts checked, so one press of its shortcut switches it off.
        QTest::keyClick(window_.get(), Qt::Key_V, Qt::AltModifier);
        QTRY_VERIFY(!find<QCheckBox>(QStringLiteral("Verify after programming"))->isChecked());
        QTest::keyClick(window_.get(), Qt::Key_P, Qt::AltModifier);
        QTRY_VERIFY(question() != nullptr);
        // Enter alone answers no; Tab reaches the button that goes ahead.
        QMessageBox* box = question();
        // The default button is the one Return presses, so a hasty Return must leave the flash
        // alone.
        QVERIFY(box->defaultButton()->accessibleName() == QStringLiteral("Cancel"));
        QVERIFY(box->text().contains(QStringLiteral("Slot 2 now holds no core (empty)")));
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(question() == nullptr);
        // Shortcuts work in the active window. After the question closes, the main window must be
        // active again before the next Alt+P.
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_P, Qt::AltModifier);
        QTRY_VERIFY(question() != nullptr);
        QAbstractButton* go = nullptr;
        for (QAbstractButton* button : question()->buttons()) {
            if (button->accessibleName() == QStringLiteral("Erase and program")) {
                go = button;
            }
        }
        QVERIFY(go != nullptr);
        // The button gets the focus directly and is pressed with Space, so the mouse stays out of
        // the scene.
        go->setFocus();
        QTest::keyClick(go, Qt::Key_Space);
        const Outcome outcome = finish(finished);
        QCOMPARE(outcome.code, 0);
        // The opening bracket right after "programmed" sets this text apart from "programmed and
        // verified".
        QVERIFY2(result().contains(QStringLiteral("Slot 2 programmed (")), qPrintable(result()));
        QVERIFY(result().contains(QStringLiteral("not verified")));
    }

    // Files the tool refuses are refused before anything is erased, each with its reason.
    void refusals() {
        open_window();
        // Each case is a set of dropped names and a part of the reason expected. The sizes sit on
        // the limits: 38 is one below the smallest core and 1048573 one above the largest. That
        // one still fits in a slot, so it is read whole and its size named exactly; huge.rbf
        // passes the slot size and gets "more than".
        const struct {
            QStringList dropped;
            const char* says;
        } cases[] = {
            {{QStringLiteral("short.rbf")},
             "'short.rbf' holds 38 bytes; a core needs 39 to 1048572 bytes"},
            {{QStringLiteral("long.rbf"), QStringLiteral("core.rom")},
             "'long.rbf' holds 1048573 bytes; a core needs 39 to 1048572 bytes"},
            {{QStringLiteral("huge.rbf"), QStringLiteral("core.rom")},
             "'huge.rbf' holds more than 1048576 bytes; a core needs 39 to 1048572 bytes"},
            {{QStringLiteral("core.rbf"), QStringLiteral("big.rom")}, "fit after the core"},
            {{QStringLiteral("empty.bin")}, "'empty.bin' is empty"},
            {{QStringLiteral("large.bin")}, "'large.bin' holds more than 1048576 bytes"},
            {{QStringLiteral("notes.txt")},
             "is not a core (.rbf), a ROM (.rom) or a slot file (.bin)"},
            {{QStringLiteral("core.rom")}, "a ROM needs its core"},
            {{QStringLiteral("core.rbf"), QStringLiteral("slot.bin")}, "drop one core"},
            {{QStringLiteral("missing.bin")}, "'missing.bin' does not exist"},
        };
        // The cases share one window, so a refusal must also leave it ready for the next drop.
        for (const auto& refused : cases) {
            drop(3, refused.dropped);
            if (refused.dropped.size() == 1 && refused.dropped[0] == QStringLiteral("short.rbf")) {
                // A lone core waits for its ROM: Program takes it as it is.
                click(QStringLiteral("Program"));
            }
            // No question means that no erase is on offer, whatever the message says.
            QVERIFY2(question() == nullptr, qPrintable(refused.dropped.join(' ')));
            QVERIFY2(result().contains(QLatin1String(refused.says)),
                     qPrintable(refused.dropped.join(' ') + QStringLiteral(": ") + result()));
        }
        // Refused files leave no row in the record, even after all the cases.
        QCOMPARE(find<QTableWidget>(QStringLiteral("Record of writes"))->rowCount(), 0);
    }

    // Cancel pressed at the exchange the emulator signals (SIGUSR1 at a chosen flash write).
    void cancel_at_exchange() {
        // The pipe must exist before the handler is installed, because the handler writes to it
        // without a check.
        QVERIFY(pipe(signal_pipe) == 0);
        QSocketNotifier notifier(signal_pipe[0], QSocketNotifier::Read);
        connect(&notifier, &QSocketNotifier::activated, this, [this] {
            // The byte has to be read, or the notifier would fire again and again for the same
            // signal. This runs in the event loop, where pressing a button is allowed.
            char byte = 0;
            [[maybe_unused]] const ssize_t got = read(signal_pipe[0], &byte, 1);
            click(QStringLiteral("Cancel"));
        });
        // Unhandled, SIGUSR1 ends the process, so the handler is in place before the window opens
        // the board and exchanges begin.
        std::signal(SIGUSR1, on_signal);
        open_window();
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        drop(3, {QStringLiteral("core.rbf"), QStringLiteral("core.rom")});
        answer(QStringLiteral("Erase and program"));
        const Outcome outcome = finish(finished);
        // QCOMPARE needs both sides to have one type, so the enum value is made an int.
        QCOMPARE(outcome.code, int{TOVARIN_E_CANCELLED});
        QVERIFY(outcome.unfinished);
        // Builds the range in the form the window shows, eight hex digits on each side: a first
        // address of 0x300000 reads 00300000.
        const QString range = QStringLiteral("%1-%2")
                                  .arg(outcome.first, 8, 16, QLatin1Char('0'))
                                  .arg(outcome.last, 8, 16, QLatin1Char('0'));
        QVERIFY2(result().contains(QStringLiteral("Programming slot 3 was cancelled.")),
                 qPrintable(result()));
        QVERIFY2(result().contains(
                     range + QStringLiteral(" is only partly programmed; program slot 3 again.")),
                 qPrintable(result()));
        QVERIFY2(slot_text(3).contains(QStringLiteral("partly programmed, ") + range),
                 qPrintable(slot_text(3)));
        // The window goes on: the same board compares a slot afterwards.
        choose_slot(5);
        find<QLineEdit>(QStringLiteral("Core file"))->setText(path(QStringLiteral("old.rbf")));
        // Cleared so that slot 5 is compared with a core alone.
        find<QLineEdit>(QStringLiteral("ROM file"))->clear();
        click(QStringLiteral("Compare"));
        QCOMPARE(finish(finished).code, 0);
        // A compare of another slot must not wipe the mark on slot 3, which stays partly
        // programmed until it is written again.
        QVERIFY2(slot_text(3).contains(QStringLiteral("partly programmed")),
                 qPrintable(slot_text(3)));
    }

    // A board that stops answering, or leaves the bus, mid-way: the message names what to do,
    // and the window keeps drawing and answering all the while.
    void failure_mid_way() {
        open_window();
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest_gap = 0;
        QTimer beat;
        // Each beat measures the time since the one before. While the interface thread is busy no
        // beat can run, so a stall of 400 ms shows up as a gap of at least 400.
        connect(&beat, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            longest_gap = std::max(longest_gap, now - last);
            last = now;
        });
        drop(3, {QStringLiteral("core.rbf"), QStringLiteral("core.rom")});
        answer(QStringLiteral("Erase and program"));
        // Started after the answer, so opening the board and asking the question do not count as a
        // gap. The clock runs before the first beat reads it.
        clock.start();
        beat.start(20);
        const Outcome outcome = finish(finished);
        beat.stop();
        // The expected text comes from outside, which lets one scene serve for different failures.
        const QString expected = qEnvironmentVariable("GUI_EXPECTED_FAILURE");
        QVERIFY2(result().contains(expected), qPrintable(result()));
        QVERIFY(outcome.unfinished);
        const QString range = QStringLiteral("%1-%2")
                                  .arg(outcome.first, 8, 16, QLatin1Char('0'))
                                  .arg(outcome.last, 8, 16, QLatin1Char('0'));
        QVERIFY2(result().contains(
                     range + QStringLiteral(" is only partly programmed; program slot 3 again.")),
                 qPrintable(result()));
        QVERIFY2(slot_text(3).contains(QStringLiteral("partly programmed, ") + range),
                 qPrintable(slot_text(3)));
        // The interface thread never waited on the board.
        QVERIFY2(longest_gap < 250, qPrintable(QString::number(longest_gap)));
        if (outcome.code == TOVARIN_E_TIMEOUT) {
            screenshot(window_.get(), QStringLiteral("failure"));
        }
        // Picking another slot shows that the window still takes input after the failure.
        choose_slot(7);
        QCOMPARE(slot_view()->currentIndex().row(), 7);
    }

    // Slot 3 against the core it holds, a slot file that matches, and one that differs.
    void compare() {
        open_window();
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        choose_slot(3);
        find<QLineEdit>(QStringLiteral("Core file"))->setText(path(QStringLiteral("core.rbf")));
        find<QLineEdit>(QStringLiteral("ROM file"))->setText(path(QStringLiteral("core.rom")));
        click(QStringLiteral("Compare"));
        QCOMPARE(finish(finished).code, 0);
        QVERIFY2(result().contains(QStringLiteral("Slot 3 matches the file")),
                 qPrintable(result()));
        // The core and ROM fields are emptied first, leaving the slot file as the one choice.
        find<QLineEdit>(QStringLiteral("Core file"))->clear();
        find<QLineEdit>(QStringLiteral("ROM file"))->clear();
        find<QLineEdit>(QStringLiteral("Slot file"))->setText(path(QStringLiteral("same.bin")));
        click(QStringLiteral("Compare"));
        QCOMPARE(finish(finished).code, 0);
        find<QLineEdit>(QStringLiteral("Slot file"))->setText(path(QStringLiteral("differs.bin")));
        click(QStringLiteral("Compare"));
        const Outcome differs = finish(finished);
        // A difference has a code of its own, so it is not taken for a failed read.
        QCOMPARE(differs.code, int{TOVARIN_E_MISMATCH});
        // The address comes from the environment, since the files were made outside this program.
        QVERIFY2(result().contains(QStringLiteral("Slot 3 differs from the file at ") +
                                   qEnvironmentVariable("GUI_FIRST_DIFFERENCE")),
                 qPrintable(result()));
        QVERIFY(result().contains(QStringLiteral("Nothing was written.")));
    }

    // Slot 3 erased after its confirmation; a cancelled question erases nothing.
    void erase() {
        open_window();
        // A board without a serial number shows none.
        QCOMPARE(find<QTreeWidget>(QStringLiteral("Boards"))->topLevelItem(0)->text(0),
                 QStringLiteral("(none)"));
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        // Slot 4 is used for the cancelled question, so that slot 3 is still untouched for the
        // real erase.
        choose_slot(4);
        click(QStringLiteral("Erase"));
        answer(QStringLiteral("Cancel"));
        QTRY_VERIFY(question() == nullptr);
        // Checked after the question is gone: had the erase started anyway, its outcome could
        // appear here.
        QVERIFY(finished.isEmpty());
        choose_slot(3);
        click(QStringLiteral("Erase"));
        QTRY_VERIFY(question() != nullptr);
        QVERIFY(question()->text().contains(QStringLiteral("Slot 3 now holds a core of")));
        answer(QStringLiteral("Erase"));
        QCOMPARE(finish(finished).code, 0);
        QVERIFY2(result().contains(QStringLiteral("Slot 3 erased.")), qPrintable(result()));
        // An exact comparison, so no remark such as "partly programmed" may remain behind the
        // text.
        QCOMPARE(slot_text(3), QStringLiteral("Slot 3: empty"));
    }

    // Slot 3 saved to a new file, then the whole flash; window_test compares them with the
    // board's flash.
    void back_up() {
        open_window();
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        choose_slot(3);
        save_through_dialog(QStringLiteral("Save slot"), QStringLiteral("slot3.bin"));
        QCOMPARE(finish(finished).code, 0);
        // One slot is 0x100000 bytes, shown with thousands separators.
        QVERIFY2(result().contains(QStringLiteral("Slot 3 saved to '") + path("slot3.bin") +
                                   QStringLiteral("' (1,048,576 bytes).")),
                 qPrintable(result()));
        // Through a link: the file it points to is replaced, the link stays.
        choose_slot(7);
        save_through_dialog(QStringLiteral("Save slot"), QStringLiteral("linked.bin"));
        QCOMPARE(finish(finished).code, 0);
        // The whole flash takes minutes at the emulated pace: it is cancelled once some of it
        // has come, and what came is kept.
        save_through_dialog(QStringLiteral("Save whole flash"), QStringLiteral("flash.bin"));
        auto* bar = find<QProgressBar>(QStringLiteral("Progress"));
        // The maximum of 16 * 0x100000 = 16777216 shows that the bar belongs to this run and not
        // to the slot saved before. A value above 0x10000 means that more than 65536 bytes have
        // come, so there is something to keep.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() == 16 * 0x100000 && bar->value() > 0x10000, 30000);
        click(QStringLiteral("Cancel"));
        const Outcome cancelled = finish(finished);
        QCOMPARE(cancelled.code, int{TOVARIN_E_CANCELLED});
        QVERIFY2(result().contains(QStringLiteral("Saving the whole flash was cancelled.")),
                 qPrintable(result()));
        // The size in the message must be the outcome's own count. The target's name stays free of
        // partial data, which goes into a file beside it.
        QVERIFY2(result().contains(
                     QStringLiteral("'%1' left unchanged; the %2 bytes read are in '%1.partial'")
                         .arg(path(QStringLiteral("flash.bin")))
                         .arg(cancelled.bytes)),
                 qPrintable(result()));
        // The board can be used again after a cancelled save.
        QVERIFY(find<QPushButton>(QStringLiteral("Program"))->isEnabled());
    }

    // A read that times out while slot 3 is saved over old.bin: the window says what the file
    // layer did (old.bin left, the bytes read in old.bin.partial).
    void back_up_timeout() {
        open_window();
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        choose_slot(3);
        // When old.bin is already there, the dialog asks about replacing it, and the helper's
        // second timer says yes.
        save_through_dialog(QStringLiteral("Save slot"), QStringLiteral("old.bin"));
        const Outcome outcome = finish(finished);
        QCOMPARE(outcome.code, int{TOVARIN_E_TIMEOUT});
        QVERIFY(!outcome.saved);
        QVERIFY2(result().contains(
                     QStringLiteral("Saving slot 3 failed: the board did not answer in time.")),
                 qPrintable(result()));
        const QString kept =
            QStringLiteral("'%1' left unchanged; the %2 bytes read are in '%1.partial'")
                .arg(path(QStringLiteral("old.bin")))
                .arg(outcome.bytes);
        QVERIFY2(result().contains(kept), qPrintable(result()));
        // The same sentence must be in the message log as well, where it can be read after the
        // result line has changed.
        QVERIFY2(find<QPlainTextEdit>(QStringLiteral("Messages"))->toPlainText().contains(kept),
                 qPrintable(find<QPlainTextEdit>(QStringLiteral("Messages"))->toPlainText()));
    }

    // Three boards programmed at once, the second of which stops answering mid-way: the others
    // go on, its row names the range, the summary counts them, and the main window gets its
    // board back.
    void several_boards() {
        open_window();
        QCOMPARE(find<QTreeWidget>(QStringLiteral("Boards"))->topLevelItemCount(), 3);
        click(QStringLiteral("Several boards"));
        auto* view = window_->findChild<SeveralBoardsView*>();
        QVERIFY(view != nullptr);
        QTRY_VERIFY(view->isVisible());
        auto* table = find_in<QTableWidget>(view, QStringLiteral("Boards to program"));
        QCOMPARE(table->rowCount(), 3);
        // Row 1 is the second board, labelled with its serial number and port. Its box is checked
        // from the start, so the scene need not tick any.
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("TVR0002 (1-2)"));
        QCOMPARE(table->item(1, 0)->checkState(), Qt::Checked);
        find_in<QLineEdit>(view, QStringLiteral("Core file"))
            ->setText(path(QStringLiteral("core.rbf")));
        find_in<QLineEdit>(view, QStringLiteral("ROM file"))
            ->setText(path(QStringLiteral("core.rom")));
        find_in<QSpinBox>(view, QStringLiteral("Slot"))->setValue(3);
        // The run reports through the view's own signal, once for all boards, not through the
        // window's operation_finished.
        QSignalSpy ended(view, &SeveralBoardsView::run_finished);
        QTest::mouseClick(find_in<QPushButton>(view, QStringLiteral("Program checked boards")),
                          Qt::LeftButton);
        QMessageBox* box = nullptr;
        // The search is repeated on each try, so `box` holds the latest match when the check
        // passes; the null test comes before the visibility test.
        QTRY_VERIFY((box = view->findChild<QMessageBox*>()) != nullptr && box->isVisible());
        QVERIFY2(box->text().contains(QStringLiteral("TVR0001, TVR0002, TVR0003")),
                 qPrintable(box->text()));
        for (QAbstractButton* button : box->buttons()) {
            if (button->accessibleName() == QStringLiteral("Erase and program")) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        QVERIFY(ended.wait(120000));
        // In the checks below, column 1 holds a board's state and column 3 its result text.
        const auto cell = [table](int row, int column) { return table->item(row, column)->text(); };
        for (const int row : {0, 2}) {
            QCOMPARE(cell(row, 1), QStringLiteral("Done"));
            QVERIFY2(cell(row, 3).startsWith(QStringLiteral("Slot 3 programmed and verified")),
                     qPrintable(cell(row, 3)));
        }
        QCOMPARE(cell(1, 1), QStringLiteral("Failed"));
        QVERIFY2(cell(1, 3).contains(QStringLiteral("failed: the board did not answer in time")),
                 qPrintable(cell(1, 3)));
        QVERIFY2(cell(1, 3).contains(
                     QStringLiteral(" is only partly programmed; program slot 3 again.")),
                 qPrintable(cell(1, 3)));
        // The start of the range is fixed by the slot, 3 * 0x100000. Of the end just the leading
        // digits are checked, which place it within slot 3 whatever exchange the failure hit.
        QVERIFY2(cell(1, 3).contains(QStringLiteral("00300000-003")), qPrintable(cell(1, 3)));
        const QString summary = view->findChild<QLabel*>(QStringLiteral("summary"))->text();
        QVERIFY2(
            summary.startsWith(QStringLiteral("2 of 3 boards programmed. Not programmed: TVR0002")),
            qPrintable(summary));
        // The failed board is recorded too, so three boards give three rows.
        QCOMPARE(find<QTableWidget>(QStringLiteral("Record of writes"))->rowCount(), 3);
        // The main window has its board again.
        QTRY_VERIFY_WITH_TIMEOUT(window_->board_ready(), 20000);
        screenshot(view, QStringLiteral("several-boards"));
    }

    // Two boards programmed at once, Cancel all pressed once both are programming: each stops
    // at its next exchange and names its range.
    void several_boards_cancel_all() {
        open_window();
        click(QStringLiteral("Several boards"));
        auto* view = window_->findChild<SeveralBoardsView*>();
        QVERIFY(view != nullptr);
        auto* table = find_in<QTableWidget>(view, QStringLiteral("Boards to program"));
        QCOMPARE(table->rowCount(), 2);
        find_in<QLineEdit>(view, QStringLiteral("Core file"))
            ->setText(path(QStringLiteral("core.rbf")));
        find_in<QLineEdit>(view, QStringLiteral("ROM file"))
            ->setText(path(QStringLiteral("core.rom")));
        find_in<QSpinBox>(view, QStringLiteral("Slot"))->setValue(3);
        QSignalSpy ended(view, &SeveralBoardsView::run_finished);
        QTest::mouseClick(find_in<QPushButton>(view, QStringLiteral("Program checked boards")),
                          Qt::LeftButton);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = view->findChild<QMessageBox*>()) != nullptr && box->isVisible());
        for (QAbstractButton* button : box->buttons()) {
            if (button->accessibleName() == QStringLiteral("Erase and program")) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        const auto cell = [table](int row, int column) { return table->item(row, column)->text(); };
        // Both must be programming before the cancel. A board still in an earlier phase would
        // report something else than the range expected below.
        QTRY_VERIFY_WITH_TIMEOUT(cell(0, 1) == QStringLiteral("Programming") &&
                                     cell(1, 1) == QStringLiteral("Programming"),
                                 30000);
        auto* cancel_all = find_in<QPushButton>(view, QStringLiteral("Cancel all"));
        QVERIFY(cancel_all->isEnabled());
        QTest::mouseClick(cancel_all, Qt::LeftButton);
        QVERIFY(ended.wait(60000));
        for (const int row : {0, 1}) {
            QCOMPARE(cell(row, 1), QStringLiteral("Cancelled"));
            // The range is the same for both boards: 0x300000 to 0x35ffff is 0x60000 bytes, six
            // sectors of 64 KiB, so it follows the files' size and not the moment of the cancel.
            QVERIFY2(cell(row, 3).startsWith(QStringLiteral("Programming slot 3 was cancelled. "
                                                            "00300000-0035ffff is only partly "
                                                            "programmed; program slot 3 again.")),
                     qPrintable(cell(row, 3)));
        }
        QVERIFY2(view->findChild<QLabel*>(QStringLiteral("summary"))
                     ->text()
                     .startsWith(QStringLiteral("0 of 2 boards programmed.")),
                 qPrintable(view->findChild<QLabel*>(QStringLiteral("summary"))->text()));
        QTRY_VERIFY_WITH_TIMEOUT(window_->board_ready(), 20000);
        // The map of the chosen board, opened again, shows what the run left.
        QVERIFY2(slot_text(3).startsWith(QStringLiteral("Slot 3: ")), qPrintable(slot_text(3)));
    }

    // Boards plugged in and pulled out through the emulator's control FIFO: the list follows
    // within a second each time, and the chosen board, pulled out and plugged in again, is
    // listed again, opened again and erases a slot.
    void boards_plugged_in_and_pulled_out() {
        const QString control = qEnvironmentVariable("TOVARIN_EMU_CONTROL");
        QVERIFY(!control.isEmpty());
        open_window();
        auto* boards = find<QTreeWidget>(QStringLiteral("Boards"));
        QCOMPARE(boards->topLevelItemCount(), 1);
        // Serial numbers in the order shown; the comparison with a step's list depends on that
        // order too.
        const auto serials = [boards] {
            QStringList listed;
            for (int row = 0; row < boards->topLevelItemCount(); ++row) {
                listed.append(boards->topLevelItem(row)->text(0));
            }
            return listed;
        };
        // The FIFO is opened for each command and closed when `fifo` goes out of scope, which
        // sends out anything still buffered. The expected count is the line plus its line end.
        const auto say = [&control](const QByteArray& line) {
            QFile fifo(control);
            QVERIFY(fifo.open(QIODevice::WriteOnly));
            QCOMPARE(fifo.write(line + '\n'), line.size() + 1);
        };
        // The steps build on each other: the second board comes and goes, then the chosen board
        // leaves an empty list and returns.
        const struct {
            QByteArray line;
            QStringList listed;
        } steps[] = {
            {"plug 2", {QStringLiteral("TVR0001"), QStringLiteral("TVR0002")}},
            {"unplug 2", {QStringLiteral("TVR0001")}},
            {"unplug 1", {}},
            {"plug 1", {QStringLiteral("TVR0001")}},
        };
        for (const auto& step : steps) {
            QElapsedTimer clock;
            // Started before the command is written, so the logged time includes handing it over.
            clock.start();
            say(step.line);
            QTRY_VERIFY_WITH_TIMEOUT(serials() == step.listed, 1000);
            qInfo("'%s' shown after %lld ms", step.line.constData(),
                  static_cast<long long>(clock.elapsed()));
        }
        // Being listed is not enough: the board must be opened and its slots read again before it
        // can erase.
        QTRY_VERIFY_WITH_TIMEOUT(window_->board_ready(), 20000);
        const QString status = window_->findChild<QLabel*>(QStringLiteral("board_status"))->text();
        QVERIFY2(status.startsWith(QStringLiteral("Tovarin TVR0001 at port 1-1")),
                 qPrintable(status));
        // Usable: slot 3 erased on the board that came back.
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        choose_slot(3);
        click(QStringLiteral("Erase"));
        answer(QStringLiteral("Erase"));
        QCOMPARE(finish(finished).code, 0);
        QCOMPARE(slot_text(3), QStringLiteral("Slot 3: empty"));
    }

    // Start a core, choose the JTAG slot, start the bootloader (the board leaves the bus).
    void steer() {
        open_window();
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        // Slot 4 is empty, so this start must be turned down with a code of its own, and the board
        // stays usable for the steps after it.
        choose_slot(4);
        click(QStringLiteral("Start core"));
        QCOMPARE(finish(finished).code, int{TOVARIN_E_NO_CORE});
        QVERIFY2(result().contains(QStringLiteral("the slot holds no core")), qPrintable(result()));
        choose_slot(3);
        click(QStringLiteral("Start core"));
        QCOMPARE(finish(finished).code, 0);
        QVERIFY2(result().contains(QStringLiteral("The core in slot 3 started")),
                 qPrintable(result()));
        choose_slot(6);
        // Slot 6 takes the role without a check here of what it holds.
        click(QStringLiteral("JTAG slot"));
        QCOMPARE(finish(finished).code, 0);
        QVERIFY2(result().contains(QStringLiteral("Slot 6 is the JTAG slot now.")),
                 qPrintable(result()));
        click(QStringLiteral("Bootloader"));
        // Of the three actions this one asks first, because the board is gone from the bus
        // afterwards.
        QTRY_VERIFY(question() != nullptr);
        QVERIFY(question()->text().contains(QStringLiteral("leaves the USB bus")));
        answer(QStringLiteral("Start the bootloader"));
        QCOMPARE(finish(finished).code, 0);
        QVERIFY2(window_->findChild<QLabel*>(QStringLiteral("board_status"))
                     ->text()
                     .contains(QStringLiteral("left the USB bus")),
                 qPrintable(window_->findChild<QLabel*>(QStringLiteral("board_status"))->text()));
        // With no board left, there is nothing to program.
        QVERIFY(!find<QPushButton>(QStringLiteral("Program"))->isEnabled());
    }

    // Closing while slot 3 is programmed asks, then cancels, waits and records it.
    void close_while_programming() {
        open_window();
        QSignalSpy finished(window_.get(), &MainWindow::operation_finished);
        drop(3, {QStringLiteral("core.rbf"), QStringLiteral("core.rom")});
        answer(QStringLiteral("Erase and program"));
        auto* bar = find<QProgressBar>(QStringLiteral("Progress"));
        // Progress above zero shows that the run is under way, so that closing really interrupts
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() > 0, 30000);
        window_->close();
        // close() has returned but the window must still be there, waiting for the answer.
        QVERIFY(window_->isVisible());
        answer(QStringLiteral("Stop and close"));
        QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible(), 30000);
        // No waiting here: the outcome must have arrived before the window went away, and exactly
        // once.
        QCOMPARE(finished.size(), 1);
        const Outcome outcome = finished.takeFirst().at(0).value<Outcome>();
        QCOMPARE(outcome.code, int{TOVARIN_E_CANCELLED});
        QVERIFY(outcome.unfinished);
    }

    // The record, exported as CSV and as JSON Lines through the window's own file dialog.
    void export_record() {
        open_window();
        // Each pair is a button and the file it should write. No board operation is involved, so
        // no spy is needed and the result is read right after the click.
        for (const auto& [button, name] : {std::pair{"Export CSV", "writes.csv"},
                                           std::pair{"Export JSON Lines", "writes-export.jsonl"}}) {
            // Set before the click, as in save_through_dialog, because the modal dialog holds up
            // click(). The name is captured by value, since the lambda runs later.
            QTimer::singleShot(200, this, [this, name = QString::fromLatin1(name)] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog != nullptr);
                auto* name_edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name_edit != nullptr);
                name_edit->setText(path(name));
                // No answer about replacing a file is prepared, so the two names must be new in
                // the scene's folder.
                QMetaObject::invokeMethod(dialog, "accept");
            });
            click(QString::fromLatin1(button));
            QVERIFY2(result().contains(QStringLiteral("entries of the record exported")),
                     qPrintable(result()));
        }
    }
};

// The application object comes before the scenes, which make widgets. qExec() runs the scene named
// on the command line and returns the number of failures, so 0 means it passed.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tovarin-gui"));
    Scenes scenes;
    return QTest::qExec(&scenes, argc, argv);
}

#include "scenes.moc"
