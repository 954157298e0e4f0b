// The window's side of bench/gui.sh, run under tovarin-emu: the time from the program's start
// to a filled slot map, and the time of one programming run driven through the window's own
// widgets (files, slot, Program, the confirmation), from the confirmation to the result.
//
// usage: gui_bench SLOT CORE.rbf [CORE.rom]   (QT_QPA_PLATFORM=offscreen; prints two lines)
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "window/main_window.h"

namespace {

// Searches the window's descendants of the given widget type by accessible name, comparing the
// whole string, and returns the first match or null. The bench finds its controls by these names,
// so renaming one in the window breaks the run.
template <typename Widget>
Widget* named(const QWidget& window, const QString& name) {
    for (Widget* widget : window.findChildren<Widget*>()) {
        if (widget->accessibleName() == name) {
            return widget;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Started ahead of QApplication so that Qt's own start-up is part of the first figure.
    QElapsedTimer since_start;
    since_start.start();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tovarin-gui"));
    if (argc < 3) {
        std::fputs("usage: gui_bench SLOT CORE.rbf [CORE.rom]\n", stderr);
        return 2;
    }
    const int slot = QString::fromLocal8Bit(argv[1]).toInt();
    // The run's record goes into a temporary directory, which is deleted when main returns.
    const QTemporaryDir record;
    MainWindow window(record.filePath(QStringLiteral("writes.jsonl")));
    window.show();
    // The spy has to be connected before start(), or an early signal could be missed.
    QSignalSpy ready(&window, &MainWindow::board_became_ready);
    window.start();
    if (!ready.wait(30000)) {
        std::fputs("gui_bench: the board did not open\n", stderr);
        return 1;
    }
    const double to_map = since_start.nsecsElapsed() / 1e9;

    named<QLineEdit>(window, QStringLiteral("Core file"))->setText(QString::fromLocal8Bit(argv[2]));
    named<QLineEdit>(window, QStringLiteral("ROM file"))
        ->setText(argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    auto* map = named<QListView>(window, QStringLiteral("Slots"));
    map->setCurrentIndex(map->model()->index(slot, 0));
    QTest::mouseClick(named<QPushButton>(window, QStringLiteral("Program")), Qt::LeftButton);
    QMessageBox* question = window.findChild<QMessageBox*>(QStringLiteral("confirmation"));
    // Stays null both when no dialog appeared and when the dialog lacks the button, so one check
    // below covers both cases.
    QAbstractButton* go = nullptr;
    for (QAbstractButton* button :
         question != nullptr ? question->buttons() : QList<QAbstractButton*>{}) {
        if (button->accessibleName() == QStringLiteral("Erase and program")) {
            go = button;
        }
    }
    if (go == nullptr) {
        std::fputs("gui_bench: no confirmation\n", stderr);
        return 1;
    }
    // Spy and timer are set up just before the click: the signal cannot slip past, and the time
    // spent finding the dialog is not counted.
    QSignalSpy finished(&window, &MainWindow::operation_finished);
    QElapsedTimer programming;
    programming.start();
    QTest::mouseClick(go, Qt::LeftButton);
    if (!finished.wait(600000)) {
        std::fputs("gui_bench: the run did not end\n", stderr);
        return 1;
    }
    const double run = programming.nsecsElapsed() / 1e9;
    // The signal's first argument carries the result. A run that ends badly still prints its
    // times, but exits with 1.
    const Outcome outcome = finished.takeFirst().at(0).value<Outcome>();
    std::printf("start to slot map: %.3f s\nprogramming: %.3f s\n", to_map, run);
    return outcome.ok() ? 0 : 1;
}
