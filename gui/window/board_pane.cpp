/*
 * Shows the attached boards in a list above one line of text on the chosen board. show_boards()
 * refills the list, and a change of the current row by the user goes out as board_chosen() with
 * that row's port. The text has two writers, show_board() and show_state(): each replaces all of
 * it, so the last call wins, and state() returns whatever stands there.
 */
#include "window/board_pane.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "board/board_watcher.h"

namespace {

enum Column { SerialColumn, PortColumn, BusColumn, DeviceColumn };

// Pads with zeros to at least three digits: 7 gives "007" and 12 gives "012". The width is a
// minimum, so 1000 would keep all four digits.
QString three_digits(int number) {
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

}  // namespace

BoardPane::BoardPane(QWidget* parent) : QGroupBox(QStringLiteral("&Boards"), parent) {
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setAccessibleName(QStringLiteral("Boards"));
    list_->setAccessibleDescription(
        QStringLiteral("The attached Tovarin boards; choose one to work on"));
    list_->setToolTip(list_->accessibleDescription());
    list_->setColumnCount(4);
    list_->setHeaderLabels({QStringLiteral("Serial number"), QStringLiteral("Port"),
                            QStringLiteral("Bus"), QStringLiteral("Device")});
    list_->setRootIsDecorated(false);
    list_->setMaximumHeight(110);
    setFocusProxy(list_);
    info_ = new QLabel(QStringLiteral("No board is attached."), this);
    info_->setObjectName(QStringLiteral("board_status"));
    info_->setAccessibleDescription(QStringLiteral("Board status"));
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    info_->setWordWrap(true);
    layout->addWidget(list_);
    layout->addWidget(info_);
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
                // The current item is null when no row is current any more, and then there is no
                // port to report.
                if (item != nullptr) {
                    emit board_chosen(item->data(PortColumn, Qt::UserRole).toString());
                }
            });
}

void BoardPane::show_boards(const QVector<tovarin_board_entry>& boards, const QString& chosen) {
    // Clearing the list and setting the current row would both emit currentItemChanged, and the
    // handler above would pass a mere refresh on as the user's choice. The blocker holds until the
    // method returns.
    const QSignalBlocker quiet(list_);
    list_->clear();
    for (const tovarin_board_entry& board : boards) {
        const QString port = QString::fromUtf8(board.place.port);
        const QString serial = QString::fromUtf8(board.serial);
        auto* item = new QTreeWidgetItem(
            list_, {serial.isEmpty() ? QStringLiteral("(none)") : serial, port,
                    three_digits(board.place.bus), three_digits(board.place.device)});
        // The handler in the constructor reads the port from this same column and role, so the two
        // must change together.
        item->setData(PortColumn, Qt::UserRole, port);
        if (port == chosen) {
            list_->setCurrentItem(item);
        }
    }
}

void BoardPane::show_board(const BoardInfo& info) {
    const QString port = QString::fromUtf8(info.place.port);
    QString text = info.serial.isEmpty()
                       ? QStringLiteral("Tovarin at port %1").arg(port)
                       : QStringLiteral("Tovarin %1 at port %2").arg(info.serial, port);
    // Bus 1 and device 12 read "(bus 001, device 012)", the same form as in the list's columns.
    text += QStringLiteral(" (bus %1, device %2)")
                .arg(three_digits(info.place.bus), three_digits(info.place.device));
    text +=
        info.has_version
            ? QStringLiteral(" · firmware %1.%2").arg(info.version_major).arg(info.version_minor)
            : QStringLiteral(" · firmware: unreadable");
    if (info.has_status) {
        const tovarin_status& s = info.status;
        text +=
            QStringLiteral(" · status: spiactive %1, usbcap %2, bricked %3, cfgdone %4, nstatus %5")
                .arg(s.spiactive)
                .arg(s.usbcap)
                .arg(s.bricked)
                .arg(s.cfgdone)
                .arg(s.nstatus);
    } else {
        text += QStringLiteral(" · status: unreadable");
    }
    info_->setText(text);
}

void BoardPane::show_state(const QString& text) {
    info_->setText(text);
}

QString BoardPane::state() const {
    return info_->text();
}

void BoardPane::set_choosable(bool choosable) {
    list_->setEnabled(choosable);
}
