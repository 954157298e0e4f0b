/*
 * Keeps each board's messages by port and shows one board's at the chosen level. New lines are
 * stored whatever their level, but reach the view at once only if they belong to the shown port
 * and pass the filter. A change of board or level rebuilds the view from the store, so lines
 * hidden earlier can come back.
 */
#include "window/messages_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "window/accessible.h"

namespace {

// Lines kept per board: a debug run of a whole slot says some 33,000.
constexpr qsizetype MaxMessages = 200000;

QString level_prefix(int level) {
    switch (level) {
        case TOVARIN_LEVEL_ERROR:
            return QStringLiteral("error: ");
        case TOVARIN_LEVEL_VERBOSE:
            return QStringLiteral("verbose: ");
        case TOVARIN_LEVEL_DEBUG:
            return QStringLiteral("debug: ");
        case TOVARIN_LEVEL_USB:
            return QStringLiteral("libusb: ");
        case TOVARIN_LEVEL_COMMANDS:
            return QStringLiteral("command: ");
        default:
            return {};
    }
}

}  // namespace

MessagesPane::MessagesPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    level_box_ = named(new QComboBox(this), QStringLiteral("Message level"));
    level_box_->addItem(QStringLiteral("Errors"), TOVARIN_LEVEL_ERROR);
    level_box_->addItem(QStringLiteral("Normal"), TOVARIN_LEVEL_NORMAL);
    level_box_->addItem(QStringLiteral("Verbose"), TOVARIN_LEVEL_VERBOSE);
    level_box_->addItem(QStringLiteral("Debug"), TOVARIN_LEVEL_DEBUG);
    level_box_->addItem(QStringLiteral("Every command and reply"), TOVARIN_LEVEL_COMMANDS);
    // Index 1 is Normal. The handler is connected further down, so this call neither sets level_
    // nor emits level_changed.
    level_box_->setCurrentIndex(1);
    auto* level_label = new QLabel(QStringLiteral("&Level:"), this);
    level_label->setBuddy(level_box_);
    auto* copy_button = named(new QPushButton(QStringLiteral("Cop&y for a bug report"), this),
                              QStringLiteral("Copy messages"));
    bar->addWidget(level_label);
    bar->addWidget(level_box_);
    bar->addStretch(1);
    bar->addWidget(copy_button);
    view_ = named(new QPlainTextEdit(this), QStringLiteral("Messages"));
    view_->setReadOnly(true);
    // The view holds fewer lines than the store: past 20,000 the oldest leave the view, and so the
    // copied text, but stay in lines_.
    view_->setMaximumBlockCount(20000);
    layout->addLayout(bar);
    layout->addWidget(view_);
    connect(level_box_, &QComboBox::currentIndexChanged, this, [this] {
        // level_ must be set first, as both said_level() and the filter in show_board() read it.
        level_ = level_box_->currentData().toInt();
        emit level_changed(said_level());
        show_board(port_);
    });
    connect(copy_button, &QPushButton::clicked, this, [this] { emit copy_requested(); });
}

int MessagesPane::said_level() const {
    // The library itself always says errors and results.
    return std::max<int>(level_, TOVARIN_LEVEL_NORMAL);
}

bool MessagesPane::shown(int level) const {
    // libusb's log comes only at the debug levels, whose number it is below.
    return level == TOVARIN_LEVEL_USB ? level_ >= TOVARIN_LEVEL_DEBUG : level <= level_;
}

void MessagesPane::add(const QString& port, const QVector<MessageLine>& lines) {
    if (lines.isEmpty()) {
        return;
    }
    // The first lines for a port create its entry here.
    QVector<MessageLine>& kept = lines_[port];
    kept += lines;
    if (kept.size() > MaxMessages) {
        // The oldest lines go first: 199,990 kept and 30 new make 200,020, so 20 are removed from
        // the front.
        kept.remove(0, kept.size() - MaxMessages);
    }
    if (port != port_) {
        return;
    }
    // Only the new lines are walked, since the view already has the earlier ones.
    for (const MessageLine& line : lines) {
        if (shown(line.level)) {
            view_->appendPlainText(level_prefix(line.level) + line.text);
        }
    }
}

void MessagesPane::show_board(const QString& port) {
    port_ = port;
    QStringList text;
    // value() gives an empty list for a port with no messages, which clears the view and adds no
    // entry to lines_.
    for (const MessageLine& line : lines_.value(port)) {
        if (shown(line.level)) {
            text.append(level_prefix(line.level) + line.text);
        }
    }
    view_->setPlainText(text.join(QLatin1Char('\n')));
}

// Takes its text from the view, not the store, so the report holds just what the level lets
// through, headed by the versions and the caller's `board` text.
void MessagesPane::copy(const QString& board) {
    QString text =
        QStringLiteral("tovarin-gui %1, libtovarin %2\n")
            .arg(QApplication::applicationVersion(), QString::fromUtf8(tovarin_version()));
    text += board + QLatin1Char('\n');
    text += view_->toPlainText() + QLatin1Char('\n');
    QGuiApplication::clipboard()->setText(text);
    emit copied();
}
