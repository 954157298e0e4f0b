// The library's messages for each board, at the level the user chose, and a way to copy them
// for a bug report.
#pragma once

#include <tovarin.h>
#include <QHash>
#include <QString>
#include <QVector>
#include <QWidget>

#include "board/board_session.h"

class QComboBox;
class QPlainTextEdit;

class MessagesPane : public QWidget {
    Q_OBJECT
  public:
    explicit MessagesPane(QWidget* parent = nullptr);

    // Lines said for the board at `port`; shown at once when it is the board shown.
    void add(const QString& port, const QVector<MessageLine>& lines);
    // Shows the lines kept for the board at `port`.
    void show_board(const QString& port);
    // The level the library is to say, for each session: errors and results at the least.
    int said_level() const;
    // The lines shown now, headed by the versions and `board`, on the clipboard.
    void copy(const QString& board);

  signals:
    void level_changed(int said_level);
    // The user asked for the messages on the clipboard: copy() with the board's line puts them
    // there.
    void copy_requested();
    // The messages are on the clipboard.
    void copied();

  private:
    bool shown(int level) const;

    QHash<QString, QVector<MessageLine>> lines_;
    QString port_;
    int level_ = TOVARIN_LEVEL_NORMAL;
    QComboBox* level_box_ = nullptr;
    QPlainTextEdit* view_ = nullptr;
};
