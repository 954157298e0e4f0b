// The attached boards (serial number, port path, bus and device number), the one chosen, and
// what the chosen board said when it was opened.
#pragma once

#include <tovarin.h>
#include <QGroupBox>
#include <QString>
#include <QVector>

#include "board/board_session.h"

class QLabel;
class QTreeWidget;

class BoardPane : public QGroupBox {
    Q_OBJECT
  public:
    explicit BoardPane(QWidget* parent = nullptr);

    // The boards as listed now; `chosen` (a port) stays the current row while it is listed.
    void show_boards(const QVector<tovarin_board_entry>& boards, const QString& chosen);
    // The chosen board's place, serial number, firmware version and status flags.
    void show_board(const BoardInfo& info);
    // A line in place of the board's: opening, gone, none attached.
    void show_state(const QString& text);
    QString state() const;

    // The list cannot be used to choose another board while one works.
    void set_choosable(bool choosable);
    QTreeWidget* list() const { return list_; }

  signals:
    // The user chose the board at `port`.
    void board_chosen(const QString& port);

  private:
    QTreeWidget* list_ = nullptr;
    QLabel* info_ = nullptr;
};
